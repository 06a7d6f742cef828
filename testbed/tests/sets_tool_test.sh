#!/usr/bin/env bash
# quillet-sets end to end: a description written, shown back, checked; a
# malformed one refused with its field named, the stored sets unchanged.
set -euo pipefail
machine_tool=$1
sets=$2
reg=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$machine_tool" create "$dir/pc" --template xp >/dev/null
export QUILLET_MACHINE=$dir/pc
root='HKCU\Software\Varnlee\Quillet Maxiro\1.0'

cat >"$dir/sets.json" <<'JSON'
[{"SetName": "My Documents", "Enable": "YES", "Verify": true,
  "Items": [{"PathName": "C:\\Documents and Settings\\alice\\My Documents\\*.*", "BackupPath": "E:\\My Backup\\"}]},
 {"SetName": "Weekly", "Versions": "YES", "Schedule": {"ScheduleType": 2, "DayofWeek": 2, "Hour": 9}}]
JSON
"$sets" write "$dir/sets.json" | grep -q '^2 sets written'
[ "$("$sets" check)" = whole ]
"$sets" show >"$dir/shown.json"
grep -q '"VersionNumber": 1' "$dir/shown.json"
# What show prints, write takes back unchanged.
"$sets" write "$dir/shown.json" >/dev/null
"$sets" show | cmp - "$dir/shown.json"

refused() {  # JSON, the field the refusal must name
  printf '%s' "$1" >"$dir/bad.json"
  "$reg" export "$root" >"$dir/tree-before.reg"
  if out=$("$sets" write "$dir/bad.json" 2>&1); then echo "accepted: $1"; exit 1; fi
  echo "$out" | grep -qF "$2" || { echo "for $1 expected $2, got: $out"; exit 1; }
  "$reg" export "$root" | cmp -s - "$dir/tree-before.reg" || { echo "$1 changed the tree"; exit 1; }
}
refused '[{"SetName": "A"}, {"Enable": "YES"}]' 'sets[1].SetName: missing'
refused '[{"SetName": "A", "Verify": "yes"}]' 'sets[0].Verify: expected "YES", "NO"'
refused '[{"SetName": "A", "Schedule": {"Hour": 70000}}]' 'sets[0].Schedule.Hour: expected a whole number from 0 to 65535'
refused '[{"SetName": "A", "Schedule": {"ScheduleType": 4}}]' 'sets[0].Schedule.ScheduleType'
refused '[{"SetName": "A", "Verfiy": "YES"}]' 'sets[0].Verfiy: not a field'
refused '[{"SetName": "A", "Items": [{"PathName": "C:\\*.*"}]}]' 'sets[0].Items[0].BackupPath: missing'
refused "[{\"SetName\": \"$(head -c 260 /dev/zero | tr '\0' n)\"}]" 'sets[0].SetName: a text of at most 259'
refused '[{"SetName": "A\u0000B"}]' 'sets[0].SetName: a NUL character (at 1): texts hold none'
refused '{"SetName": "A"}' 'sets: expected an array'
refused '[{"SetName": "A",' 'not JSON'

# check names what breaks the tree, and fails.
"$reg" import - <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Varnlee\Quillet Maxiro\1.0\Set 3]
"SetName"="Left behind"
REG
if out=$("$sets" check); then echo "check passed a set above SetCount"; exit 1; fi
echo "$out" | grep -q 'Set 3 is above SetCount'
echo ok
