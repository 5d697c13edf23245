#!/usr/bin/env bash
# The Windows program under Wine on a virtual display, used as a person uses
# it (xdotool clicks and keys, tesseract reads, pixels of the screen):
#   program_use_win.sh WINE_RUN PREFIX HELPER PROGRAM
# The program runs from a folder with a name outside ASCII; its main window
# bears the program's icon. "Load File"
# opens the system's file dialog (Wine's), titled "Kestrune | Select game
# files to load" with the two game filters; the typed path of the test game
# loads its four assets. Selected rows preview: the image's four coloured
# quadrants are on the screen, the model's counts (the viewport draws
# through Wine's Vulkan), the empty material, the sound (over Wine's ALSA
# driver on ALSA's null device) with its channels and rate; the row menu
# (the system's popup, keys pick its entries) previews raw bytes as text and
# as hex, and copies a cell; Ctrl+C copies the selected names to the system
# clipboard; Ctrl+F focuses the search; "e" exports the selection beside
# the program. A game in a folder named in CJK, with accents and a
# character outside the BMP, its two containers dropped on the window
# together, loads. Alt+F4 ends the
# program with exit status 0 and no crash report.
. "$(dirname "$0")/window_user_win.sh"

# Sound output through ALSA's null device, as the audio output tests.
export ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$here/../platform/audio_out_null.conf
export KESTRUNE_WINE_DLLOVERRIDES=winepulse.drv,wineoss.drv=d

other="$work/ゲーム Café 𝄞"
game=$(helper game "$(windows_path "$work/games/wolf")" | tr -d '\r')
other_game=$(helper game "$(windows_path "$other/wolf")" 1 | tr -d '\r')
[ -f "$work/games/wolf/base/chunk1.index" ] && [ -f "$other/wolf/base/chunk1.index" ] ||
  failed "the helper wrote no games: $game $other_game"

start_program "Kestrune プログラム"
status_at="580 60 400 30"
wait_text $status_at "0 assets loaded" || failed "the main window does not show \"0 assets loaded\": $read_text"

# The window's icon is the program's own: the executable's icon, as Wine's
# X11 driver hands it on (_NET_WM_ICON, ARGB: its frame in the accent colour
# 0xFF279BD4 = 4280785876, where Wine's default icon has none).
icons=$(helper icon "Kestrune v0.1.0" | tr -d '\r')
[ "$icons" = "executable icon: present" ] || failed "the program's icon: $icons"
xprop -id "$main" -notype 32c _NET_WM_ICON | tr ',' '\n' | grep -qx ' *4280785876' ||
  failed "the main window's icon is not the program's: $(xprop -id "$main" _NET_WM_ICON | head -n 3)"

# The theme: the window's background.
shot
[ "$(pixel 600 598)" = "17,17,17" ] || failed "the window's background is $(pixel 600 598), not #111111"

# "Load File": the system's dialog, its filters, the typed path.
click 48 598
title="Kestrune | Select game files to load"
dialog=$(find_window "$title")
[ -n "$dialog" ] || failed "no dialog titled \"$title\""
filters=$(helper choices "$title" | tr -d '\r')
expected_filters="Wolfenstein (WNO/WOB) Resource Files (*.index)
Wolfenstein (WNC/WYB) Resource files (*.resources, *.pack)"
[ "$filters" = "$expected_filters" ] || failed "the dialog's filters: $filters"
xdotool windowfocus "$dialog"
sleep 1
xdotool type --delay 20 "$game"
sleep 0.3
xdotool key Return
wait_text $status_at "4 assets loaded" || failed "loading through the dialog: $read_text"
[ "$(read_at 8 128 340 26)" = "textures/quadrants" ] || failed "first row: $(read_at 8 128 340 26)"
echo "loaded through the dialog: $game"

# A selected row and the docked preview ("p"): the image's quadrants.
click 100 140
open_preview
# The information box of the viewport: line N (blanks left out), or the
# number of its value (Courier's digits read alone, as digits).
info_line() { read_at 496 $((130 + 25 * $1)) 300 25 | tr -d ' '; }
info_number() {
  convert "$work/main.png" -crop "80x25+594+$((130 + 25 * $1))" +repage -colorspace gray -negate -scale 200% \
    "$work/part.png"
  OMP_THREAD_LIMIT=1 timeout 20 tesseract "$work/part.png" - --psm 7 -c tessedit_char_whitelist=0123456789 2>/dev/null |
    tr -d ' \n'
}
# wait_info N TEXT [NUMBER]: takes new shots until line N reads TEXT (or,
# given NUMBER, its value reads NUMBER), for at most 40 s.
wait_info() {
  local deadline=$(($(date +%s) + 40)) line
  while :; do
    shot
    if [ $# -ge 3 ]; then line="$2$(info_number "$1")"; else line=$(info_line "$1"); fi
    [ "$line" = "$2${3:-}" ] && return 0
    [ "$(date +%s)" -lt "$deadline" ] || failed "preview line $1 is \"$line\", not \"$2${3:-}\""
    sleep 0.3
  done
}
wait_info 0 "Name:quadrants"
wait_info 1 "Width:" 64
for point in "715 318 255,0,0" "748 318 0,255,0" "715 350 0,0,255" "748 350 255,255,255"; do
  read -r x y colour <<<"$point"
  [ "$(pixel $x $y)" = "$colour" ] || failed "the image at ($x, $y) is $(pixel $x $y), not $colour"
done
# The selected row in the theme's accent colour.
[ "$(pixel 300 140)" = "39,155,212" ] || failed "the selected row is $(pixel 300 140), not the accent #279BD4"
echo "image preview: the four quadrants"

# Arrow down: the material (no images), then the model.
keys Down
wait_info 0 "Name:stone"
wait_info 2 "Usage:Unknown"
keys Down
wait_info 0 "Name:quad"
wait_info 1 "Meshes:" 1
wait_info 2 "Verts:" 4
wait_info 3 "Tris:" 2
echo "material and model previews"

# The sound: decoded and opened on the output device.
keys Down
left_at="494 519 300 24"
right_at="780 519 196 24"
wait_text $right_at "2 Ch, 44100" || failed "the sound preview's status: $read_text ($(read_at $left_at))"
echo "sound preview: $(read_at $left_at), $read_text"

# The row menu: Preview > Asset (Raw) on the material (text) and the image
# (hex); Copy > Type on the sound.
row_menu() {
  local row=$1
  shift
  click 100 $((140 + 28 * row)) 3
  sleep 1
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.3
  done
}
row_menu 1 Down Down Right Down Return
wait_text $right_at "Lines: 3" || failed "the material's raw preview: $read_text"
[ "$(read_at $left_at)" = "Name: stone" ] || failed "the raw preview's name: $(read_at $left_at)"
row_menu 0 Down Down Right Down Return
wait_text $right_at "Size: 0x4048" || failed "the image's raw preview: $read_text"
echo "raw previews: text and hex"
row_menu 3 Down Down Down Right Down Return
copied=$(helper clipboard | tr -d '\r')
[ "$copied" = "Sound" ] || failed "Copy > Type put \"$copied\" on the clipboard"

# Ctrl+C with rows 0 and 2 selected (a click, then a Ctrl+click).
click 100 140
sleep 0.5
xdotool mousemove $((main_x + 100)) $((main_y + 196)) keydown ctrl
sleep 0.3
xdotool click 1
sleep 0.3
xdotool keyup ctrl
sleep 0.5
chord ctrl c
sleep 0.5
# (Windows text has CR LF line ends: SDL writes the names' line feeds so.)
copied=$(helper clipboard)
[ "$copied" = $'textures/quadrants\r\nmodels/quad' ] || failed "Ctrl+C put \"$copied\" on the clipboard"
echo "clipboard: the two selected names"

# Ctrl+F, then typing searches.
chord ctrl f
sleep 0.3
xdotool type --delay 50 "quad"
wait_text $status_at "Showing 2 assets out of 4 loaded" || failed "the search: $read_text"
chord ctrl f
xdotool key --delay 100 BackSpace BackSpace BackSpace BackSpace
wait_text $status_at "4 assets loaded" || failed "the cleared search: $read_text"

# "e": the selected image exported beside the program.
click 100 140
keys e
exported="$work/Kestrune プログラム/exported_files"
for _ in $(seq 100); do
  [ -f "$exported/images/textures/quadrants.png" ] && break
  sleep 0.3
done
find "$exported" -type f | sed "s|$exported/||" | sort
[ -f "$exported/images/textures/quadrants.png" ] || failed "no exported image in $exported"

# The game in the folder outside ASCII (one material more, in its second
# container), dropped on the main window.
# (Its two containers in one drop, which one load takes.)
helper drop "Kestrune v0.1.0" "$other_game" "${other_game%chunk1.index}chunk2.index" >/dev/null ||
  failed "the drop failed"
wait_text $status_at "5 assets loaded" || failed "after the drop: $read_text"
echo "dropped: $other_game"

close_program
exit 0
