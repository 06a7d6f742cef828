#!/usr/bin/env bash
# scripts/demo headless against its golden output. What changes from run to
# run is normalised first: the machine's folder, dates and times, durations
# and rates. QUILLET_UPDATE_GOLDEN=1 writes the golden file instead (review
# the change before committing it).
set -euo pipefail
demo=$1
build=$2
golden=$3
dir=$(mktemp -d)
trap 'QUILLET_MACHINE=$dir/pc "$build/testbed/quillet-machine" logoff --wait 5 >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

status=0
HEADLESS=1 "$demo" --build "$build" --dir "$dir" >"$dir/out.txt" 2>"$dir/err.txt" || status=$?
normalise() {
  sed -E \
    -e "s|$dir|<DIR>|g" -e "s|$build|<BUILD>|g" \
    -e 's#(Sun|Mon|Tues|Wednes|Thurs|Fri|Satur)day, [A-Z][a-z]+ [0-9]{1,2}, [0-9]{4}#<DATE>#g' \
    -e 's#[0-9]{1,4}[-/.][0-9]{1,2}[-/.][0-9]{2,4}#<DATE>#g' \
    -e 's#[0-9]{2} : [0-9]{2} : [0-9]{2}#<DURATION>#g' \
    -e 's#[0-9][0-9,.]* (bytes|KB|MB|GB) a (second|minute)#<RATE>#g' \
    -e 's#[0-9]{1,2}:[0-9]{2}(:[0-9]{2})?( ?[AaPp][Mm])?#<TIME>#g' \
    -e 's#[0-9]+([.,][0-9]+)? ?(MB|KB|kB|bytes)/s(ec)?#<RATE>#g' \
    -e 's#(process )[0-9]+#\1<PID>#g' \
    "$1"
}
normalise "$dir/out.txt" >"$dir/normalised.txt"
if [ "${QUILLET_UPDATE_GOLDEN:-}" = 1 ]; then
  cp "$dir/normalised.txt" "$golden"
  echo "wrote $golden"
fi
if [ $status -ne 0 ]; then
  echo "the demo failed ($status):"; cat "$dir/err.txt"; cat "$dir/out.txt"; exit 1
fi
diff -u "$golden" "$dir/normalised.txt"
