#!/usr/bin/env bash
# quillet-machine end to end: create, show, map, faults, and a damaged profile.
set -euo pipefail
tool=$1
reg=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$tool" create "$dir/pc" --template 98se | grep -q "created"
export QUILLET_MACHINE=$dir/pc
"$tool" show | grep -q "Windows 98 Second Edition"
"$tool" show | grep -q "volume    E: FAT32"

mkdir "$dir/host"
"$tool" map F "$dir/host"
"$tool" show | grep -q "F: NTFS .*-> $dir/host"
if out=$("$tool" map G / 2>&1); then echo "mapping / must fail"; exit 1; fi
echo "$out" | grep -q 'volumes\[3\].path: /: holds the machine folder itself'

id=$("$tool" fault add read-error 'C:\My Documents\letter.txt' --offset 10 --count 1)
[ "$id" = 1 ]
"$tool" fault list | grep -q '"kind":"read-error"'
"$tool" fault clear
[ -z "$("$tool" fault list)" ]

echo '[{"flags": 9, "reason": 0, "time": 0, "program": "C:\\Bakova.exe", "process": 1}]' > "$dir/pc/state/shutdown.json"
"$tool" show | grep -q 'shutdown  shut down (flags 0x9) requested by C:\\Bakova.exe'

# install-suite: the program folder and the product key, as the installer leaves them.
"$tool" install-suite | grep -q 'placed C:\\Program Files\\Varnlee\\Quillet Maxiro\\resources.dll'
head -1 "$dir/pc/volumes/C/Program Files/Varnlee/Quillet Maxiro/resources.dll" | grep -q "QUILLET-POINTER 1"
"$reg" export 'HKCU\Software\Varnlee\Quillet Maxiro\1.0' | grep -q '"Status"="Install"'

if "$tool" create "$dir/pc" 2>/dev/null; then echo "create over a machine must fail"; exit 1; fi
if "$tool" fault add meteor 'C:\' 2>/dev/null; then echo "unknown kind must fail"; exit 1; fi

sed -i 's/"platformId": 1/"platformId": 7/' "$dir/pc/machine.json"
if out=$("$tool" show 2>&1); then echo "damaged profile must fail"; exit 1; fi
echo "$out" | grep -q "windows.platformId"
echo "tool test passed"
