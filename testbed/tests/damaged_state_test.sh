#!/usr/bin/env bash
# Damaged machine state: each state file x each damage x a tool and a suite
# program. Each run ends (a hang fails the test through its timeout) with its
# exit status and its one line ruled: a damaged file is made anew and said so;
# a folder or a read-only file in its place stops the program, naming it and
# what to do.
set -euo pipefail
tool=$1
bakova=$2
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir" 2>/dev/null; rm -rf "$dir"' EXIT
export QUILLET_UI_ANSWER_MS=100 QUILLET_UI_TRANSCRIPT=off
unset QUILLET_UI_ANSWERS

"$tool" create "$dir/pc" --template xp > /dev/null
export QUILLET_MACHINE=$dir/pc
state=$dir/pc/state
"$tool" install-suite > /dev/null
"$tool" disks > /dev/null
cp -a "$state" "$dir/pristine"
program='C:\Program Files\Varnlee\Quillet Maxiro\Bakova.exe'
failures=0

fail() {
  echo "FAIL $1: $2"
  failures=$((failures + 1))
}

damage() {  # file how
  local f=$state/$1
  case $2 in
    truncated) truncate -s 7 "$f" ;;
    garbage) head -c "$(stat -c %s "$f")" /dev/urandom > "$f.g" && mv "$f.g" "$f" ;;
    lock-garbage) head -c 40 /dev/urandom | dd of="$f" bs=1 seek=56 conv=notrunc 2> /dev/null ;;  # its mutex
    folder) rm -f "$f" && mkdir "$f" ;;
    read-only) chmod 444 "$f" ;;
    missing) rm -f "$f" ;;
  esac
}

# run NAME EXPECTED-STATUS EXPECTED-STDERR-REGEX COMMAND...
run() {
  local name=$1 status=$2 want=$3
  shift 3
  local got=0
  timeout 10 "$@" > "$dir/out" 2> "$dir/err" || got=$?
  if [ "$got" = 124 ]; then fail "$name" "did not end within 10 s"; return; fi
  [ "$got" = "$status" ] || fail "$name" "exit $got, not $status: $(head -3 "$dir/err")"
  if [ -z "$want" ]; then
    if grep -q '^quillet' "$dir/err"; then fail "$name" "said: $(head -1 "$dir/err")"; fi
  else
    grep -Eq "$want" "$dir/err" || fail "$name" "no line /$want/ in: $(head -3 "$dir/err")"
  fi
  if grep -Eq 'terminate called|Aborted|runtime error' "$dir/err"; then fail "$name" "aborted: $(head -2 "$dir/err")"; fi
}

remade='damaged \(.*\); made anew'
for file in hardware.state:lock hardware.state hardware.key letters clock; do
  name=${file%:lock}
  hows="truncated garbage folder read-only missing"
  [ "$file" = hardware.state:lock ] && hows=lock-garbage
  for how in $hows; do
    for who in tool program; do
      rm -rf "$state" && cp -a "$dir/pristine" "$state"
      damage "$name" "$how"
      case $how in
        folder) line="$state/$name: a folder where the machine keeps a file; remove it" ;;
        read-only) line="$state/$name: read-only; make it writable \(chmod u\+w\) or remove it" ;;
        missing) line= ;;
        *) line="quillet: $state/$name: $remade" ;;
      esac
      [ "$name" = letters ] && [ -n "$line" ] && [ -z "${line##*made anew}" ] && line="quillet: $state/letters: damaged \(.*\); the profile's letters hold"
      # A new key makes the passwords' digests worthless: the hardware state follows it.
      [ "$file:$how" = hardware.key:missing ] && line="quillet: $state/hardware.state: damaged \(made with another hardware.key\)"
      case $how:$who in
        folder:tool | read-only:tool) run "$name $how $who" 2 "^quillet-machine: $line" "$tool" press backup --wait 0 ;;
        folder:program | read-only:program)
          run "$name $how $who" 3 "^Bakova: the machine cannot be opened: $line" \
            env QUILLET_MODULE_PATH="$program" "$bakova" ;;
        *:tool)
          run "$name $how $who" 0 "$line" "$tool" press backup --wait 0
          # What was made anew serves: every drive letter, C: included, and the button.
          run "$name $how $who, after" 0 "" "$tool" tree 'C:\Documents and Settings'
          run "$name $how $who, disks" 0 "" "$tool" disks
          grep -q 'button latch 1' "$dir/out" || fail "$name $how $who" "the press was lost: $(cat "$dir/out")"
          ;;
        *:program)
          run "$name $how $who" 0 "$line" env QUILLET_MODULE_PATH="$program" "$bakova"
          ;;
      esac
    done
  done
done

# Outside a machine, a suite program says what is missing and how to start it.
run "no machine" 3 '^Bakova: no machine \(QUILLET_MACHINE is not set: it names the machine folder\); start the program on one: QUILLET_MACHINE=<machine folder> quillet-machine start' \
  env -u QUILLET_MACHINE "$bakova"
run "wrong machine" 3 "^Bakova: the machine cannot be opened: $dir/nowhere: no such machine folder" \
  env QUILLET_MACHINE="$dir/nowhere" "$bakova"
run "started directly" 3 "^Bakova: started from .*Bakova, outside the machine, where it finds none of the suite's files; start it on the machine: quillet-machine start" \
  "$bakova"

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
echo "all ended as ruled"
