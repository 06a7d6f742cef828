#!/usr/bin/env bash
# quillet-reg end to end: a golden fixture through import and export, a
# refused import, and the single-value commands.
set -euo pipefail
reg=$1
machine_tool=$2
fixtures=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fails() {
    if "$@" >/dev/null 2>&1; then echo "should have failed: $*"; exit 1; fi
}

"$machine_tool" create "$dir/pc" --template xp >/dev/null
export QUILLET_MACHINE=$dir/pc

# Import then export reproduces the fixture byte for byte.
"$reg" import "$fixtures/product.reg"
"$reg" export 'HKEY_CURRENT_USER\Software\Quillet Example' >"$dir/out.reg"
cmp "$fixtures/product.reg" "$dir/out.reg"
"$reg" export -o "$dir/all.reg"
grep -q '^\[HKEY_USERS\\S-1-5-21-[0-9-]*\\Software\\Quillet Example\\Backup\\Set 1\]' "$dir/all.reg"
grep -q '^"ProgramFilesDir"="C:\\\\Program Files"' "$dir/all.reg"

# A malformed file is refused with its line number and changes nothing.
if out=$("$reg" import "$fixtures/malformed.reg" 2>&1); then echo "malformed import must fail"; exit 1; fi
echo "$out" | grep -q 'malformed.reg:7: '
"$reg" export 'HKCU\Software\Quillet Example' | cmp - "$fixtures/product.reg"
fails "$reg" query 'HKCU\Software\Made By Malformed'

# Windows' own encoding: a UTF-16LE file imports as 8-bit text, and --utf16 writes it back byte for byte.
"$reg" import "$fixtures/windows.reg"
[ "$("$reg" query 'HKCU\Software\Quillet Windows' Path)" = \
  '"Path"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,5c,51,75,69,6c,6c,65,74,00' ]
[ "$("$reg" query 'HKCU\Software\Quillet Windows' Price | od -An -tx1 | tr -d ' \n')" = 225072696365223d22352080220a ]  # "Price"="5 \x80"
"$reg" export --utf16 'HKCU\Software\Quillet Windows' | cmp - "$fixtures/windows.reg"

# A file that would break the store imports nothing, and says where.
if out=$(printf 'REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Half]\n[-HKEY_CURRENT_USER]\n' | "$reg" import - 2>&1); then
    echo "deleting HKEY_CURRENT_USER must fail"; exit 1
fi
echo "$out" | grep -q -- '-:3: HKEY_CURRENT_USER is a predefined key: never deleted (nothing imported)'
fails "$reg" query 'HKCU\Software\Half'
"$reg" query 'HKCU\Software\Quillet Windows' >/dev/null
if out=$("$reg" import "$fixtures" 2>&1); then echo "a folder must not import"; exit 1; fi
echo "$out" | grep -q 'is a folder'

# Errors end their line.
if "$reg" query 'HKCU\Software\Missing' 2>"$dir/err"; then echo "a missing key must fail"; exit 1; fi
[ -s "$dir/err" ] && [ -z "$(tail -c1 "$dir/err")" ]

# Single values.
"$reg" set 'HKCU\Software\Tool' Status REG_SZ Complete
[ "$("$reg" query 'HKCU\Software\Tool' Status)" = '"Status"="Complete"' ]
"$reg" set 'HKCU\Software\Tool' Enable REG_SZ 594553 --hex
[ "$("$reg" query 'hkcu\software\tool' ENABLE)" = '"Enable"=hex(1):59,45,53' ]
"$reg" set 'HKCU\Software\Tool' Count REG_DWORD 0x41
"$reg" set 'HKCU\Software\Tool' Paths REG_MULTI_SZ 'a\0b'
[ "$("$reg" query 'HKCU\Software\Tool' Paths)" = '"Paths"=hex(7):61,00,62,00,00' ]
"$reg" set 'HKCU\Software\Tool\Sub' @ REG_BINARY 01,02
"$reg" query 'HKCU\Software\Tool' | grep -q '^"Count"=dword:00000041$'
"$reg" query 'HKCU\Software\Tool' | grep -q '^\[HKEY_CURRENT_USER\\Software\\Tool\\Sub\]$'
[ "$("$reg" query 'HKCU\Software\Tool\Sub' @)" = '@=hex:01,02' ]
"$reg" delete 'HKCU\Software\Tool' Count
fails "$reg" query 'HKCU\Software\Tool' Count
fails "$reg" delete 'HKCU\Software\Tool' Count
"$reg" delete 'HKCU\Software\Quillet Example'
fails "$reg" query 'HKCU\Software\Quillet Example'

# Bad input.
fails "$reg" set 'HKCU\Software\Tool' x REG_DWORD 0x100000000
fails "$reg" set 'HKCU\Software\Tool' x REG_WHAT 1
fails "$reg" set 'HKCU\Software\Tool' x REG_BINARY 0g
fails "$reg" delete 'HKCU'
long=$(printf 'k%.0s' $(seq 256))
if out=$("$reg" set "HKCU\\Software\\$long" x REG_DWORD 1 2>&1); then echo "long key name must fail"; exit 1; fi
echo "$out" | grep -q ERROR_INVALID_PARAMETER
if out=$(QUILLET_MACHINE= "$reg" query HKLM 2>&1); then echo "no machine must fail"; exit 1; fi
echo "$out" | grep -q QUILLET_MACHINE
echo "tool test passed"
