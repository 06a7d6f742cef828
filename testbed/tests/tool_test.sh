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
"$tool" install-suite > "$dir/install.out"
grep -q 'placed C:\\Program Files\\Varnlee\\Quillet Maxiro\\resources.dll' "$dir/install.out"
if grep -q "installed device" "$dir/install.out"; then echo "no port driver's device on Windows 98"; exit 1; fi
head -1 "$dir/pc/volumes/C/Program Files/Varnlee/Quillet Maxiro/resources.dll" | grep -q "QUILLET-POINTER 1"
"$reg" export 'HKCU\Software\Varnlee\Quillet Maxiro\1.0' | grep -q '"Status"="Install"'

# Hardware: disks, attach/detach, the button, reboot, device faults; no password is ever shown.
"$tool" create "$dir/xp" --template xp > /dev/null
export QUILLET_MACHINE=$dir/xp
# The port driver's device as setup installed it: root\Vexil with its port resource (0x1F0, 8 ports).
"$reg" export 'HKLM\SYSTEM\CurrentControlSet\Enum\Root\Vexil\0000\LogConf' | tr -d '\\\r\n ' |
  grep -q '"ForcedConfig"=hex(8):01,00,00,00,01,00,00,00,00,00,00,00,01,00,01,00,01,00,00,00,01,01,01,00,f0,01,00,00,00,00,00,00,08,00,00,00'
"$tool" install-suite | grep -q 'installed device ROOT\\VEXIL\\0000'
"$tool" disks | grep -q '^disk      system .*attached .*ide primary master .*ST380011A .*security supported (attempts 5), power-ons 1$'
"$tool" disks | grep -q '^disk      backup .*attached .*usb usb .*ST3200822A .*button latch 0 armed, presses 0'
# No program runs to take the press: said, after the bound; --wait 0 leaves the latch to whoever reads it.
if "$tool" press backup --wait 0.5 2>"$dir/err"; then echo "a press nobody takes must fail"; exit 1; fi
grep -q "press backup: no program took the press within 0.5 s; none of the suite's programs runs" "$dir/err"
"$tool" disks | grep -q 'backup .*button latch 1 armed, presses 1 (ignored 0)'
"$tool" press backup --wait 0
"$tool" disks | grep -q 'backup .*button latch 1 armed, presses 2 (ignored 0)'
"$reg" export 'HKLM\SYSTEM\CurrentControlSet\Services\Disk\Enum' | grep -q '^"Count"=dword:00000002'
"$tool" detach backup
"$tool" disks | grep -q '^disk      backup     detached'
# Windows' view follows at once: the disk leaves the enumeration, its MountedDevices value stays.
"$reg" export 'HKLM\SYSTEM\CurrentControlSet\Services\Disk\Enum' | grep -q '^"Count"=dword:00000001'
"$reg" export 'HKLM\SYSTEM\MountedDevices' | grep -q '^"\\\\DosDevices\\\\E:"=hex:41,9a,2e,5c'
if "$tool" press backup 2>"$dir/err"; then echo "press on a detached disk must fail"; exit 1; fi
grep -q "backup: not attached" "$dir/err"
if "$tool" detach backup 2>/dev/null; then echo "detach twice must fail"; exit 1; fi
"$tool" attach backup
"$reg" export 'HKLM\SYSTEM\CurrentControlSet\Services\Disk\Enum' | grep -q '^"1"="USBSTOR'
"$tool" disks | grep -q 'backup .*attached .*power-ons 2, button latch 0'
if "$tool" attach nosuch 2>"$dir/err"; then echo "attach of an unknown disk must fail"; exit 1; fi
grep -q "nosuch: no such disk" "$dir/err"
# Knobs of the running hardware, checked field by field.
"$tool" knobs backup '{"rootDelay": 1500, "volumeInfoFailures": 2}' | grep -q '"rootDelay":1500,"volumeInfoFailures":2'
"$tool" knobs backup | grep -q '"busyReads":1,.*"rootDelay":1500'
for bad in '{"rootDelay": -1}|knobs.rootDelay: expected a whole number of 0 or more' \
           '{"volumeInfoFailures": 1000}|knobs.volumeInfoFailures: at most 999' \
           '{"rootdelay": 1}|knobs.rootdelay: no such knob' '[1]|knobs: expected an object' '{|knobs: expected a JSON object'; do
  if "$tool" knobs backup "${bad%%|*}" 2>"$dir/err"; then echo "knobs ${bad%%|*} must fail"; exit 1; fi
  grep -qF "${bad#*|}" "$dir/err" || { echo "knobs ${bad%%|*}: $(cat "$dir/err")"; exit 1; }
done
"$tool" knobs backup | grep -q '"rootDelay":1500,"volumeInfoFailures":2'
# The second-chance list as the backup run leaves it: the boot stages what it names.
quillet="$dir/xp/volumes/C/WINDOWS/Quillet"
docs='Documents and Settings/alice/My Documents'
mkdir -p "$quillet/C/$docs"
printf '\t   Quillet for Windows Version 5.5.0\r\n\r\n - Resident Files Copied - \r\nC\\Device\\HarddiskVolume1\\%s\\letter.txt\r\n' \
  "${docs//\//\\}" > "$quillet/QLDR.LOG"
cp "$quillet/QLDR.LOG" "$dir/list"
"$tool" reboot | grep -q "rebooted (boot 2); 0 programs ended"
cmp "$quillet/C/$docs/letter.txt" "$dir/xp/volumes/C/$docs/letter.txt"
cmp "$quillet/QLDR.LOG" "$dir/list"
"$tool" disks | grep -q 'system .*power-ons 2'
"$tool" fault add medium-error backup --offset 100 > /dev/null
"$tool" fault list | grep -q '"kind":"medium-error","offset":100,"path":"backup"'
if "$tool" fault add ata-error nosuch 2>/dev/null; then echo "a device fault names a disk"; exit 1; fi
if grep -rq SEAGATE "$dir/xp/state" || "$tool" disks | grep -q SEAGATE || "$tool" show | grep -q SEAGATE; then
  echo "the factory master password must not show"; exit 1
fi

# The machine's clock: local time of its zone (W. Europe, UTC+1 in March); a bad command changes nothing.
"$tool" clock show | grep -qx 'clock     real'
"$tool" clock virtual --at "2026-03-02 08:59:30" | grep -q '^clock     virtual 2026-03-02 08:59:30 (W. Europe Standard Time)'
"$tool" clock advance 90s | grep -q '^clock     virtual 2026-03-02 09:01:00 '
for bad in 90 90x s -5s 99999999999999h; do
  if "$tool" clock advance "$bad" 2>"$dir/err"; then echo "clock advance $bad must be refused"; exit 1; fi
  grep -q "clock advance: DURATION: expected" "$dir/err"
done
for bad in "2026-02-30 08:59:30" "2026-03-02T08:59:30" "2026-13-02 08:59:30" "2026-03-02 24:00:00" "2026-03-02"; do
  if "$tool" clock virtual --at "$bad" 2>"$dir/err"; then echo "clock virtual --at $bad must be refused"; exit 1; fi
  grep -q "clock virtual: --at: expected" "$dir/err"
done
"$tool" clock show | grep -q '^clock     virtual 2026-03-02 09:01:00 '
"$tool" clock advance 2h | grep -q '^clock     virtual 2026-03-02 11:01:00 '
"$tool" clock real | grep -qx 'clock     real'
if "$tool" clock advance 1s 2>"$dir/err"; then echo "advance on a real clock must fail"; exit 1; fi
grep -q "clock advance: the machine's clock is real" "$dir/err"
export QUILLET_MACHINE=$dir/pc

if "$tool" create "$dir/pc" 2>/dev/null; then echo "create over a machine must fail"; exit 1; fi
if "$tool" fault add meteor 'C:\' 2>/dev/null; then echo "unknown kind must fail"; exit 1; fi

sed -i 's/"platformId": 1/"platformId": 7/' "$dir/pc/machine.json"
if out=$("$tool" show 2>&1); then echo "damaged profile must fail"; exit 1; fi
echo "$out" | grep -q "windows.platformId"
echo "tool test passed"
