#!/usr/bin/env bash
# Checks what a sysop installs, from the packages CPack makes of the default build:
#   - the .deb's control fields and its file list; the .deb unpacked, the .tar.gz unpacked and
#     a DESTDIR install each run the demonstration with the same output as the build tree;
#   - the man pages render without a single warning (groff through man, and mandoc's lint);
#   - the shipped systemd service's and cron line's commands, run as they stand (paths moved
#     to a scratch tree), make the demonstration's bulletins and log them;
#   - the sysop's guide's front-end command line, given a socket as the caller's line, talks to
#     the caller over it.
# Needs the default build (cmake --workflow --preset default) and dpkg-deb, man, mandoc, python3.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
scratch=$(mktemp -d /tmp/vexa-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

echo "== packages"
cpack --config "$build/CPackConfig.cmake" -B "$scratch/packages" >/dev/null
deb=$(ls "$scratch"/packages/vexarium_*.deb)
tgz=$(ls "$scratch"/packages/vexarium-*.tar.gz)
echo "$(basename "$deb") $(basename "$tgz")"
dpkg-deb -f "$deb" Package Version Section Architecture Depends Description | sed 's/^/  /'
[[ $(dpkg-deb -f "$deb" Package) == vexarium ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Section) == comm ]] || fail "section"
[[ $(dpkg-deb -f "$deb" Architecture) == $(dpkg --print-architecture) ]] || fail "architecture"

want=(usr/bin/VEXALIST usr/bin/VEXAPOST usr/share/man/man1/VEXALIST.1 usr/share/man/man1/VEXAPOST.1
  usr/share/doc/vexarium/README.md usr/share/doc/vexarium/sysop-guide.md
  usr/share/doc/vexarium/examples/VEXAPOST.INI usr/share/doc/vexarium/examples/check.bat
  usr/share/doc/vexarium/examples/vexapost.service usr/share/doc/vexarium/examples/vexapost.timer
  usr/share/doc/vexarium/examples/vexapost.cron)
dpkg-deb -x "$deb" "$scratch/deb"
mkdir -p "$scratch/tgz" && tar -xzf "$tgz" -C "$scratch/tgz"
tgz_top=$(ls -d "$scratch"/tgz/vexarium-*)
DESTDIR=$scratch/destdir cmake --install "$build" --prefix /usr >/dev/null
for f in "${want[@]}"; do
  [[ -f $scratch/deb/$f ]] || fail "the .deb lacks $f"
  [[ -f $scratch/destdir/$f ]] || fail "the DESTDIR install lacks $f"
  [[ -f $tgz_top/${f#usr/} ]] || fail "the .tar.gz lacks ${f#usr/}"
done
# The installed programs need nothing of this machine's libraries.
# (A static PIE has a dynamic section of its own, but asks for no shared library.)
if readelf -d "$scratch/deb/usr/bin/VEXALIST" | grep -q NEEDED; then
  fail "VEXALIST is linked dynamically"
fi

echo "== the installed programs run the demonstration as the build tree does"
VEXA_BIN=$build bash "$top/tools/demo.sh" >"$scratch/demo.build"
for tree in "$scratch/deb/usr/bin" "$tgz_top/bin" "$scratch/destdir/usr/bin"; do
  VEXA_BIN=$tree bash "$top/tools/demo.sh" >"$scratch/demo.installed"
  cmp "$scratch/demo.build" "$scratch/demo.installed" || fail "$tree runs differently"
  echo "  same output: ${tree#"$scratch"/}"
done

echo "== man pages, warnings as errors"
# (man-db's --warnings without a value: "=all" passes a name groff ignores, and shows nothing.)
for page in "$scratch"/deb/usr/share/man/man1/*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  warnings+=$(groff -ww -z -man "$page" 2>&1)
  [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
  mandoc -T lint -W warning "$page" || fail "$(basename "$page"): mandoc lint"
  echo "  $(basename "$page"): clean"
done

echo "== the shipped timer's service and cron line, run as they stand"
examples=$scratch/deb/usr/share/doc/vexarium/examples
bin=$scratch/deb/usr/bin
# Run in place of /srv/bbs (the examples' BBS tree, laid out as the demonstration's) and /usr/bin.
moved() { sed -e "s#/srv/bbs#$scratch/srv/bbs#g" -e "s#/usr/bin/#$bin/#g"; }
check_event() {
  local what=$1 tree=$scratch/srv/bbs
  rm -rf "$tree"
  mkdir -p "$tree"
  VEXA_BIN=$build VEXA_BBS=$tree bash "$top/tools/demo.sh" >/dev/null
  cp "$tree/c/PCE/VEXA-1.ANS" "$scratch/expected.ANS"
  rm "$tree/c/PCE/VEXA-1.ANS" "$tree/c/PCE/VEXA-1.ASC"
  (eval "$2") >"$scratch/event.out" 2>&1 || fail "$what: exit code $?: $(cat "$scratch/event.out")"
  cmp "$tree/c/PCE/VEXA-1.ANS" "$scratch/expected.ANS" || fail "$what: another bulletin"
  grep -q ' VEXAPOST conf=1 file=VEXA-1.ANS/.ASC exit=0 bulletin written with 5 names$' \
    "$tree/vexarium.log" || fail "$what: activity log: $(cat "$tree/vexarium.log")"
  echo "  $what: bulletins made, logged: $(cut -d' ' -f3- "$tree/vexarium.log")"
}
service=$(moved <"$examples/vexapost.service")
env_args=$(sed -n 's/^Environment=//p' <<<"$service" | tr '\n' ' ')
workdir=$(sed -n 's/^WorkingDirectory=//p' <<<"$service")
exec_start=$(sed -n 's/^ExecStart=//p' <<<"$service")
check_event "vexapost.service" "cd $workdir && env -i $env_args $exec_start"
cron=$(moved <"$examples/vexapost.cron" | grep -v '^#')
cron_env=$(grep -E '^[A-Z_0-9]+=' <<<"$cron" | tr '\n' ' ')
# The command: the line's fields after the five of the time and the user's name.
cron_command=$(grep -E '^[*0-9]' <<<"$cron" | sed -E 's/^([^ ]+ +){6}//')
check_event "vexapost.cron" "env -i $cron_env sh -c '$cron_command'"

echo "== the front end's command line: the caller's socket lent as fd:3"
# Node 2 of the demonstration's BBS has a caller on COM1; the guide's command line, run by a
# front end that holds the caller's socket, refuses a duplicate upload and tells the caller.
tree=$scratch/srv/bbs
head -c 1704 /dev/zero >"$tree/c/PCE/PCEDOOR.DA2"
printf '\x01' | dd of="$tree/c/PCE/PCEDOOR.DA2" bs=1 seek=1306 conv=notrunc status=none
head -c 15211 /dev/zero >"$tree/c/PCE/EXPRESS.CF2"
python3 - "$bin" "$tree" <<'PY'
import os, socket, subprocess, sys
bin_dir, tree = sys.argv[1], sys.argv[2]
caller, door = socket.socketpair()
os.set_inheritable(door.fileno(), True)
command = (f"PCEXPRESS=$TREE/c/PCE PCEXPRESS_DRIVE_C=$TREE/c PCEXPRESS_COM1=fd:3 "
           f"PCEXPRESS_LOG=$TREE/vexarium.log "
           f"{bin_dir}/VEXALIST 1 DOOM.ZIP x x x x x x x -N2 3<&{door.fileno()}")
run = subprocess.run(["sh", "-c", command], pass_fds=[door.fileno()], capture_output=True,
                     stdin=subprocess.DEVNULL, env={"PATH": "/usr/bin:/bin", "TREE": tree},
                     timeout=60)
door.close()
caller.settimeout(10)
received = b""
while chunk := caller.recv(4096):
    received += chunk
message = b"File already exists in database! Aborting..."
if run.returncode != 0 or message not in received or message not in run.stdout:
    sys.exit(f"front end: exit {run.returncode}, caller got {received!r}, screen {run.stdout!r}")
print(f"  the caller received {len(received)} bytes ending in {received[-50:]!r}")
PY
tail -1 "$tree/vexarium.log" | grep -q ' node=2 VEXALIST conf=1 file=DOOM.ZIP exit=0 duplicate refused$' ||
  fail "front end: activity log: $(tail -1 "$tree/vexarium.log")"
echo "  logged: $(tail -1 "$tree/vexarium.log" | cut -d' ' -f3-)"
echo "check-install: all checked"
