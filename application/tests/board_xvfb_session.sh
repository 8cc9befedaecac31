#!/bin/sh
# Drives Chalkor on an X server with real input events (xdotool), for board_xvfb_test.
#   board_xvfb_session.sh file CHALKOR PDF ARTIFACTS
#     opens PDF, presses P, draws a stroke over the middle of the pages, waits, presses Ctrl+S.
#   board_xvfb_session.sh template CHALKOR SAVE_AS_PATH ARTIFACTS CARD_X CARD_Y
#     starts on the home screen, clicks the card at CARD_X, CARD_Y (window coordinates; "find"
#     only takes the home screen's screenshot), draws, presses Ctrl+Shift+S and types the path
#     into the file dialog.
# Screenshots go to ARTIFACTS. Exits non-zero with a reason on stderr when a step fails.
set -u
mode=$1 chalkor=$2 target=$3 artifacts=$4

fail() { echo "board session: $*" >&2; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }
shot() { import -window root "$artifacts/$1" 2>/dev/null || fail "no screenshot $1"; }

if [ "$mode" = file ]; then "$chalkor" "$target" & else "$chalkor" & fi
pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
[ -n "$wid" ] || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$wid")"
wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
# No window manager: the pointer over the window and the input focus on it.
xdotool mousemove $((wx + ww / 2)) $((wy + 8))
xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
sleep 2

if [ "$mode" = template ]; then
    shot home_screen.png
    [ "$5" = find ] && { kill "$pid"; wait "$pid" 2>/dev/null; echo "$wx $wy $ww $wh"; exit 0; }
    xdotool mousemove $((wx + $5)) $((wy + $6)) click 1
    sleep 3
fi

# Press P: the pen. Then one stroke across the middle of the pages (right of the tool bar and the pages list), sampled like a hand.
xdotool key p
sleep 0.3
x0=$((wx + ww * 52 / 100)) x1=$((wx + ww * 64 / 100)) y0=$((wy + wh * 52 / 100))
xdotool mousemove "$x0" "$y0" mousedown 1
i=1
while [ $i -le 24 ]; do
    xdotool mousemove $((x0 + (x1 - x0) * i / 24)) $((y0 + (i % 6) * 4))
    sleep 0.02
    i=$((i + 1))
done
xdotool mouseup 1
sleep 1.2
shot editor.png

if [ "$mode" = file ]; then
    xdotool key ctrl+s
else
    xdotool key ctrl+shift+s
    dialog=$(timeout 15 xdotool search --sync --onlyvisible --name "Save As" 2>/dev/null | head -n 1)
    [ -n "$dialog" ] || fail "no Save As dialog"
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + 4))
    xdotool windowfocus --sync "$dialog" 2>/dev/null || xdotool windowfocus "$dialog"
    sleep 0.5
    shot save_as_dialog.png
    # The file name field has the focus: replace the suggested name with the whole path.
    xdotool key ctrl+a
    xdotool type --delay 20 "$target"
    sleep 0.3
    xdotool key Return
fi
sleep 3
shot after_save.png
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
