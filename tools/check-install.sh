#!/usr/bin/env bash
# Checks what a sysop installs, from the packages CPack makes of the default build:
#   - lintian on the .deb (any E or W tag fails; --pedantic is reported); the .deb's control
#     fields, maintainer scripts and file list (check.bat in CR LF); the .deb unpacked, the .tar.gz unpacked and a DESTDIR install each
#     run the demonstration with the same output as the build tree, and their sample files name
#     the programs where that install put them;
#   - the man pages render without a single warning (groff through man, and mandoc's lint);
#   - every recipe of docs/sysop-guide.md that can run here, taken from the guide's own text
#     (the fenced block after each "<!-- recipe: NAME -->"), so that a guide edited to a wrong
#     form fails: the service (the same as the shipped one, systemd-analyze verify and security
#     below 5.0) and the cron line run on a sample BBS; the front end's command line with a real
#     TCP caller on 127.0.0.1; the activity log's command; the dosemu2 lines against dosemu2's
#     documented settings and its UNIX command's forms, the node script and check.bat run as
#     dosemu2 would run them, with a pseudo-terminal as the modem's device; the shared home for
#     three accounts of one group (root only: skipped, loudly, otherwise);
#   - the shipped sysusers.d, tmpfiles.d and logrotate files, applied to a scratch root, and the
#     guide's account lines run twice over the group the package made;
#   - with VEXA_CHECK_DPKG=yes, as root, on a machine without vexarium or /srv/bbs: the .deb
#     installed, the timer enabled, removed, installed again, purged, and nothing of it left
#     but the bbs account (the machine keeps that account).
# Needs the default build (cmake --workflow --preset default) and dpkg-deb, lintian, man,
# mandoc, python3, systemd (systemd-analyze, systemd-sysusers, systemd-tmpfiles), logrotate.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
guide=$top/docs/sysop-guide.md
scratch=$(mktemp -d /tmp/vexa-install-XXXXXX)
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

# The fenced block that follows "<!-- recipe: NAME -->" in the guide, its indentation removed.
recipe() {
  local text
  text=$(awk -v name="$1" '
    $0 ~ "<!-- recipe: " name " -->" { armed = 1; next }
    armed && /^ *```/ { if (inside) exit; inside = 1; match($0, /^ */); indent = RLENGTH; next }
    inside { print substr($0, indent + 1) }' "$guide")
  [[ -n $text ]] || fail "the guide has no recipe '$1'"
  printf '%s\n' "$text"
}

echo "== packages"
cpack --config "$build/CPackConfig.cmake" -B "$scratch/packages" >/dev/null
deb=$(ls "$scratch"/packages/vexarium_*.deb)
tgz=$(ls "$scratch"/packages/vexarium-*.tar.gz)
echo "$(basename "$deb") $(basename "$tgz")"
dpkg-deb -f "$deb" Package Version Section Architecture Depends Maintainer | sed 's/^/  /'
[[ $(dpkg-deb -f "$deb" Package) == vexarium ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Section) == comm ]] || fail "section"
[[ $(dpkg-deb -f "$deb" Architecture) == $(dpkg --print-architecture) ]] || fail "architecture"
if dpkg-deb -f "$deb" Description | awk 'length > 80 { bad = 1 } END { exit !bad }'; then
  fail "a description line is longer than 80 columns"
fi

echo "== lintian"
lintian_out=$(lintian --pedantic --info --display-info "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "${lintian_out:-  (no tags, --pedantic included)}" | sed 's/^/  /'
if grep -qE '^[EW]: ' <<<"$lintian_out"; then fail "lintian: error or warning tags"; fi

want=(usr/bin/VEXALIST usr/bin/VEXAPOST usr/bin/vexarium usr/share/man/man1/VEXALIST.1.gz
  usr/share/man/man1/VEXAPOST.1.gz usr/share/man/man1/vexarium.1.gz
  usr/share/doc/vexarium/sysop-guide.md
  usr/share/doc/vexarium/node-files.md usr/share/doc/vexarium/several-hosts.md
  usr/share/doc/vexarium/copyright
  usr/share/doc/vexarium/changelog.gz
  usr/share/doc/vexarium/examples/VEXAPOST.INI usr/share/doc/vexarium/examples/check.bat
  usr/share/doc/vexarium/examples/vexapost.service usr/share/doc/vexarium/examples/vexapost.timer
  usr/share/doc/vexarium/examples/vexapost.cron usr/share/doc/vexarium/examples/dosemu2.conf
  usr/lib/systemd/system/vexapost.service usr/lib/systemd/system/vexapost.timer
  usr/lib/sysusers.d/vexarium.conf usr/lib/tmpfiles.d/vexarium.conf)
dpkg-deb -x "$deb" "$scratch/deb"
mkdir -p "$scratch/tgz" && tar -xzf "$tgz" -C "$scratch/tgz"
tgz_top=$(ls -d "$scratch"/tgz/vexarium-*)
DESTDIR=$scratch/destdir cmake --install "$build" --prefix /usr/local --strip >/dev/null
for f in "${want[@]}"; do
  [[ -f $scratch/deb/$f ]] || fail "the .deb lacks $f"
  [[ -f $scratch/destdir/usr/local/${f#usr/} ]] || fail "the DESTDIR install lacks ${f#usr/}"
  [[ -f $tgz_top/${f#usr/} ]] || fail "the .tar.gz lacks ${f#usr/}"
done
[[ -f $scratch/deb/etc/logrotate.d/vexarium ]] || fail "the .deb lacks etc/logrotate.d/vexarium"
[[ $(dpkg-deb -I "$deb" conffiles) == /etc/logrotate.d/vexarium ]] || fail "conffiles"
# The installed programs need nothing of this machine's libraries, and are stripped.
# (A static PIE has a dynamic section of its own, but asks for no shared library.)
for tree in "$scratch/deb/usr" "$scratch/destdir/usr/local" "$tgz_top"; do
  for program in VEXALIST VEXAPOST vexarium; do
    if readelf -d "$tree/bin/$program" | grep -q NEEDED; then fail "$program is linked dynamically"; fi
    if readelf -S "$tree/bin/$program" | grep -q '\.debug_\|\.symtab'; then
      fail "${tree#"$scratch"/}/bin/$program is not stripped"
    fi
  done
done

echo "== the sample files name the programs where each install put them"
# The tarball's place is the one the guide unpacks it to.
tgz_home=/srv/bbs/$(basename "$tgz_top")
for pair in "$scratch/deb/usr:/usr" "$scratch/destdir/usr/local:/usr/local" "$tgz_top:$tgz_home"; do
  tree=${pair%%:*} prefix=${pair#*:}
  paths=$(grep -ohE '/[^ "]*/(VEXALIST|VEXAPOST)\b' "$tree"/share/doc/vexarium/examples/* \
            "$tree"/lib/systemd/system/vexapost.service | sort -u)
  [[ $paths == "$prefix/bin/VEXALIST"$'\n'"$prefix/bin/VEXAPOST" ]] ||
    fail "${tree#"$scratch"/}: the sample files name $(echo $paths)"
  echo "  ${tree#"$scratch"/}: $(echo $paths)"
done

# check.bat is DOS text, as COMMAND.COM reads it.
for tree in "$scratch/deb/usr" "$scratch/destdir/usr/local" "$tgz_top"; do
  bat=$tree/share/doc/vexarium/examples/check.bat
  if grep -qv $'\r$' "$bat"; then fail "${bat#"$scratch"/}: a line without CR LF"; fi
done
echo "  check.bat: every line ends in CR LF"
# The man page and the guide send the sysop to several-hosts.md, which stands beside them.
for page in usr/share/doc/vexarium/sysop-guide.md usr/share/man/man1/vexarium.1.gz; do
  zgrep -q 'several-hosts\.md' "$scratch/deb/$page" || fail "$page no longer cites several-hosts.md"
done
for script in postinst prerm postrm; do
  dpkg-deb --info "$deb" "$script" | sh -n || fail "the .deb's $script is no shell script"
done

echo "== the installed programs run the demonstration as the build tree does"
# Each demonstration makes its own sample home: its name is the one difference allowed.
demo_home() { sed -E 's#/[^ ]*vexa-demo-[A-Za-z0-9]+#<demo home>#g'; }
VEXA_BIN=$build bash "$top/tools/demo.sh" | demo_home >"$scratch/demo.build"
for tree in "$scratch/deb/usr/bin" "$tgz_top/bin" "$scratch/destdir/usr/local/bin"; do
  VEXA_BIN=$tree bash "$top/tools/demo.sh" | demo_home >"$scratch/demo.installed"
  cmp "$scratch/demo.build" "$scratch/demo.installed" || fail "$tree runs differently"
  echo "  same output: ${tree#"$scratch"/}"
done

echo "== man pages, warnings as errors"
# (man-db's --warnings without a value: "=all" passes a name groff ignores, and shows nothing.)
for page in "$scratch"/deb/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  warnings+=$(zcat "$page" | groff -ww -z -man 2>&1)
  [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
  mandoc -T lint -W warning "$page" || fail "$(basename "$page"): mandoc lint"
  echo "  $(basename "$page"): clean"
done

bin=$scratch/deb/usr/bin
examples=$scratch/deb/usr/share/doc/vexarium/examples
# Run in place of /srv/bbs (the guide's BBS tree, laid out as the demonstration's) and /usr/bin.
moved() { sed -e "s#/srv/bbs#$scratch/srv/bbs#g" -e "s#/usr/bin/#$bin/#g"; }
# A fresh sample BBS at the guide's place, with the demonstration's uploads and bulletins.
fresh_bbs() {
  tree=$scratch/srv/bbs
  rm -rf "$tree"
  mkdir -p "$tree"
  VEXA_BIN=$build VEXA_BBS=$tree bash "$top/tools/demo.sh" >/dev/null
}
# Runs an event's command line (a shell text) on a fresh sample BBS and checks that it makes
# the demonstration's bulletins and logs them.
check_event() {
  local what=$1
  fresh_bbs
  cp "$tree/c/PCE/VEXA-1.ANS" "$scratch/expected.ANS"
  rm "$tree/c/PCE/VEXA-1.ANS" "$tree/c/PCE/VEXA-1.ASC"
  (eval "$2") >"$scratch/event.out" 2>&1 || fail "$what: exit code $?: $(cat "$scratch/event.out")"
  cmp "$tree/c/PCE/VEXA-1.ANS" "$scratch/expected.ANS" || fail "$what: another bulletin"
  grep -q ' VEXAPOST conf=1 file=VEXA-1.ANS/.ASC exit=0 bulletin written with 5 names$' \
    "$tree/vexarium.log" || fail "$what: activity log: $(cat "$tree/vexarium.log")"
  echo "  $what: bulletins made, logged: $(tail -1 "$tree/vexarium.log" | cut -d' ' -f3-)"
}

echo "== the timed event: the guide's service and cron line, the shipped units"
shipped_service=$scratch/deb/usr/lib/systemd/system/vexapost.service
cmp "$shipped_service" "$examples/vexapost.service" || fail "the unit and its example differ"
guide_exec=$(recipe service)
grep -qxF "$guide_exec" "$shipped_service" || fail "the guide's '$guide_exec' is not the shipped service's"
service=$(moved <"$shipped_service")
env_args=$(sed -n 's/^Environment=//p' <<<"$service" | tr '\n' ' ')
workdir=$(sed -n 's/^WorkingDirectory=//p' <<<"$service")
umask_value=$(sed -n 's/^UMask=//p' <<<"$service")
[[ $umask_value == 0002 ]] || fail "the service's UMask is '$umask_value'"
exec_start=$(sed -n 's/^ExecStart=//p' <<<"$service")
check_event "vexapost.service" "cd $workdir && umask $umask_value && env -i $env_args $exec_start"
[[ $(stat -c %a "$tree/c/PCE/VEXA-1.ANS") == 664 ]] || fail "the service's bulletin is not 664"
# systemd-analyze reads the units where they will lie, with the moved paths.
mkdir -p "$scratch/units"
moved <"$shipped_service" >"$scratch/units/vexapost.service"
cp "$scratch/deb/usr/lib/systemd/system/vexapost.timer" "$scratch/units/"
(cd "$scratch/units" && systemd-analyze verify --man=no ./vexapost.service ./vexapost.timer) \
  >"$scratch/verify.out" 2>&1 || fail "systemd-analyze verify: $(cat "$scratch/verify.out")"
grep -v 'Failed to get \|cannot be represented' "$scratch/verify.out" | grep . &&
  fail "systemd-analyze verify has something to say"
exposure=$(cd "$scratch/units" && systemd-analyze security --offline=true --no-pager ./vexapost.service |
             sed -n 's/.*Overall exposure level for vexapost.service: \([0-9.]*\).*/\1/p')
[[ -n $exposure ]] || fail "systemd-analyze security gave no exposure level"
awk -v e="$exposure" 'BEGIN { exit !(e < 5.0) }' || fail "the service's exposure is $exposure"
echo "  systemd-analyze verify: clean; security: exposure $exposure"

cron=$(recipe cron)
diff <(grep -v '^#' "$examples/vexapost.cron") <(printf '%s\n' "$cron") >/dev/null ||
  fail "the guide's cron lines are not the shipped vexapost.cron's"
cron=$(moved <<<"$cron")
cron_env=$(grep -E '^[A-Z_0-9]+=' <<<"$cron" | tr '\n' ' ')
# The command: the line's fields after the five of the time and the user's name.
cron_command=$(grep -E '^[*0-9]' <<<"$cron" | sed -E 's/^([^ ]+ +){6}//')
check_event "the guide's cron line" "umask 022 && env -i $cron_env sh -c '$cron_command'"
[[ $(stat -c %a "$tree/c/PCE/VEXA-1.ANS") == 664 ]] || fail "the cron line's bulletin is not 664"

echo "== the guide's front end: a TCP caller on 127.0.0.1, its socket lent as fd:3"
# Node 2 of the demonstration's BBS has a caller on COM1; the guide's command line, run by a
# front end that holds the caller's socket, refuses a duplicate upload and tells the caller.
fresh_bbs
head -c 1704 /dev/zero >"$tree/c/PCE/PCEDOOR.DA2"
printf '\x01' | dd of="$tree/c/PCE/PCEDOOR.DA2" bs=1 seek=1306 conv=notrunc status=none
head -c 15211 /dev/zero >"$tree/c/PCE/EXPRESS.CF2"
env -i "PCEXPRESS=$tree/c/PCE" "PCEXPRESS_LOG=$tree/vexarium.log" \
  "$bin/VEXALIST" 5 NEWFILE.ZIP x x x x x x x -L >/dev/null
front_end=$(recipe front-end | moved)
grep -q 'VEXALIST 5 NEWFILE.ZIP' <<<"$front_end" || fail "the front end's command line changed"
python3 - "$front_end" <<'PY'
import os, socket, subprocess, sys, threading
command = sys.argv[1]
listener = socket.create_server(("127.0.0.1", 0))
received = bytearray()
def caller():
    with socket.create_connection(listener.getsockname(), timeout=20) as line:
        while chunk := line.recv(4096):
            received.extend(chunk)
thread = threading.Thread(target=caller)
thread.start()
door, _ = listener.accept()
os.set_inheritable(door.fileno(), True)
run = subprocess.run(["sh", "-c", command], pass_fds=[door.fileno()], capture_output=True,
                     stdin=subprocess.DEVNULL, timeout=60,
                     env={"PATH": "/usr/bin:/bin", "caller_fd": str(door.fileno())})
door.close()
thread.join(20)
message = b"File already exists in database! Aborting..."
if run.returncode != 0 or message not in received or message not in run.stdout:
    sys.exit(f"front end: exit {run.returncode}, caller got {bytes(received)!r}, screen {run.stdout!r}")
print(f"  the caller on 127.0.0.1 received {len(received)} bytes")
PY
tail -1 "$tree/vexarium.log" | grep -q ' node=2 VEXALIST conf=5 file=NEWFILE.ZIP exit=0 duplicate refused$' ||
  fail "front end: activity log: $(tail -1 "$tree/vexarium.log")"
echo "  logged: $(tail -1 "$tree/vexarium.log" | cut -d' ' -f3-)"

echo "== the guide's activity log command"
# Beside the upload the front end found: two more of conference 5, one of conference 1, a duplicate
# (refused, not counted) and a line of yesterday's (not counted).
log_env=(env -i "PCEXPRESS=$tree/c/PCE" "PCEXPRESS_LOG=$tree/vexarium.log")
for upload in "5 A.ZIP" "5 B.ZIP" "1 C.ZIP" "5 A.ZIP"; do
  "${log_env[@]}" "$bin/VEXALIST" $upload x x x x x x x -L >/dev/null
done
echo "$(date -d yesterday +%F) 23:59:59 node=0 VEXALIST conf=5 file=OLD.ZIP exit=0 recorded" \
  >>"$tree/vexarium.log"
counts=$(cd "$tree" && sh -c "$(recipe activity-log)")
expected=$(printf '%7d %s\n' 1 conf=1 3 conf=5)
[[ $counts == "$expected" ]] || fail "activity log command: '$counts', not '$expected'"
echo "  $(echo $counts)"

echo "== the guide's dosemu2 lines, against dosemu2's documented settings"
# The settings of dosemu2's own dosemu.conf that the recipe may use, and the forms of its
# UNIX command: UNIX [-b|-s] /path args, UNIX -d dir /path args (-d first), UNIX -w.
documented='^(hdimage|hostfs_drives|floppy_a|floppy_b|com[1-9]|com1[0-6]|unix_exec|lredir_paths|ttylocks)$'
dosemurc=$(recipe dosemurc)
diff <(grep '^\$_' "$examples/dosemu2.conf") <(printf '%s\n' "$dosemurc") >/dev/null ||
  fail "the guide's dosemu2 lines are not the shipped dosemu2.conf's"
declare -A setting
while IFS= read -r line; do
  [[ $line =~ ^\$_([a-z0-9_]+)\ =\ \"([^\"]*)\"$ ]] || fail "dosemu2: not a setting line: $line"
  name=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
  [[ $name =~ $documented ]] || fail "dosemu2 documents no \$_$name"
  setting[$name]=$value
done <<<"$dosemurc"
drive_c=${setting[hdimage]%% *}
[[ " ${setting[hdimage]} " == *" +1 "* ]] || fail "\$_hdimage drops +1: ${setting[hdimage]}"
[[ $drive_c == /* ]] || fail "\$_hdimage's drive C: is no absolute path"
for program in ${setting[unix_exec]}; do
  [[ -x $(moved <<<"$program") ]] || fail "\$_unix_exec names $program, which is not installed"
done
node_script=$(recipe node-script)
sh -n <<<"$node_script" || fail "the node script is no shell script"
grep -qx 'umask 002' <<<"$node_script" || fail "the node script sets no umask 002"
# The node script, run as it stands with a dosemu that stands in for dosemu2: it runs the
# guide's check.bat line and DOS event as dosemu2's UNIX does (the allowed paths only, the
# working directory dosemu2's own unless -d), with a pseudo-terminal as the modem's device and
# its other side held open as the caller.
# The node's caller is on COM1 (PCEDOOR.DA0: COM port 1, not local), so a run whose port is
# not the modem's device ends with "Failed to open port..." and a non-zero ERRORLEVEL.
fresh_bbs
head -c 1704 /dev/zero >"$tree/c/PCE/PCEDOOR.DA0"
printf '\x01' | dd of="$tree/c/PCE/PCEDOOR.DA0" bs=1 seek=1306 conv=notrunc status=none
rm "$tree/c/PCE/VEXA-1.ANS" "$tree/c/PCE/VEXA-1.ASC"
mkdir -p "$scratch/fake"
cat >"$scratch/fake/dosemu" <<'FAKE'
#!/usr/bin/env python3
import os, shlex, subprocess, sys
allowed = os.environ["FAKE_UNIX_EXEC"].split()
levels = []
for line in os.environ["FAKE_DOS_LINES"].splitlines():
    words = line.replace("%4", "1").replace("%2", "DOSEMU.ZIP").split()
    if words[0].upper() != "UNIX":
        sys.exit(f"not a UNIX line: {line}")
    words, cwd = words[1:], os.environ["FAKE_DOSEMU_DIR"]
    if words[0] == "-d":
        cwd, words = words[1], words[2:]
    if words[0].startswith("-") or words[0] not in allowed:
        sys.exit(f"UNIX would refuse: {line}")
    status = subprocess.run(words, cwd=cwd).returncode
    levels.append("0" if status == 0 else "nonzero")
print("ERRORLEVEL " + " ".join(levels))
FAKE
chmod +x "$scratch/fake/dosemu"
mkdir -p "$scratch/dosemu-home"
python3 - "$(moved <<<"$node_script")" "$(recipe check-bat | moved)" "$(recipe dos-event | moved)" \
  "$(moved <<<"${setting[unix_exec]}")" "${setting[com1]}" "$scratch" <<'PY'
import os, pty, subprocess, sys, threading
script, check_bat, event, unix_exec, com1, scratch = sys.argv[1:]
master, slave = pty.openpty()
device = os.ttyname(slave)
if f"PCEXPRESS_COM1={com1}" not in script:
    sys.exit(f"the node script names another device than $_com1 {com1}")
received = bytearray()
def caller():
    try:
        while chunk := os.read(master, 4096):
            received.extend(chunk)
    except OSError:
        pass
threading.Thread(target=caller, daemon=True).start()
run = subprocess.run(["sh", "-c", script.replace(com1, device)], capture_output=True, timeout=60,
                     env={"PATH": f"{scratch}/fake:/usr/bin:/bin",
                          "FAKE_UNIX_EXEC": unix_exec, "FAKE_DOSEMU_DIR": f"{scratch}/dosemu-home",
                          "FAKE_DOS_LINES": check_bat + "\n" + event})
if run.returncode != 0 or run.stdout.split(b"\n")[-2] != b"ERRORLEVEL 0 0":
    sys.exit(f"node script: exit {run.returncode}: {run.stdout!r} {run.stderr!r}")
print(f"  node script, check.bat and the DOS event: ERRORLEVEL 0 for both")
PY
grep -q ' node=0 VEXALIST conf=1 file=DOSEMU.ZIP exit=0 recorded$' "$tree/vexarium.log" ||
  fail "dosemu2 recipe: the upload: $(cat "$tree/vexarium.log")"
grep -q ' VEXAPOST conf=1 file=VEXA-1.ANS/.ASC exit=0 bulletin written with 6 names$' "$tree/vexarium.log" ||
  fail "dosemu2 recipe: the DOS event: $(cat "$tree/vexarium.log")"
grep -qi 'dosemu' "$tree/c/PCE/VEXA-1.ASC" || fail "dosemu2 recipe: the bulletin lacks the upload"
echo "  logged: $(cut -d' ' -f3- "$tree/vexarium.log" | tr '\n' ';')"

echo "== the shipped sysusers.d, tmpfiles.d and logrotate files, on a scratch root"
root=$scratch/root
mkdir -p "$root/etc"
systemd-sysusers --root="$root" "$scratch/deb/usr/lib/sysusers.d/vexarium.conf"
bbs_gid=$(awk -F: '$1 == "bbs" { print $3 }' "$root/etc/group")
[[ -n $bbs_gid ]] && grep -q '^bbs:' "$root/etc/passwd" || fail "sysusers.d made no bbs account"
systemd-tmpfiles --root="$root" --create "$scratch/deb/usr/lib/tmpfiles.d/vexarium.conf"
for dir in /srv/bbs /srv/bbs/c /srv/bbs/c/PCE /srv/bbs/events; do
  [[ $(stat -c '%a %g' "$root$dir") == "2775 $bbs_gid" ]] || fail "tmpfiles.d: $dir is $(stat -c '%a %g' "$root$dir")"
done
echo "  bbs account and group $bbs_gid; /srv/bbs, c, c/PCE, events: 2775, group bbs"
# The guide's account lines where the package has made the group already, run twice (a sysop
# who follows the recipe again): each must succeed and leave one group bbs with node1 in it.
if [[ $(id -u) -ne 0 ]]; then
  echo "  SKIPPED: the guide's account lines need root (useradd, groupadd, usermod)"
else
  useradd --prefix "$root" --system --no-create-home node1
  account_lines=$(recipe shared-home | grep -E '^(groupadd|usermod) ' | sed -E 's/ +#.*//')
  [[ $(wc -l <<<"$account_lines") -eq 2 ]] || fail "shared home: the recipe's account lines: $account_lines"
  for round in 1 2; do
    while IFS= read -r line; do
      read -r -a words <<<"$line"
      "${words[0]}" --prefix "$root" "${words[@]:1}" >"$scratch/account.out" 2>&1 ||
        fail "shared home, round $round: '$line' failed (exit $?): $(cat "$scratch/account.out")"
    done <<<"$account_lines"
  done
  [[ $(grep -c '^bbs:' "$root/etc/group") -eq 1 && $(awk -F: '$1 == "bbs" { print $4 }' "$root/etc/group") == node1 ]] ||
    fail "shared home: the account lines left $(grep '^bbs:' "$root/etc/group")"
  echo "  the guide's account lines, twice over the package's group: exit 0, group bbs holds node1"
fi
if command -v logrotate >/dev/null; then
  # Group bbs as this machine has it, or root where it has none (the snippet's syntax is all
  # that is checked here).
  group_here=bbs
  getent group bbs >/dev/null || group_here=root
  sed "s/ bbs$/ $group_here/" "$scratch/deb/etc/logrotate.d/vexarium" >"$scratch/logrotate.conf"
  logrotate -d -s "$scratch/logrotate.state" "$scratch/logrotate.conf" >"$scratch/logrotate.out" 2>&1 ||
    fail "logrotate: $(cat "$scratch/logrotate.out")"
  grep -qi '^error' "$scratch/logrotate.out" && fail "logrotate: $(cat "$scratch/logrotate.out")"
  echo "  logrotate -d: no error"
else
  echo "  SKIPPED: logrotate is not installed (apt-get install logrotate)"
fi

echo "== the guide's shared home: three accounts of one group, across a day change"
if [[ $(id -u) -ne 0 ]]; then
  echo "  SKIPPED: needs root, to run as three other accounts (setpriv)"
else
  # The recipe as printed, with the guide's tree moved and the group given by number (the
  # accounts have no passwd entry); the account lines stand for setpriv's --groups.
  fresh_bbs
  rm "$tree/c/PCE/VEXALIST.DAT" "$tree/c/PCE/VEXA-1.ANS" "$tree/c/PCE/VEXA-1.ASC"
  group=3100
  shared=$(recipe shared-home | moved | sed -E "s/ -g bbs / -g $group /; s/chgrp (-R )?bbs /chgrp \1$group /g")
  grep -q '^groupadd -f --system bbs' <<<"$shared" && grep -q '^usermod -a -G bbs ' <<<"$shared" ||
    fail "shared home: the recipe's account lines changed"
  sh -ec "$(grep -Ev '^(groupadd|usermod|umask) ' <<<"$shared")"
  account_umask=$(sed -nE 's/^(umask [0-7]+).*/\1/p' <<<"$shared")
  [[ -n $account_umask ]] || fail "shared home: the recipe sets no umask"
  today=$(date +%F) yesterday=$(date -d yesterday +%F)
  home=$tree/c/PCE
  # As account N (own group 310N, group bbs beside it), with the recipe's umask.
  as() {
    local uid=$1; shift
    (cd "$tree/events" && setpriv --reuid="$uid" --regid="$uid" --groups="$group" \
       env -i "PCEXPRESS=$home" "PCEXPRESS_DRIVE_C=$tree/c" "PCEXPRESS_LOG=$tree/vexarium.log" \
       PATH=/usr/bin:/bin sh -c "$account_umask && exec \"\$@\"" sh "$@")
  }
  step() { echo "  $*"; }
  # Day 1: 3101 creates the log, 3102 and 3103 record, 3102 makes the bulletins.
  as 3101 "$bin/VEXALIST" 1 ONE.ZIP >/dev/null
  as 3102 "$bin/VEXALIST" 1 TWO.ZIP >/dev/null
  as 3103 "$bin/VEXALIST" 1 THREE.ZIP >/dev/null
  as 3102 "$bin/VEXAPOST" 1 -C >/dev/null
  [[ $(stat -c '%a %g' "$home/VEXALIST.DAT") == "664 $group" ]] ||
    fail "shared home: the new log is $(stat -c '%a %g' "$home/VEXALIST.DAT"), not 664 group $group"
  [[ $(stat -c '%a %g' "$home/VEXA-1.ANS") == "664 $group" ]] ||
    fail "shared home: the new bulletin is $(stat -c '%a %g' "$home/VEXA-1.ANS")"
  step "day 1: 3101 created the log (664, group $group), 3102 and 3103 recorded, 3102 made the bulletins"
  # The night: the log's records dated yesterday, ONE.ZIP the day before, in place (the log
  # keeps its identity); the day change must drop ONE.ZIP and keep the others.
  python3 - "$home/VEXALIST.DAT" "$yesterday" "$(date -d '2 days ago' +%F)" <<'PY'
import sys
path, day, older = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
with open(path, "r+b") as log:
    data = bytearray(log.read())
    for at in range(0, len(data), 26):
        data[at + 1:at + 11] = older if data[at + 14:at + 17] == b"ONE" else day
    log.seek(0)
    log.write(data)
PY
  # Day 2: 3103 cuts the log (a log of 3101's), 3101 removes one, 3102 records, 3103 makes
  # the bulletins over 3102's, 3101 records once more and makes them again.
  results=()
  for run in "3103 $bin/VEXALIST 1 FOUR.ZIP" "3101 $bin/VEXALIST 1 TWO.ZIP -d" \
             "3102 $bin/VEXALIST 1 FIVE.ZIP" "3103 $bin/VEXAPOST 1 -C" \
             "3101 $bin/VEXALIST 1 SIX.ZIP" "3101 $bin/VEXAPOST 1 -C"; do
    status=0
    output=$(as $run 2>&1) || status=$?
    results+=("${run/"$bin/"/}: exit $status $(tr -s '\r\n ' ' ' <<<"$output" | grep -o "Can't[^!]*!\|Can not[^!]*!" || true)")
  done
  printf '  day 2: %s\n' "${results[@]}"
  log_text=$(tr -d '\0' <"$home/VEXALIST.DAT")
  problems=()
  grep -q 'ONE *\.ZIP' <<<"$log_text" && problems+=("ONE.ZIP, older than yesterday, outlived the day change")
  for upload in THREE FOUR FIVE SIX; do
    count=$(grep -o "$upload *\.ZIP" <<<"$log_text" | wc -l)
    [[ $count -eq 1 ]] || problems+=("$upload.ZIP is in the log $count times")
  done
  grep -q 'TWO *\.ZIP' <<<"$log_text" && problems+=("TWO.ZIP, removed by 3101, is still in the log")
  [[ $(stat -c '%a %g' "$home/VEXALIST.DAT") == "664 $group" ]] ||
    problems+=("the log is now $(stat -c '%a %g' "$home/VEXALIST.DAT")")
  for ext in ANS ASC; do
    [[ $(stat -c '%a %g' "$home/VEXA-1.$ext") == "664 $group" ]] ||
      problems+=("VEXA-1.$ext is now $(stat -c '%a %g' "$home/VEXA-1.$ext")")
  done
  for upload in four five six; do
    grep -qi "$upload" "$home/VEXA-1.ASC" || problems+=("the last bulletin lacks $upload.zip")
  done
  # Every run of the three accounts has its line: four of day 1, six of day 2.
  lines=$(grep -c ' exit=0 \(recorded\|removed\|bulletin written with [0-9]* names\)$' \
            "$tree/vexarium.log" || true)
  [[ $lines -eq 10 ]] || problems+=("the activity log has $lines of the 10 runs' lines")
  if [[ ${#problems[@]} -gt 0 ]]; then
    printf '  FAILED: %s\n' "${problems[@]}"
    tail -n 12 "$tree/vexarium.log" | sed 's/^/    /'
    fail "shared home: ${#problems[@]} checks failed"
  fi
  step "every reported upload in the log once, ONE.ZIP cut by the day change, TWO.ZIP removed; log and bulletins 664, group $group"
fi
echo "== the package's life on this machine: dpkg -i, the timer enabled, dpkg -r, dpkg --purge"
# It installs the .deb on this machine for real, so it runs only where asked (CI's throwaway
# machine), as root, with no vexarium installed and no BBS at /srv/bbs.
if [[ ${VEXA_CHECK_DPKG:-} != yes ]]; then
  echo "  SKIPPED: installs the package on this machine; VEXA_CHECK_DPKG=yes runs it (as CI does)"
elif [[ $(id -u) -ne 0 ]]; then
  echo "  SKIPPED: needs root, to install the package"
elif dpkg-query -W -f '${Status}' vexarium 2>/dev/null | grep -q installed || [[ -e /srv/bbs ]]; then
  echo "  SKIPPED: vexarium is installed here, or /srv/bbs exists: nothing of this machine's BBS is touched"
else
  # Every path below these, with its type and a link's target, outside what dpkg and man-db
  # change for any package (dpkg's database and log, the manual's index).
  listing() {
    find /etc /usr /var/lib /srv /opt -xdev \( -path /var/lib/dpkg -o -path /var/cache \) -prune \
      -o -printf '%p %y %l\n' 2>/dev/null | sort
  }
  listing >"$scratch/before.list"
  dpkg_quiet() { dpkg "$@" >"$scratch/dpkg.out" 2>&1 || fail "dpkg $*: $(cat "$scratch/dpkg.out")"; }
  wants=/etc/systemd/system/timers.target.wants/vexapost.timer
  dpkg_quiet -i "$deb"
  getent passwd bbs >/dev/null || fail "dpkg -i made no bbs account"
  [[ $(stat -c '%a %G' /srv/bbs/c/PCE) == "2775 bbs" ]] || fail "dpkg -i: /srv/bbs/c/PCE is $(stat -c '%a %G' /srv/bbs/c/PCE)"
  [[ ! -e $wants && ! -L $wants ]] || fail "dpkg -i enabled the timer"
  systemctl enable vexapost.timer >/dev/null 2>&1 || fail "systemctl enable vexapost.timer"
  [[ -L $wants ]] || fail "systemctl enable made no $wants"
  echo "  installed: bbs account, /srv/bbs 2775 group bbs, the timer not enabled until systemctl enable"
  # A removal keeps what a purge takes; the BBS's data outlives both.
  echo "data" >/srv/bbs/c/PCE/VEXALIST.DAT
  dpkg_quiet -r vexarium
  [[ ! -e /usr/bin/VEXALIST && -f /srv/bbs/c/PCE/VEXALIST.DAT ]] || fail "dpkg -r: programs or data"
  dpkg_quiet -i "$deb"
  [[ -L $wants && $(readlink -f /etc/systemd/system/vexapost.timer) != /dev/null ]] ||
    fail "dpkg -i after dpkg -r: the sysop's enable was lost, or the timer stays masked"
  dpkg_quiet --purge vexarium
  [[ $(cat /srv/bbs/c/PCE/VEXALIST.DAT) == data ]] || fail "dpkg --purge: the BBS's data is gone"
  echo "  removed, installed again (still enabled), purged: /srv/bbs/c/PCE/VEXALIST.DAT kept"
  rm /srv/bbs/c/PCE/VEXALIST.DAT
  # Straight from enabled to purged, after a run of the timer: systemd keeps its last run's
  # time in a stamp file (made here as systemd makes it, where no systemd runs).
  dpkg_quiet -i "$deb"
  systemctl enable vexapost.timer >/dev/null 2>&1 || fail "systemctl enable vexapost.timer"
  stamp=/var/lib/systemd/timers/stamp-vexapost.timer
  made_timers=no
  [[ -d /var/lib/systemd/timers ]] || { mkdir /var/lib/systemd/timers && made_timers=yes; }
  [[ -e $stamp ]] || touch "$stamp"
  dpkg_quiet --purge vexarium
  [[ ! -e $stamp ]] || fail "dpkg --purge left $stamp"
  # The directory is systemd's own, made above where systemd never ran.
  [[ $made_timers == no ]] || rmdir /var/lib/systemd/timers
  listing >"$scratch/after.list"
  if ! diff "$scratch/before.list" "$scratch/after.list" >"$scratch/left.diff"; then
    fail "dpkg --purge left or took: $(cat "$scratch/left.diff")"
  fi
  ls /var/lib/dpkg/info/vexarium.* >/dev/null 2>&1 && fail "dpkg --purge left dpkg's files of vexarium"
  # The BBS tree's directories went too, being empty; the bbs account stays.
  echo "  purged: every path under /etc /usr /var/lib /srv /opt as before; the bbs account stays"
fi
echo "check-install: all checked"
