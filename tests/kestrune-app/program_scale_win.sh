#!/usr/bin/env bash
# The Windows program under Wine at two display scales, 100 % and 150 % (the
# prefix's display resolution, LogPixels, set to 96 and then 144 DPI):
#   program_scale_win.sh WINE_RUN PREFIX HELPER PROGRAM
# (a prefix of its own: the test changes its display resolution). At each
# scale the main window measures 980x625 logical pixels times the scale (at
# 144 DPI 1470x938 pixels, the splash 1298x855); tesseract reads the same
# texts in the same places of the main page; clicks at the centres of the
# buttons as drawn press them, each made at once as the pointer comes from
# outside the window ("Settings" and again back to the main page, "About"
# and again back, "Load File"; the settings page's and the About page's
# texts, the main page again, the file dialog), as does a click into the
# search box (the letters typed into it). A game whose first asset has a
# name of 270 characters, loaded through that dialog, keeps the name inside
# its cell: right of the Name column its row is drawn as the third row,
# whose name is short, and the cell ends with the ellipsis. The letters at 144 DPI are 1.5
# times as tall as at 96 (within a pixel), and as sharp: their edges hold no
# more intermediate grey than at 96 (text_edges.py; a picture of 96's
# letters stretched to 150 %, as Windows stretches a program unaware of
# the scale, would hold one more pixel of it).
main_size=980x625
splash_size=865x570
. "$(dirname "$0")/window_user_win.sh"
python=/usr/bin/python3  # Debian's, with python3-pil

# The parts of the main page that hold a text (logical pixels) and that text.
texts=(
  "20 12 64 24|Donate"
  "330 8 170 32|KESTRUNE"
  "828 12 50 24|About"
  "890 12 66 24|Settings"
  "10 61 160 24|Search for assets..."
  "850 60 125 26|0 assets loaded"
  "10 100 60 22|Name"
  "364 100 50 22|Type"
  "482 100 60 22|Status"
  "636 100 40 22|Info"
  "298 338 384 24|Load a supported game file to view and export assets."
  "12 586 74 24|Load File"
)

# px N: N logical pixels in the window's pixels at the current DPI.
px() { echo $((($1 * dpi + 48) / 96)); }
# part X Y W H: the part in the window's pixels.
part() { echo "$(px "$1") $(px "$2") $(px "$3") $(px "$4")"; }
# read_part X Y W H: the text in that part (logical pixels) of the last shot.
read_part() { read_at $(part "$@"); }
# wait_part X Y W H EXPECTED: new shots until that part reads EXPECTED (40 s).
wait_part() { wait_text $(part "$1" "$2" "$3" "$4") "$5"; }
# press X Y: a click at that point (logical pixels), then the pointer away.
press() {
  click "$(px "$1")" "$(px "$2")"
  sleep 0.3
  xdotool mousemove $((main_x + $(px 600))) $((main_y + $(px 450)))
}
# press_from_outside X Y: the pointer outside the window (left of it) long
# enough for the window to see it leave, then moved onto that point and
# pressed at once; it stays there. A second press so on the same button
# (the one that goes back) is the hard case: the pointer comes back to the
# very point where it left, and Wine, which saw it last there, sends the
# window no move message before the press.
press_from_outside() {
  xdotool mousemove $((main_x - 100)) $((main_y + 100))
  sleep 1
  xdotool mousemove $((main_x + $(px "$1"))) $((main_y + $(px "$2"))) click 1
  sleep 0.3
}
# grey_max X Y W H: the brightest grey level (0-255) in that part (logical
# pixels) of the last shot.
grey_max() {
  convert "$work/main.png" -crop "$(px "$3")x$(px "$4")+$(px "$1")+$(px "$2")" +repage -colorspace gray \
    -format '%[fx:round(255 * maxima)]' info:
}

# set_dpi DPI: the display resolution of the prefix, which Wine reads when a
# program starts (the user's setting, and the machine's that it overrides).
set_dpi() {
  local key
  for key in 'HKCU\Control Panel\Desktop' 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
    serve
    KESTRUNE_WINE_BESIDE=1 timeout 60 "$wine_run" "$prefix" reg add "$key" /v LogPixels /t REG_DWORD /d "$1" /f \
      >/dev/null || failed "the display resolution $1 could not be set ($key)"
  done
}

# use_at DPI: starts the program at that resolution, reads the main page,
# measures its letters (shots/measures-DPI.txt), uses its buttons and
# closes it.
use_at() {
  dpi=$1
  main_size=$(px 980)x$(px 625)
  splash_size=$(px 865)x$(px 570)
  rm -f "$work/served"  # the last program's run ended the Wine server
  set_dpi "$dpi"
  if [ ! -f "$work/long/base/chunk1.index" ]; then
    game=$(helper long-name-game "$(windows_path "$work/long")" | tr -d '\r')
    [ -f "$work/long/base/chunk1.index" ] || failed "the helper wrote no game: $game"
  fi
  start_program "kestrune-$dpi"
  echo "$dpi DPI: main window $main_size"
  wait_part 850 60 125 26 "0 assets loaded" || failed "$dpi DPI: the main page does not show: $read_text"
  shot "$work/main-$dpi.png"
  local entry parts=()
  for entry in "${texts[@]}"; do
    read_text=$(read_at $(part ${entry%%|*}))
    [ "$read_text" = "${entry#*|}" ] || failed "$dpi DPI: at ${entry%%|*} \"$read_text\", not \"${entry#*|}\""
    parts+=($(part ${entry%%|*}))
  done
  "$python" "$here/text_edges.py" "$work/main-$dpi.png" "${parts[@]}" >"$work/measures-$dpi.txt" ||
    failed "$dpi DPI: the letters could not be measured"

  local hint="Load a supported game file to view and export assets."
  press_from_outside 924 24
  wait_part 282 75 200 30 "General Settings" || failed "$dpi DPI: \"Settings\" pressed: $read_text"
  press_from_outside 924 24
  wait_part 298 338 384 24 "$hint" || failed "$dpi DPI: \"Settings\" pressed again: $read_text"
  press_from_outside 853 24
  wait_part 150 250 680 28 "Thank you for using my tools, built for the community of artists and modders." ||
    failed "$dpi DPI: \"About\" pressed: $read_text"
  press_from_outside 853 24
  wait_part 298 338 384 24 "$hint" || failed "$dpi DPI: \"About\" pressed again: $read_text"

  # The game of the long name, through "Load File".
  press_from_outside 49 598
  type_into_dialog "Kestrune | Select game files to load" "$game"
  wait_part 850 60 125 26 "3 assets loaded" || failed "$dpi DPI: the game of the long name: $read_text"
  # Rows 0 and 2 (both even: one colour) right of the Name column, from the
  # gap before Type to the scrollbar, in bands of 20 pixels at their middles
  # (rows of 28 from y 126).
  local row
  for row in 0 2; do
    convert "$work/main.png" -crop "$(px 590)x$(px 20)+$(px 362)+$(px $((130 + 28 * row)))" +repage "$work/row$row.png"
  done
  local differ
  differ=$(compare -metric AE -fuzz 8% "$work/row0.png" "$work/row2.png" null: 2>&1 || true)
  [ "$differ" = 0 ] || failed "$dpi DPI: the long name reaches past its cell ($differ pixels differ from row 2)"
  [ "$(grey_max 338 130 24 20)" -ge 150 ] || failed "$dpi DPI: the long name's cell does not end with the ellipsis"
  echo "$dpi DPI: the long name stays in its cell"

  press 183 73
  xdotool type --delay 100 "hello"
  press 490 450  # the focus leaves the box, and its caret with it
  wait_part 10 61 160 24 "hello" || failed "$dpi DPI: typed into the search box: $read_text"
  echo "$dpi DPI: the texts read, the buttons pressed from outside, the search box pressed"
  close_program
}

use_at 96
use_at 144

# The letters: 1.5 times as tall (within a pixel), and as sharp.
for entry in "${texts[@]}"; do echo "${entry#*|}"; done >"$work/texts.txt"
paste "$work/measures-96.txt" "$work/measures-144.txt" | awk -v texts="$work/texts.txt" '
  $1 == "height" {
    getline text <texts
    if ($4 * 2 - $2 * 3 > 2 || $4 * 2 - $2 * 3 < -2) {
      print "\"" text "\": letters " $2 " pixels tall at 96 DPI, " $4 " at 144"; bad = 1
    }
  }
  $1 == "edges" {
    print "intermediate grey across an edge: " $2 " pixels at 96 DPI (" $3 " edges), " $5 " at 144 (" $6 ")"
    if ($5 > $2 + 0.3) { print "the letters at 144 DPI are blurred"; bad = 1 }
  }
  END { exit bad }' || failed "the letters at 144 DPI are not those of 96 DPI drawn 1.5 times as large"
# The measure sees a stretched picture: 96's letters scaled by 1.5 as
# Windows would (bilinear).
convert "$work/main-96.png" -filter Triangle -resize 150% "$work/stretched.png"
stretched=()
for entry in "${texts[@]}"; do stretched+=($(part ${entry%%|*})); done
at96=$(sed -n 's/^edges \([^ ]*\).*/\1/p' "$work/measures-96.txt")
at_stretched=$("$python" "$here/text_edges.py" "$work/stretched.png" "${stretched[@]}" | sed -n 's/^edges \([^ ]*\).*/\1/p')
echo "intermediate grey across an edge of 96's letters stretched: $at_stretched pixels"
awk -v a="$at96" -v b="$at_stretched" 'BEGIN { exit !(b > a + 0.3) }' ||
  failed "the measure does not tell stretched letters from sharp ones"
exit 0
