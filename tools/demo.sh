#!/usr/bin/env bash
# Builds the three programs and runs them on a fresh sample BBS home: the logger records, refuses
# and removes uploads, the log is shown in hex, then the bulletin maker writes its two
# bulletins and both are shown as a caller would see them.
#
# VEXA_BIN=DIR runs the programs found in DIR (an installed tree's bin) instead of building;
# VEXA_BBS=DIR lays the sample BBS out in DIR (new or empty) and keeps it, as
# tools/check-install.sh does to run the shipped timer and cron lines on it.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
if [[ -n "${VEXA_BIN:-}" ]]; then
  bin=$VEXA_BIN
else
  # Only the three programs it runs, not the tests. The build's progress goes to standard
  # error, so that the demonstration's output stays its own.
  echo "== Building VEXALIST, VEXAPOST and vexarium in build/ (not the tests:" \
       "cmake --workflow --preset default builds and runs those) ==" >&2
  (cd "$top" && cmake --preset default >&2 &&
     cmake --build --preset default --target VEXALIST VEXAPOST vexarium >&2)
  bin=$top/build
fi
VEXALIST=$bin/VEXALIST
VEXAPOST=$bin/VEXAPOST

if [[ -n "${VEXA_BBS:-}" ]]; then
  bbs=$VEXA_BBS
else
  bbs=$(mktemp -d /tmp/vexa-demo-XXXXXX)
  trap 'rm -rf "$bbs"' EXIT
fi
mkdir -p "$bbs/c/PCE" "$bbs/c/upload/playpen" "$bbs/events"

# Writes the bytes on standard input into a file at an offset, keeping the rest.
poke() { dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# A length byte and the text, taken as it is (a DOS path's backslashes are no escapes).
pascal() { printf "\\x$(printf %02x ${#1})"; printf '%s' "$1"; }

# The BBS lives on drive C:, mapped to a host directory as on a DOS box.
export PCEXPRESS_DRIVE_C=$bbs/c
export PCEXPRESS='C:\PCE'
home=$bbs/c/PCE

# Node 0: the sysop on the local console.
head -c 1704 /dev/zero >"$home/PCEDOOR.DA0"
printf '\x3c\x00' | poke "$home/PCEDOOR.DA0" 1317  # 60 minutes left
printf '\x01' | poke "$home/PCEDOOR.DA0" 1383      # local console
head -c 15211 /dev/zero >"$home/EXPRESS.CF0"

# CONFER.CFG: conference 1 "Main", conference 2 "Games", uploads in C:\UPLOAD\.
head -c $((2 * 718)) /dev/zero >"$home/CONFER.CFG"
pascal Main | poke "$home/CONFER.CFG" 0
pascal 'C:\UPLOAD\' | poke "$home/CONFER.CFG" 17
pascal Games | poke "$home/CONFER.CFG" 718
pascal 'C:\UPLOAD\' | poke "$home/CONFER.CFG" $((718 + 17))

# The upload directory keeps its files in lower case, as Linux BBSes do.
for f in doom.zip quake.arj readme.txt tetris.lzh; do head -c 4096 /dev/urandom >"$bbs/c/upload/$f"; done
head -c 2048 /dev/urandom >"$bbs/c/upload/playpen/new.zip"

cat >"$bbs/events/VEXAPOST.INI" <<'INI'
; Colours of the bulletin: today, yesterday, missing files
Today=@X0E
Yesterday=@X07
Missing=@X04
ListYesterday=Y
ListMissing=Y
INI
sed -i 's/$/\r/' "$bbs/events/VEXAPOST.INI"

# One upload of yesterday, left from the day before.
printf "\x0a%s\x01\x00\x0cYESTER  .ZIP" "$(date -d yesterday +%Y-%m-%d)" >"$home/VEXALIST.DAT"

# Shows the command by the program's name, wherever it was run from.
run() {
  local status=0
  echo "\$ $(basename "$1") ${*:2}"
  "$@" || status=$?
  echo "(exit code $status)"
  echo
}
echo "== The BBS's check.bat records uploads (a recording prints nothing) =="
run "$VEXALIST" 1 doom.zip
run "$VEXALIST" 1 QUAKE.ARJ
run "$VEXALIST" 1 readme.txt
run "$VEXALIST" 1 gone.zip
run "$VEXALIST" 1 new.zip
run "$VEXALIST" 2 tetris.lzh
echo "== A duplicate is refused =="
run "$VEXALIST" 1 Doom.Zip
echo "== An upload is removed again =="
run "$VEXALIST" 1 readme.txt -d
echo "== The upload log, 26 bytes a record =="
od -A d -t x1z -w26 -v "$home/VEXALIST.DAT"
echo

echo "== A BBS event makes the bulletins of conference 1 (-C: also look in playpen) =="
(cd "$bbs/events" && run "$VEXAPOST" 1 -C)
echo "== VEXA-1.ANS as a caller with ANSI sees it =="
cat "$home/VEXA-1.ANS"
printf '\e[0m'
echo "== VEXA-1.ASC as a caller without ANSI sees it =="
tr -d '\r' <"$home/VEXA-1.ASC"
run "$bin/vexarium" log
run "$bin/vexarium" check --events "$bbs/events"
