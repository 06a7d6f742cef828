#!/usr/bin/env bash
# quillet-machine's session commands end to end: tree and type through the
# file layer, start by Windows path, wait, logoff (with and without time to close).
set -euo pipefail
tool=$1
dir=$(mktemp -d)
trap 'QUILLET_MACHINE=$dir/pc "$tool" logoff --wait 5 >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
"$tool" create "$dir/pc" --template xp >/dev/null
export QUILLET_MACHINE=$dir/pc
docs='C:\Documents and Settings\alice\My Documents'
host="$dir/pc/volumes/C/Documents and Settings/alice/My Documents"
mkdir -p "$host/Deep/er"
printf 'a\r\nb\0c' >"$host/Deep/er/Bytes.bin"

expect_fail() {  # expected text, then the command
  local want=$1; shift
  if out=$("$@" 2>&1); then echo "should fail: $*"; exit 1; fi
  echo "$out" | grep -qF "$want" || { echo "for $* expected: $want; got: $out"; exit 1; }
}

# tree: folders and their files, names as the volume lists them (case-insensitive paths).
"$tool" tree "${docs^^}" >"$dir/tree.txt"
head -1 "$dir/tree.txt" | grep -qxF 'C:\DOCUMENTS AND SETTINGS\ALICE\MY DOCUMENTS\'
grep -qxF '  Deep\' "$dir/tree.txt"
grep -qxF '    er\' "$dir/tree.txt"
grep -qxF '      Bytes.bin  6' "$dir/tree.txt"
[ "$(tail -1 "$dir/tree.txt")" = "$(find "$host" -type f | wc -l) files, $(find "$host" -type f -printf '%s\n' | awk '{n+=$1} END {print n}') bytes" ]
expect_fail 'not a folder' "$tool" tree "$docs\\Deep\\er\\Bytes.bin"
expect_fail 'ERROR_' "$tool" tree 'C:\No such folder'
# type: the bytes as they are, a zero and CR LF included.
"$tool" type "$docs\\deep\\ER\\bytes.bin" | cmp - "$host/Deep/er/Bytes.bin"
expect_fail 'ERROR_FILE_NOT_FOUND' "$tool" type "$docs\\missing.txt"

# start: by Windows path; it returns once the program shows its window.
"$tool" install-suite >/dev/null
launcher='C:\Program Files\Varnlee\Quillet Maxiro\launcher.exe'
expect_fail 'ERROR_FILE_NOT_FOUND' "$tool" start 'C:\Program Files\Varnlee\Quillet Maxiro\nothing.exe'
"$tool" start "$launcher" >"$dir/start.txt"
grep -qxF "started \"$launcher\"" "$dir/start.txt"
grep -q '^its window: ".*" (LauncherClass)$' "$dir/start.txt"
# A second instance ends at once, before any window of its own.
expect_fail 'ended with exit code 0 before showing a window' "$tool" start "$launcher" /second
expect_fail 'Bakova.exe did not start within' "$tool" wait Bakova.exe --start 0.2

# logoff: the launcher closes on WM_CLOSE; nothing is left to end.
"$tool" logoff >"$dir/logoff.txt"
grep -qxF 'logoff: WM_CLOSE to 1 window' "$dir/logoff.txt"
if grep -q '^ended' "$dir/logoff.txt"; then echo "the launcher should have closed by itself"; exit 1; fi
[ -z "$(ls "$dir/pc/run/processes" 2>/dev/null)" ]
# Without time to close, what still runs is ended and named.
"$tool" start "$launcher" >/dev/null
"$tool" logoff --wait 0 >"$dir/logoff.txt"
grep -qF "ended $launcher (process " "$dir/logoff.txt"
[ -z "$(ls "$dir/pc/run/processes" 2>/dev/null)" ]

# On a virtual clock the waits move the machine's time on, through the
# launcher's timers, as far as their bound and no further.
"$tool" clock virtual --at "2026-03-02 09:00:00" >/dev/null
"$tool" start "$launcher" >/dev/null
"$tool" clock show | grep -q '^clock     virtual 2026-03-02 09:00:00 '
expect_fail 'Bakova.exe did not start within 30 s' "$tool" wait Bakova.exe --start 30
"$tool" clock show | grep -q '^clock     virtual 2026-03-02 09:00:30 '
# A press just after the start is answered at the launcher's next poll (with
# no set due it takes the press, then starts the backup program), time moved on
# meanwhile; a press the launcher's arming cleared is pressed again.
"$tool" press backup | grep -qxE 'press backup: (taken|Bakova\.exe started)'
"$tool" logoff >/dev/null
echo ok
