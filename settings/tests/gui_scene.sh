#!/usr/bin/env bash
# The settings program on screen: the real Settavo on a machine of its own,
# driven by answer files through its sheet, the set editor, the browser and
# both schedule editors, with a picture of every dialog shown
# (QUILLET_UI_SCREENSHOTS, or a folder of the build). Run on a display
# (win/ui/screen/tests/run_gui.sh); the test checks that each dialog was
# shown and its picture is not blank. A person looks at the pictures.
#
#   gui_scene.sh BUILD_DIR PICTURE_FOLDER
set -eu
build=$1
pictures=${QUILLET_UI_SCREENSHOTS:-$2}
machine_tool=$build/testbed/quillet-machine
sets_tool=$build/testbed/quillet-sets
work=$(mktemp -d "${TMPDIR:-/tmp}/settavo-scene-XXXXXX")
trap 'rm -rf "$work"' EXIT
export QUILLET_MACHINE=$work/pc
"$machine_tool" create "$QUILLET_MACHINE" --template xp >/dev/null
"$machine_tool" install-suite --status Success >/dev/null
"$machine_tool" clock virtual --at "2026-03-02 08:58:00" >/dev/null
mkdir -p "$QUILLET_MACHINE/volumes/C/Work/Letters"
printf 'a' >"$QUILLET_MACHINE/volumes/C/Work/notes.txt"
cat >"$work/sets.json" <<'SETS'
[{"SetName": "My Documents", "Enable": "YES", "Verify": "YES",
  "Unattended": "NO", "Shutdown": "NO", "Synchro": "NO", "Versions": "NO", "SystemBackup": "NO",
  "BackgroundBackup": "NO", "Schedule": {"ScheduleType": 2, "DayofWeek": 62, "Hour": 9, "Minute": 0},
  "Items": [{"PathName": "C:\\Documents and Settings\\alice\\My Documents\\*.*",
             "BackupPath": "E:\\My Backup\\"},
            {"PathName": "C:\\Work\\*.*", "BackupPath": "E:\\My Backup\\"}]},
 {"SetName": "Letters", "Enable": "NO", "Verify": "NO",
  "Unattended": "YES", "Shutdown": "NO", "Synchro": "NO", "Versions": "YES", "VersionNumber": 1,
  "SystemBackup": "NO", "BackgroundBackup": "NO", "Schedule": {"ScheduleType": 3, "DayofMonth": 15},
  "Items": [{"PathName": "C:\\Work\\Letters\\*.*", "BackupPath": "E:\\"}]}]
SETS
"$sets_tool" write "$work/sets.json"

settings() {
  QUILLET_UI=screen QUILLET_UI_ANSWER_MS=600000 QUILLET_UI_ANSWERS="$work/answers.txt" \
    QUILLET_UI_SCREENSHOTS="$pictures" QUILLET_UI_TRANSCRIPT="$work/transcript.txt" \
    "$machine_tool" start 'C:\Program Files\Varnlee\Quillet Maxiro\Settavo.exe' >/dev/null
  "$machine_tool" wait Settavo.exe --end 120
}

# The sheet, the editor of set 1 with its browser and simple schedule, then
# the page's own schedule of set 1.
cat >"$work/answers.txt" <<'ANSWERS'
0: menu 2636; menu 2662; click IDCANCEL
2513: click 2640; click 2662; click IDCANCEL
2505: double-click-row 2641 0; click IDCANCEL
2516: click 2665; click IDCANCEL
2516: click 2666; click IDCANCEL
ANSWERS
settings
# With the launcher always available, the full schedule editor.
"$build/win/registry/quillet-reg" set 'HKEY_CURRENT_USER\Software\Varnlee\Quillet Maxiro\1.0\Settings' \
  YRTAlwaysAvail REG_SZ YES >/dev/null
cat >"$work/answers.txt" <<'ANSWERS'
0: menu 2662; click IDCANCEL
2514: click 2663; click IDCANCEL
ANSWERS
settings
grep -E '^\[ui\] dialog [0-9]+ .*\((modal|modeless)\)' "$work/transcript.txt" | sed 's/^\[ui\] //'

# Each dialog's picture, made by this run and not blank (a blank one packs
# into a few hundred bytes).
missing=0
for id in 0 2513 2505 2516 2514; do
  picture=$(find "$pictures/dialogs" -name "*-$id-*.png" -newer "$work/sets.json" -size +4k 2>/dev/null | head -1)
  if [ -z "$picture" ]; then
    echo "no picture of dialog $id" >&2
    missing=1
  fi
done
exit $missing
