#!/usr/bin/env bash
# Builds the fuzz preset and fuzzes every target in fuzz/ for a bounded time, each on a copy of
# its seed corpus (the repository is never written to). Prints the executions per target and
# exits non-zero on any finding: a crash, a broken invariant, a leak, a timeout, a sanitizer
# report, or running out of memory.
#
#   FUZZ_SECONDS   time per target (default 30)
#   FUZZ_TARGETS   the targets to run, blank-separated (default: all)
#   FUZZ_KEEP      set to 1 to keep the work folder (corpora, logs) even when nothing was found
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-30}"
targets="${FUZZ_TARGETS:-bulletin_settings_fuzzer upload_log_fuzzer conference_fuzzer
  node_files_fuzzer translation_fuzzer names_fuzzer screen_fuzzer}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# The targets' own files (logs, node files) go to memory where there is some: a fuzzer that
# syncs every input would spend its time waiting for the disk.
scratch_root=/tmp
if [[ -d /dev/shm && -w /dev/shm ]]; then scratch_root=/dev/shm; fi
work="$(mktemp -d /tmp/vexa-fuzz-run-XXXXXX)"
scratch="$(mktemp -d "$scratch_root/vexa-fuzz-scratch-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

failed=()
printf '%-28s %12s  %s\n' target executions result
for target in $targets; do
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  log="$work/$target/fuzz.log"
  status=0
  # -timeout: one input taking a second is already a hang for these parsers.
  TMPDIR="$scratch" "build-fuzz/fuzz/$target" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=5 -print_final_stats=1 \
    -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" >"$log" 2>&1 || status=$?
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  result=ok
  findings='ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|invariant broken'
  if [[ $status -ne 0 ]] || grep -qE "$findings" "$log"; then
    result="FINDING (exit $status), see $log"
    failed+=("$target")
  fi
  printf '%-28s %12s  %s\n' "$target" "${executions:-?}" "$result"
done

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "findings in: ${failed[*]}; inputs and logs kept in $work" >&2
  exit 1
fi
if [[ "${FUZZ_KEEP:-0}" == 1 ]]; then
  echo "work folder kept: $work"
else
  rm -rf "$work"
fi
