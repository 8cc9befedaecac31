#!/bin/sh
# Drives Chalkor on an X server with real input events (xdotool), for window_xvfb_test.
#   window_xvfb_session.sh password CHALKOR PDF ARTIFACTS WRONG RIGHT
#     starts `Chalkor PDF`, types WRONG into the password dialog, then RIGHT into the one that
#     asks again, presses P, draws a stroke over the middle of the pages and presses Ctrl+S.
#   window_xvfb_session.sh open CHALKOR ARTIFACTS SHOT WIDTH PATH...
#     starts `Chalkor PATH...` with the window WIDTH pixels wide (0: as it opens), takes the
#     screenshot SHOT once the window has settled, presses Ctrl+O and checks that the file dialog
#     opens (the window still answers), and closes it.
# Prints "window X Y W H" with the main window's geometry. Screenshots go to ARTIFACTS. Exits
# non-zero with a reason on stderr when a step fails.
set -u
mode=$1 chalkor=$2
shift 2

fail() { echo "window session: $*" >&2; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }
shot() { import -window root "$artifacts/$1" 2>/dev/null || fail "no screenshot $1"; }
focus() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + 4))
    xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
}
# The main window: the one visible window of the program named "Chalkor".
main_window() {
    timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name '^Chalkor$' 2>/dev/null |
        head -n 1
}
password_dialog() {
    timeout 20 xdotool search --sync --onlyvisible --name '^Password required$' 2>/dev/null |
        head -n 1
}

if [ "$mode" = password ]; then
    pdf=$1 artifacts=$2 wrong=$3 right=$4
    "$chalkor" "$pdf" &
    pid=$!
    dialog=$(password_dialog)
    [ -n "$dialog" ] || fail "no password dialog"
    sleep 1
    focus "$dialog"
    shot password_asked.png
    xdotool type --delay 30 "$wrong"
    xdotool key Return
    sleep 1.5
    dialog=$(password_dialog)
    [ -n "$dialog" ] || fail "the password was not asked again"
    focus "$dialog"
    sleep 0.5
    shot password_retry.png
    xdotool type --delay 30 "$right"
    xdotool key Return
    sleep 1
    xdotool search --onlyvisible --name '^Password required$' >/dev/null 2>&1 &&
        fail "the right password was refused"
    wid=$(main_window)
    [ -n "$wid" ] || fail "no window"
    focus "$wid"
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    echo "window $X $Y $WIDTH $HEIGHT"
    sleep 2
    shot opened.png
    # P arms the pen; one stroke across the middle of the pages (right of the tool bar and the pages list), sampled like a hand.
    xdotool key p
    sleep 0.3
    x0=$((X + WIDTH * 52 / 100)) x1=$((X + WIDTH * 64 / 100)) y0=$((Y + HEIGHT * 52 / 100))
    xdotool mousemove "$x0" "$y0" mousedown 1
    i=1
    while [ $i -le 24 ]; do
        xdotool mousemove $((x0 + (x1 - x0) * i / 24)) $((y0 + (i % 6) * 4))
        sleep 0.02
        i=$((i + 1))
    done
    xdotool mouseup 1
    sleep 1.2
    shot drawn.png
    xdotool key ctrl+s
    sleep 3
    shot saved.png
elif [ "$mode" = open ]; then
    artifacts=$1 name=$2 width=$3
    shift 3
    "$chalkor" "$@" &
    pid=$!
    wid=$(main_window)
    [ -n "$wid" ] || fail "no window"
    if [ "$width" != 0 ]; then
        xdotool windowsize --sync "$wid" "$width" 720 2>/dev/null || xdotool windowsize "$wid" "$width" 720
    fi
    focus "$wid"
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    echo "window $X $Y $WIDTH $HEIGHT"
    sleep 3
    shot "$name"
    # The window goes on working: Ctrl+O brings up the file dialog.
    xdotool key ctrl+o
    sleep 1.5
    windows=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l)
    [ "$windows" -ge 2 ] || fail "Ctrl+O showed no file dialog ($windows windows)"
    echo "file dialog shown"
    xdotool key Escape
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || fail "Chalkor is gone"
else
    fail "unknown mode $mode"
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
