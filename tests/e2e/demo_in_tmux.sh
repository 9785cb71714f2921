#!/usr/bin/env bash
# scripts/demo in a terminal (tmux as the sysop's screen): the title and then the instructions
# question must appear, and Q must take the demo back out with exit code 1.
#   demo_in_tmux.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
src=$2
session="quarvel-demo-$$"
log=$(mktemp)
trap 'tmux kill-session -t "$session" 2>/dev/null || true; rm -f "$log"' EXIT

# scripts/demo checks the build before it starts the board; do that once beforehand, so what is
# timed below is the demo itself.
(cd "$src" && scripts/demo --help >/dev/null)
tmux new-session -d -s "$session" -x 80 -y 25 "cd '$src' && scripts/demo; echo DEMO-ENDED; sleep 30"

# Waits until the pane shows TEXT; prints the seconds it took.
wait_for() {
    local text=$1 limit_s=$2 start now
    start=$(date +%s.%N)
    while :; do
        if tmux capture-pane -p -t "$session" >"$log" 2>/dev/null && grep -qF -- "$text" "$log"; then
            now=$(date +%s.%N)
            python3 -c "print(round($now - $start, 2))"
            return 0
        fi
        now=$(date +%s.%N)
        if python3 -c "import sys; sys.exit(0 if $now - $start < $limit_s else 1)"; then
            sleep 0.2
        else
            echo "FAIL: \"$text\" did not appear within $limit_s s; the screen shows:" >&2
            cat "$log" >&2
            return 1
        fi
    done
}

title_s=$(wait_for "Press any key.." 30)
# The title picture is drawn in full blocks.
grep -q "█" "$log" || { echo "FAIL: no title picture on the screen" >&2; cat "$log" >&2; exit 1; }
tmux send-keys -t "$session" " "
seconds=$(wait_for "Would you Like to see the instructions?" 5)
tmux send-keys -t "$session" "N" Enter
wait_for "Enter name of the file you want to restore:" 5 >/dev/null
tmux send-keys -t "$session" "Q" Enter
wait_for "exit code 1" 10 >/dev/null
echo "PASS: title after ${title_s} s, instructions question ${seconds} s after a key, Q ends with exit code 1"
