#!/bin/sh
# kolv alone on a terminal: an interactive session with prompts, line editing and history.
# Drives it through a tmux server of its own: types entries, sees their results, recalls an
# entry with the arrow-up key, continues an open entry, stops an endless one with Ctrl-C,
# ends the session with Ctrl-D, and
# finds the entries again in the next session's history.
# Usage: repl_terminal.sh KOLV. Prints each failing step.
kolv=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d)
socket="kolv-test-$$"
export TERM=xterm
tmuxrun() {
    tmux -L "$socket" -f /dev/null "$@"
}
trap 'tmuxrun kill-server 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0

screen() {
    tmuxrun capture-pane -p -t kolv 2>/dev/null
}

# waitfor NAME COUNT LINE: waits until the screen holds LINE (a whole line) COUNT times.
# With match=-F, LINE may be part of a line.
match=-xF
waitfor() {
    tries=0
    while [ "$(screen | grep -c $match -- "$3")" -lt "$2" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! tmuxrun has-session -t kolv 2>/dev/null; then
            echo "FAIL $1: the screen never showed \"$3\" $2 times; it shows:"
            screen
            failures=$((failures + 1))
            return 1
        fi
        sleep 0.1
    done
}

tmuxrun new-session -d -s kolv -x 100 -y 30 "cd '$scratch' && HOME='$scratch' '$kolv'" || exit 1
waitfor "prompt" 1 "kolv>" || exit 1
tmuxrun send-keys -t kolv 'x = 41' Enter '(x+1)' Enter
waitfor "a result" 1 "42"
tmuxrun send-keys -t kolv Up Enter
waitfor "arrow up recalls the entry" 2 "kolv> (x+1)" && waitfor "the recalled entry runs" 2 "42"
tmuxrun send-keys -t kolv 'if (1) {' Enter
waitfor "continuation prompt" 1 "....>"
tmuxrun send-keys -t kolv '(x*2)' Enter '}' Enter
waitfor "a multi-line entry" 1 "82"
tmuxrun send-keys -t kolv 'while (1) {' Enter 'x = 1' Enter '}' Enter
waitfor "an endless entry runs" 2 "....> }" && sleep 0.2
tmuxrun send-keys -t kolv C-c
# The report names the while's line or its block's, wherever Ctrl-C finds the loop.
match=-F
waitfor "Ctrl-C stops the entry" 1 "KOLV 4 VM error: Interrupted."
match=-xF
tmuxrun send-keys -t kolv '(x+1)' Enter
waitfor "the session goes on after Ctrl-C" 1 "2"
tmuxrun send-keys -t kolv 'y = (1/0)' Enter
waitfor "an error names the entry's line" 1 "  at <repl>:11: y = (1/0)"
tmuxrun send-keys -t kolv C-d
tries=0
while tmuxrun has-session -t kolv 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "FAIL Ctrl-D: the session did not end"
        failures=$((failures + 1))
        break
    fi
    sleep 0.1
done
if ! grep -qF "(x+1)" "$scratch/.kolv_history" 2>/dev/null; then
    echo "FAIL history: no entry kept in $scratch/.kolv_history"
    failures=$((failures + 1))
fi

# A new session starts with the history of the last one.
tmuxrun new-session -d -s kolv -x 100 -y 30 "cd '$scratch' && HOME='$scratch' '$kolv' repl" ||
    exit 1
waitfor "prompt of the next session" 1 "kolv>" &&
    tmuxrun send-keys -t kolv Up &&
    waitfor "history of the last session" 1 "kolv> y = (1/0)"

[ "$failures" -eq 0 ] || exit 1
echo "the session on a terminal works"
