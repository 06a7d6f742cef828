#!/usr/bin/env bash
# scripts/demo headless on the machine's virtual clock against its golden
# output, whole: the log, the transcript and every time in them are the same
# from run to run. Only the two folders of this run are normalised: the
# machine's (<DIR>) and the build's (<BUILD>). QUILLET_UPDATE_GOLDEN=1 writes
# the golden file instead (review the change before committing it).
set -euo pipefail
demo=$1
build=$2
golden=$3
dir=$(mktemp -d)
trap 'QUILLET_MACHINE=$dir/pc "$build/testbed/quillet-machine" logoff --wait 5 >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

status=0
HEADLESS=1 "$demo" --build "$build" --dir "$dir" --at "2026-03-02 09:00:00" >"$dir/out.txt" 2>"$dir/err.txt" ||
  status=$?
sed -e "s|$dir|<DIR>|g" -e "s|$build|<BUILD>|g" "$dir/out.txt" >"$dir/normalised.txt"
if [ "${QUILLET_UPDATE_GOLDEN:-}" = 1 ]; then
  cp "$dir/normalised.txt" "$golden"
  echo "wrote $golden"
fi
if [ $status -ne 0 ]; then
  echo "the demo failed ($status):"; cat "$dir/err.txt"; cat "$dir/out.txt"; exit 1
fi
diff -u "$golden" "$dir/normalised.txt"

letter="Documents and Settings/alice/My Documents/Letters/2004/June.txt"
printf 'P.S. the second run\r\n' >>"$dir/pc/volumes/C/$letter"
sed -n '/^==== Go on$/,$p' "$dir/out.txt" | tail -n +2 >"$dir/go-on.sh"
if ! bash -e "$dir/go-on.sh" >"$dir/go-on.txt" 2>&1; then
  echo "the printed go-on commands failed:"; cat "$dir/go-on.sh" "$dir/go-on.txt"; exit 1
fi
grep -qE "^press backup: (taken|Bakova.exe started)$" "$dir/go-on.txt"
# The tree the lines print, before their logoff, shows the letter as changed.
grep -qxF "            June.txt  $(stat -c %s "$dir/pc/volumes/C/$letter")" "$dir/go-on.txt" ||
  { echo "the printed tree is not the second run's:"; cat "$dir/go-on.txt"; exit 1; }
cmp "$dir/pc/volumes/C/$letter" "$dir/pc/volumes/E/My Backup/$letter" ||
  { echo "the second run did not copy the changed letter:"; cat "$dir/go-on.txt"; exit 1; }
