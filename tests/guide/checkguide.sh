#!/bin/sh
# Runs the runnable snippets of the user's guide and checks what they print, so the guide
# cannot drift from the toolchain. Usage: checkguide.sh KOLV GUIDE
#
# In the guide, a fenced block with the info string "kolv" is a runnable program. The next
# fenced block must be "output": exactly what `kolv run` prints for it (standard output,
# then anything on standard error; trailing line ends aside). "output status=N" expects the
# exit status N instead of 0. "kolv args=dis" (words joined by commas) runs `kolv dis` on the
# program instead of `kolv run`. A block whose info string holds "file=NAME" is not run: it is
# written to NAME in the folder the programs run in (a module for `also`, a data file). The
# programs run in order, in one scratch folder, with empty standard input. Other blocks, and
# indented code, are not checked.
#
# Every program is also checked with `kolv check`: a program whose info string holds the word
# "warns" shows a pitfall and must have findings; any other must have none. Programs whose
# output block expects a compile error (status 3 or 51) are not checked.
kolv=$1
guide=$2
case $kolv in
/*) ;;
*) kolv=$(pwd)/$kolv ;;
esac
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Cut the guide into snippet files: NNN.kolv (with NNN.line, its line in the guide, and
# NNN.args, the command's words), NNN.out
# and NNN.status for its output block, and the named files.
awk -v dir="$scratch" '
    function closeblock() {
        if (target != "") close(target)
        target = ""
    }
    /^```/ {
        if (inside) { inside = 0; closeblock(); next }
        inside = 1
        info = substr($0, 4)
        kind = info
        sub(/ .*/, "", kind)
        target = ""
        if (match(info, /file=[^ ]+/)) {
            target = dir "/" substr(info, RSTART + 5, RLENGTH - 5)
            printf "" > target
        } else if (kind == "kolv") {
            count++
            name = sprintf("%s/%03d", dir, count)
            target = name ".kolv"
            printf "" > target
            print NR > (name ".line"); close(name ".line")
            words = "run"
            if (match(info, /args=[^ ]+/)) words = substr(info, RSTART + 5, RLENGTH - 5)
            print words > (name ".args"); close(name ".args")
            if (info ~ / warns( |$)/) { print 1 > (name ".warns"); close(name ".warns") }
            expecting = 1
        } else if (kind == "output") {
            if (!expecting) {
                printf "guide line %d: an output block without a program before it\n", NR
                bad = 1
            }
            expecting = 0
            status = 0
            if (match(info, /status=[0-9]+/)) status = substr(info, RSTART + 7, RLENGTH - 7)
            print status > (name ".status"); close(name ".status")
            target = name ".out"
            printf "" > target
        }
        next
    }
    inside && target != "" { print > target }
    END { if (inside) { printf "guide: a fenced block is not closed\n"; bad = 1 } exit bad }
' "$guide" || exit 1

cd "$scratch" || exit 1
failures=0
checked=0
for program in [0-9][0-9][0-9].kolv; do
    [ -e "$program" ] || continue
    n=${program%.kolv}
    line=$(cat "$n.line")
    if [ ! -e "$n.out" ]; then
        echo "FAIL guide line $line: the program has no output block after it"
        failures=$((failures + 1))
        continue
    fi
    words=$(tr ',' ' ' < "$n.args")
    # $words is split into the command's words on purpose.
    # shellcheck disable=SC2086
    # Each runs as prog.kolv, the name the guide's reports show.
    cp "$program" prog.kolv
    got=$("$kolv" $words prog.kolv < /dev/null 2>&1)
    status=$?
    want=$(cat "$n.out")
    wantstatus=$(cat "$n.status")
    if [ "$got" != "$want" ] || [ "$status" != "$wantstatus" ]; then
        echo "FAIL guide line $line: status $status (want $wantstatus)"
        echo "--- got"
        echo "$got"
        echo "--- want"
        echo "$want"
        failures=$((failures + 1))
    fi
    case $wantstatus in
    3 | 51) ;;
    *)
        "$kolv" check prog.kolv > findings.txt 2>&1
        findings=$?
        wantfindings=0
        [ -e "$n.warns" ] && wantfindings=1
        if [ "$findings" != "$wantfindings" ]; then
            echo "FAIL guide line $line: kolv check ended with status $findings (want $wantfindings)"
            cat findings.txt
            failures=$((failures + 1))
        fi
        ;;
    esac
    checked=$((checked + 1))
done
echo "$checked snippets checked, $failures failed"
[ "$failures" -eq 0 ] && [ "$checked" -gt 0 ]
