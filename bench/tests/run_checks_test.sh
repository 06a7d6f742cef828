#!/usr/bin/env bash
# bench/run checks every run of every tool: a tool that fails, or that ends
# well but leaves no copy of its source, ends the script with an error and
# no figure. The tools are stand-ins on PATH, for the first copies only.
set -euo pipefail
run=$1
engine_run=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/bin"

# name|stand-in script|what the error must say
cases=(
  'cp|echo "cp: error writing: No space left on device" >&2; exit 1|cp -a '"$dir"'/work/c/Small '"$dir"'/work/tools/cp/Small ended with exit status 1: cp: error writing: No space left on device'
  'rsync|exit 0|rsync -a of Small: '"$dir"'/work/tools/rs/Small is not a copy of '"$dir"'/work/c/Small'
)
for c in "${cases[@]}"; do
  IFS='|' read -r name script want <<<"$c"
  rm -f "$dir/bin/"*
  printf '#!/bin/sh\n%s\n' "$script" >"$dir/bin/$name"
  chmod +x "$dir/bin/$name"
  status=0
  PATH="$dir/bin:$PATH" "$run" --tiny --only first --work "$dir/work" --engine-run "$engine_run" \
    >"$dir/out" 2>"$dir/err" || status=$?
  [ "$status" != 0 ] || { echo "a failed $name ended the script well:"; cat "$dir/out"; exit 1; }
  grep -qF "bench/run: FAILED: $want" "$dir/err" || { echo "for $name expected: $want"; cat "$dir/err"; exit 1; }
  if grep -q '^| first' "$dir/out"; then echo "a figure after a failed $name:"; cat "$dir/out"; exit 1; fi
done
echo ok
