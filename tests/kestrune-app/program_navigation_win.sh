#!/usr/bin/env bash
# The Windows program under Wine on a virtual display, with Wine's audio
# drivers switched off:
#   program_navigation_win.sh WINE_RUN PREFIX HELPER PROGRAM
# A dropped folder loads nothing (no extension matches a filter) and shows
# no error; the file dialog takes several files: a game's two containers
# picked together load its 44 assets; PageDown scrolls the list by
# 15 rows (the rows that fit) and PageUp back; the docked preview pops out
# into its own window, "Kestrune | Asset Preview", which shows the image and
# closes alone; a sound, found with the search, previews as "(Unsupported)"
# (no output device); a dropped broken container shows the error box, a
# second one a second box while the first is open, the window drawing on,
# and OK closes each. Closing the window during Export All ends the
# program once the images being written are whole, with no temporary file
# left beside them, nor after a new export into the same folder. Alt+F4
# ends the program with exit status 0 and no crash report.
. "$(dirname "$0")/window_user_win.sh"

export KESTRUNE_WINE_DLLOVERRIDES=winealsa.drv,winepulse.drv,wineoss.drv=d

game=$(helper game "$(windows_path "$work/wolf")" 40 | tr -d '\r')
[ -f "$work/wolf/base/chunk1.index" ] || failed "the helper wrote no game: $game"

start_program "kestrune"
status_at="580 60 400 30"
wait_text $status_at "0 assets loaded" || failed "the main window does not show \"0 assets loaded\": $read_text"

# A folder dropped: nothing loads, no message box.
helper drop "Kestrune v0.1.0" "$(windows_path "$work/wolf")" >/dev/null || failed "the drop failed"
sleep 3
xwininfo -root -tree | grep -F '"Kestrune":' && failed "a message box after a dropped folder"
wait_text $status_at "0 assets loaded" 5 || failed "after a dropped folder: $read_text"

# Both containers of the game picked at once in the file dialog.
click 48 598
type_into_dialog "Kestrune | Select game files to load" "\"$game\" \"${game%chunk1.index}chunk2.index\""
wait_text $status_at "44 assets loaded" || failed "after picking both containers: $read_text"

# The name in the top row (grey, inverted, tripled for the reader, which
# reads the underscore as a blank).
top_row() {
  shot
  convert "$work/main.png" -crop 160x24+10+129 +repage -colorspace gray -negate -scale 300% "$work/part.png"
  OMP_THREAD_LIMIT=1 timeout 20 tesseract "$work/part.png" - --psm 7 2>/dev/null | sed -e 's/[[:space:]]*$//'
}
wait_top_row() {
  local deadline=$(($(date +%s) + 20)) row
  while :; do
    row=$(top_row)
    [ "$row" = "$1" ] && return 0
    [ "$(date +%s)" -lt "$deadline" ] || failed "the top row reads \"$row\", not \"$1\""
    sleep 0.3
  done
}
click 100 140
xdotool mousemove $((main_x + 600)) $((main_y + 24))  # off the rows
keys Next
wait_top_row "material 14"
keys Prior
wait_top_row "textures/quadrants"
echo "paging: by 15 rows and back"

# The docked preview pops out into its own window.
open_preview
wait_text 496 130 300 25 "Name : quadrants" || failed "the docked preview: $read_text"
click 925 111
title="Kestrune | Asset Preview"
preview=$(find_window "$title")
[ -n "$preview" ] || failed "no window titled \"$title\""
xwininfo -id "$preview" | grep -q "Width: 980" || failed "the preview window is not 980 pixels wide"
read -r preview_x preview_y < <(xwininfo -id "$preview" | sed -n 's/.*Absolute upper-left \([XY]\): *//p' | tr '\n' ' ')
colour_at() {
  timeout 10 import -silent -window root -crop "1x1+$((preview_x + $1))+$((preview_y + $2))" +repage -depth 8 txt:- |
    tail -n 1 | sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p'
}
for _ in $(seq 50); do
  [ "$(colour_at 473 281)" = "255,0,0" ] && break
  sleep 0.3
done
for point in "473 281 255,0,0" "505 281 0,255,0" "473 313 0,0,255" "505 313 255,255,255"; do
  read -r x y colour <<<"$point"
  [ "$(colour_at $x $y)" = "$colour" ] || failed "the preview window at ($x, $y) is $(colour_at $x $y), not $colour"
done
chord alt F4 "$preview"
for _ in $(seq 50); do
  [ -z "$(xwininfo -root -tree | grep -F "\"$title\":")" ] && break
  sleep 0.2
done
[ -z "$(xwininfo -root -tree | grep -F "\"$title\":")" ] || failed "the preview window stayed open"
kill -0 $pid 2>/dev/null || failed "the program ended with its preview window"
echo "preview window: the image, closed alone"

# The sound without an output device.
chord ctrl f
sleep 0.3
xdotool type --delay 50 "hello"
wait_text $status_at "Showing 1 assets out of 44 loaded" || failed "the search: $read_text"
click 100 140
open_preview
wait_text 780 519 196 24 "(Unsupported)" || failed "the sound preview without a device: $read_text"
[ "$(read_at 494 519 300 24)" = "Name: hello_en" ] || failed "the sound preview's name: $(read_at 494 519 300 24)"
echo "sound without a device: (Unsupported)"

# A load that fails shows the error box: the system's, titled "Kestrune",
# owned by the main window (though shown from a thread of its own), with the
# warning icon, the load's error and one button, OK (the helper reads the
# box's controls; tesseract reads it on the screen). A second failure while
# it is open shows a second box over it; meanwhile the main window goes on
# drawing (the game's containers dropped then load and it shows them). A
# click at the centre of OK closes each box, one after the other, and the
# program goes on.
boxes() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | grep -F '"Kestrune":' | awk '{print $1}'); do
    [ "$(map_state "$id")" = IsViewable ] && echo "$id"
  done
}
# wait_boxes N: up to 20 s for N boxes on the screen.
wait_boxes() {
  for _ in $(seq 100); do
    [ "$(boxes | grep -c .)" -eq "$1" ] && return 0
    sleep 0.2
  done
  return 1
}
# press_ok: a click at the centre of the top box's OK button.
press_ok() {
  local x y
  read -r x y < <(helper box "Kestrune" | tr -d '\r' | sed -n 's/^button: OK //p')
  [ -n "$x" ] || failed "no OK button in the box"
  xdotool mousemove "$x" "$y"
  sleep 0.3
  xdotool click 1
}
mkdir -p "$work/broken/base"
printf 'not a container' >"$work/broken/base/broken.resources"
broken=$(windows_path "$work/broken/base/broken.resources")
helper drop "Kestrune v0.1.0" "$broken" >/dev/null || failed "the drop of a broken container failed"
wait_boxes 1 || failed "no error box after a load that failed"
described=$(helper box "Kestrune" | tr -d '\r' | sed 's/^\(button: [^ ]*\) .*/\1/' | sort)
[ "$described" = "$(printf '%s\n' "button: OK" icon "owner: Kestrune v0.1.0" "text: Failed to load resource file!")" ] ||
  failed "the error box: $described"
box_at=$(xwininfo -id "$(boxes)" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
  /^ *Width/ { w = $NF } /^ *Height/ { h = $NF } END { print w "x" h "+" x "+" y }')
timeout 10 import -silent -window root -crop "$box_at" +repage "$work/box.png"
# Tripled for the reader and smoothed: the dotted focus frame around OK
# hides the word.
convert "$work/box.png" -scale 300% -statistic median 5x5 "$work/box3.png"
box_text=$(OMP_THREAD_LIMIT=1 timeout 20 tesseract "$work/box3.png" - --psm 11 2>/dev/null | tr -s '\n' ' ')
case $box_text in
  *"Failed to load resource file!"*) ;;
  *) failed "the error box reads \"$box_text\"" ;;
esac
# The icon is the warning one: Wine draws it as an orange triangle (the
# error icon is red, information and question blue).
orange=$(convert "$work/box.png" -depth 8 txt:- |
  awk -F '[(),]' 'NR > 1 && $3 > 200 && $4 > 80 && $4 < 200 && $5 < 80 { n++ } END { print n + 0 }')
[ "$orange" -ge 100 ] || failed "the error box shows no warning icon ($orange orange pixels)"
echo "error box: \"Kestrune\", owned by the main window, the warning icon; reads $box_text"
helper drop "Kestrune v0.1.0" "$broken" >/dev/null || failed "the second drop of a broken container failed"
wait_boxes 2 || failed "no second error box after a second load that failed: $(boxes | grep -c .) boxes"
helper drop "Kestrune v0.1.0" "$game" "${game%chunk1.index}chunk2.index" >/dev/null || failed "the drop of the game failed"
wait_text $status_at "Showing 1 assets out of 44 loaded" ||
  failed "the main window beside two error boxes: $read_text"
press_ok
wait_boxes 1 || failed "OK did not close the box: $(boxes | grep -c .) boxes"
press_ok
wait_boxes 0 || failed "OK did not close the second box"
kill -0 $pid 2>/dev/null || failed "the program ended with its error boxes"
wait_text $status_at "Showing 1 assets out of 44 loaded" || failed "after the error boxes: $read_text"
echo "two error boxes at once, each closed by OK; the window drew on"

# Closing the window during Export All (of 4000 small images, which take
# seconds), as soon as a file is being written under its temporary name
# (Windows writes each file under one, renamed when complete; the helper
# watches the folder and closes the window as its close button does),
# cancels the export, and the program ends once the images being written
# are whole, leaving no temporary file; a new export into the same folder
# leaves none either. (The program's manifest declares it aware of long
# paths, beside its DPI awareness.)
grep -qaF '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
  "$program" || failed "the program's manifest declares no long-path awareness"
chord ctrl f
xdotool key BackSpace
many=$(helper images "$(windows_path "$work/many")" 4000 | tr -d '\r')
helper drop "Kestrune v0.1.0" "$many" >/dev/null || failed "the drop of the images failed"
wait_text $status_at "4000 assets loaded" || failed "after the drop of the images: $read_text"
exported=$work/kestrune/exported_files
helper close-while-writing "Kestrune v0.1.0" "$(windows_path "$exported/images/textures")" >"$work/closing" &
closer=$!
# (Wine hands the helper's output over when it ends: the helper is given a
# moment to start, then watches for as long as the export takes.)
sleep 1
click 281 598
wait $closer || failed "the window was not closed during the export: $(cat "$work/closing")"
check_clean_exit "$pid" "$config"
pid=""
written=$(find "$exported" -name '*.png' | wc -l)
left=$(find "$exported" -name '.kestrune-*')
[ -z "$left" ] || failed "closing during the export left: $left"
if [ "$written" -eq 0 ] || [ "$written" -ge 4000 ]; then
  failed "the window closed with $written of 4000 images written"
fi
grep -F "export cancelled at exit" "$work/out" && failed "the export's running assets did not finish"
start_program kestrune
helper drop "Kestrune v0.1.0" "$game" >/dev/null || failed "the drop of the game failed"
wait_text $status_at "4 assets loaded" || failed "after the drop of the game: $read_text"
click 100 140
keys e
wait_text 470 128 150 26 "Exported" || failed "the new export's row: $read_text"
[ -f "$exported/images/textures/quadrants.png" ] || failed "no image from the new export"
left=$(find "$exported" -name '.kestrune-*')
[ -z "$left" ] || failed "the new export left: $left"
echo "$(tr -d '\r' <"$work/closing" | tail -n 1): $written of 4000 images written, no temporary left"

close_program
exit 0
