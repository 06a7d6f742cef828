#!/usr/bin/env bash
# Writes index.html in a folder of screenshots: the gui tests' named scenes,
# then every dialog shown (dialogs/).
#
#   screenshots_index.sh build/screenshots
set -eu
folder=$1
cd "$folder"
{
  echo '<!doctype html><meta charset="utf-8"><title>Quillet on screen</title>'
  echo '<style>body{font-family:sans-serif;background:#eee}figure{display:inline-block;margin:12px;vertical-align:top}'
  echo 'img{border:1px solid #888;max-width:1024px}figcaption{font-weight:bold}</style>'
  echo '<h1>Scenes of the gui tests</h1>'
  for png in *.png; do
    [ -e "$png" ] || continue
    echo "<figure><img src=\"$png\"><figcaption>${png%.png}</figcaption></figure>"
  done
  if [ -d dialogs ]; then
    echo '<h1>Every dialog shown</h1>'
    for png in dialogs/*.png; do
      [ -e "$png" ] || continue
      name=$(basename "$png" .png)
      echo "<figure><img src=\"$png\"><figcaption>$name</figcaption></figure>"
    done
  fi
} > index.html
echo "screenshots: $(pwd)/index.html"
