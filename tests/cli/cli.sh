#!/bin/sh
# The kolv command's contract: commands, options, exit statuses and what goes where.
# Usage: cli.sh KOLV. Runs in a scratch folder of its own; prints each failing case.
kolv=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failures=0

# check NAME STATUS EXPECTED-STDOUT COMMAND...: runs COMMAND, compares exit status and output.
check() {
    name=$1 status=$2 expected=$3
    shift 3
    got=$("$@" 2>stderr.txt)
    rc=$?
    if [ "$rc" != "$status" ] || [ "$got" != "$expected" ]; then
        echo "FAIL $name: status $rc (want $status)"
        echo "  stdout: $got"
        echo "  want:   $expected"
        echo "  stderr: $(cat stderr.txt)"
        failures=$((failures + 1))
    fi
}

# stderr_is NAME TEXT: the standard error of the last check.
stderr_is() {
    if [ "$(cat stderr.txt)" != "$2" ]; then
        echo "FAIL $1: stderr was: $(cat stderr.txt)"
        echo "  want: $2"
        failures=$((failures + 1))
    fi
}

printf 'return 5\n' > five.kolv
printf '#!/usr/bin/env kolv\n$(stdout["write"])$("hi")\n' > script.kolv
printf 'x = {X1}\n' > bad.kolv
printf 'if (1) {\n' > open.kolv
finished='
<KOLV 4> Program finished.'

# What a program prints is its output: the end-of-program message and the dump after a
# report come only with --loud (accepted wherever --quiet is, which is now the default).
check "run" 0 "hi" "$kolv" run script.kolv
stderr_is "run writes nothing else" ""
check "FILE alone" 0 "hi" "$kolv" script.kolv
check "run --quiet" 0 "hi" "$kolv" run --quiet script.kolv
check "run --loud" 0 "hi$finished" "$kolv" run --loud script.kolv
check "--loud with FILE alone" 0 "hi$finished" "$kolv" --loud script.kolv
check "the last of --quiet and --loud counts" 0 "hi" "$kolv" run --loud --quiet script.kolv
check "standard input" 0 "hi" sh -c "\"$kolv\" run - < script.kolv"
# A status chosen by the value left on the data stack is told when no end message tells it.
endnote="kolv: the program ended with status 5 (the value left on the data stack)"
check "end code" 5 "" "$kolv" run five.kolv
stderr_is "end code note" "$endnote"
check "end code, quiet" 5 "" "$kolv" run --quiet five.kolv
stderr_is "end code note, quiet" "$endnote"
check "end code, loud" 5 "
<KOLV 4> Program finished with code 5" "$kolv" run --loud five.kolv
stderr_is "end code, loud, no note" ""
printf 'return 256\n' > wraps.kolv
check "end code 0 modulo 256" 0 "" "$kolv" run wraps.kolv
stderr_is "no note for status 0" ""
printf 'items = {L1}\nx = items["get"](3)\n' > fails.kolv
report="KOLV 4 VM error within module: Out of bounds. Tried getting index 3 at list with length of 1
  at fails.kolv:2: x = items[\"get\"](3)"
check "report without dump" 1 "" "$kolv" run fails.kolv
stderr_is "report without dump text" "$report"
check "report with dump" 1 "" "$kolv" run --loud fails.kolv
case $(cat stderr.txt) in
"$report
Codestack: "*"Calltrace: "*) ;;
*)
    echo "FAIL report with dump: stderr was: $(cat stderr.txt)"
    failures=$((failures + 1))
    ;;
esac
check "--loud only for run and exec" 2 "" "$kolv" compile --loud five.kolv
check "compile --hex" 0 "0e 00 00 00 00 05 0e 07 10" "$kolv" compile --hex five.kolv
check "compile -o" 0 "" "$kolv" compile -o five.bin five.kolv
check "exec raw bytes" 5 "" "$kolv" exec five.bin
stderr_is "exec end code note" "$endnote"
check "exec --loud" 5 "
<KOLV 4> Program finished with code 5" "$kolv" exec --loud five.bin
printf '0e 00 00\n00 00 2a\t10\n' > answer.hex
check "exec --hex" 42 "" "$kolv" exec --quiet --hex answer.hex
check "exec --trace" 42 "" "$kolv" exec --quiet --hex --trace answer.hex
stderr_is "exec trace, without source lines" "OP_PUSHCONST    42                   []
OP_RETURN                            [42]
kolv: the program ended with status 42 (the value left on the data stack)"
check "run --trace" 5 "" "$kolv" run --quiet --trace five.kolv
stderr_is "run trace" "five.kolv:1  OP_PUSHCONST    5                    []
five.kolv:1  OP_PUSHCONST    <stack top>          [5]
five.kolv:1  OP_RETURN                            [5]
$endnote"
check "--trace only for run and exec" 2 "" "$kolv" compile --trace five.kolv
printf '0e 0' > broken.hex
# Hex text run as raw bytes: the report says what the file looks like.
check "exec of hex text without --hex" 1 "" "$kolv" exec answer.hex
stderr_is "hex text hint" "KOLV 4 VM error: Unknown instruction.
  (the file looks like hex text: use kolv exec --hex)"
printf '0e 00 00 00 00 2a 1x\n' > nothex.txt
check "exec of text that is no hex" 1 "" "$kolv" exec nothex.txt
stderr_is "no hint for other text" "KOLV 4 VM error: Unknown instruction."
# onterminal COMMAND: runs the shell command with a terminal as its standard streams (both
# come back on standard output, without the terminal's carriage returns), keeping its status.
onterminal() {
    script -qec "$1" /dev/null > terminal.txt
    termstatus=$?
    tr -d '\r' < terminal.txt
    return $termstatus
}
# Raw bytes are not written to a terminal; hex text is, and a pipe takes either.
refused="kolv: not writing bytes to a terminal; use -o FILE or --hex"
check "compile to a terminal" 2 "$refused" onterminal "'$kolv' compile five.kolv"
check "compile -o - to a terminal" 2 "$refused" onterminal "'$kolv' compile -o - five.kolv"
check "compile --hex to a terminal" 0 "0e 00 00 00 00 05 0e 07 10" \
    onterminal "'$kolv' compile --hex five.kolv"
check "compile to a pipe" 0 "0e 00 00 00 00 05 0e 07 10" \
    sh -c "'$kolv' compile five.kolv | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ \$//'"
check "exec --hex, bad text" 2 "" "$kolv" exec --hex broken.hex
stderr_is "bad hex message" "kolv: bad hex text in 'broken.hex' at offset 3: expected a pair of hex digits"
check "dis" 0 "0000  OP_PUSHCONST    5
0006  OP_PUSHCONST    <stack top>
0008  OP_RETURN" "$kolv" dis five.kolv
check "compile error" 3 "" "$kolv" run bad.kolv
stderr_is "compile error message" "KOLV 4 experienced an error while compilation: only L or D accepted.
  at bad.kolv:1: x = {X1}"
check "unbalanced brackets" 51 "" "$kolv" run open.kolv
stderr_is "unbalanced brackets message" "parser error, markers over 1, grammatically not valid.1/0/0/0/0/
  at open.kolv:1: if (1) {
  a { opened here is never closed"
check "help" 0 "$("$kolv" -h)" "$kolv" --help
check "version" 0 "KOLV 4, toolchain version 4.0.0" "$kolv" --version
check "missing file" 2 "" "$kolv" run nothere.kolv
stderr_is "missing file message" "kolv: cannot read 'nothere.kolv': No such file or directory"
mkdir -p adir
for command in run compile exec dis; do
    check "$command of a directory" 2 "" "$kolv" $command adir
    stderr_is "$command of a directory message" "kolv: cannot read 'adir': Is a directory"
done
check "a directory as the program" 2 "" "$kolv" adir
check "unknown option" 2 "" "$kolv" run --fast five.kolv
stderr_is "unknown option message" "kolv: unknown option '--fast' for run (see kolv --help)"
check "no FILE" 2 "" "$kolv" compile --hex
check "two FILEs" 2 "" "$kolv" run five.kolv five.kolv
# Without a terminal on standard input, kolv alone is a usage error, not a session.
check "no arguments" 2 "" sh -c "\"$kolv\" < /dev/null"
stderr_is "no arguments message" "kolv: missing FILE (see kolv --help)"
check "repl, no input" 0 "" sh -c "\"$kolv\" repl < /dev/null"
check "repl, a value" 0 "3" sh -c "echo '(1+2)' | \"$kolv\" repl"
check "repl takes no FILE" 2 "" "$kolv" repl five.kolv
stderr_is "repl usage message" "kolv: repl takes no FILE (see kolv --help)"

# Output that cannot be written fails the run, with the system's reason: to the console at
# the end of the run or when a write fills the buffer, to a file at its write, its close or
# the end of the run (here past a file-size limit of 512 bytes, with 800 bytes).
printf '$(stdout["write"])$("hello")\n' > hello.kolv
check "standard output full" 1 "" sh -c "'$kolv' run hello.kolv > /dev/full"
stderr_is "standard output full message" "KOLV 4 VM error: Cannot write standard output: No space left on device"
check "standard output closed" 1 "" sh -c "'$kolv' run hello.kolv >&-"
stderr_is "standard output closed message" "KOLV 4 VM error: Cannot write standard output: Bad file descriptor"
printf 'text = "0123456789"\nn = 0\nwhile ((n!!>!12)) {\n    text = (text+text)\n    n = (n+1)\n}\n$(stdout["write"])$(text)\n' > flood.kolv
check "standard output full at a write" 1 "" sh -c "'$kolv' run flood.kolv > /dev/full"
stderr_is "full at a write message" "KOLV 4 VM error within module: Cannot write standard output: No space left on device
  at flood.kolv:7: \$(stdout[\"write\"])\$(text)"
printf 'text = "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"\nn = 0\nwhile ((n!!>!2)) {\n    text = (text+text)\n    n = (n+1)\n}\nout = open("big.txt", "write")\nout["write"](text)\n' > fill.kolv
cp fill.kolv unclosed.kolv
printf 'out["close"]()\n$(stdout["write"])$("saved")\n' >> fill.kolv
check "file past its size limit, at close" 1 "" sh -c "ulimit -f 1; '$kolv' run fill.kolv"
stderr_is "size limit at close message" "KOLV 4 VM error within module: Cannot write file: File too large
  at fill.kolv:9: out[\"close\"]()"
check "file past its size limit, never closed" 1 "" sh -c "ulimit -f 1; '$kolv' run unclosed.kolv"
stderr_is "size limit at the end message" "KOLV 4 VM error: Cannot write file: File too large"
sed 's/(n!!>!2)/(n!!>!6)/' unclosed.kolv > huge.kolv
check "file past its size limit, at a write" 1 "" sh -c "ulimit -f 1; '$kolv' run huge.kolv"
stderr_is "size limit at a write message" "KOLV 4 VM error within module: Cannot write file: File too large
  at huge.kolv:8: out[\"write\"](text)"

# The limits: options of run, exec and repl, each with a whole number where it takes one.
printf 'while (1) {\n}\n' > forever.kolv
check "run --max-steps" 1 "" "$kolv" run --quiet --max-steps 100 forever.kolv
stderr_is "step limit report" "KOLV 4 VM error: Step limit exceeded.
  at forever.kolv:1: while (1) {"
check "exec --max-steps" 1 "" "$kolv" exec --quiet --hex --max-steps 1 answer.hex
stderr_is "exec step limit report" "KOLV 4 VM error: Step limit exceeded."
check "exec, steps enough" 42 "" "$kolv" exec --quiet --hex --max-steps 2 answer.hex
check "run --max-memory, within" 5 "" "$kolv" run --quiet --max-memory 1 five.kolv
check "run --sandbox, no door used" 5 "" "$kolv" run --quiet --sandbox five.kolv
check "repl with limits" 0 "3" sh -c "echo '(1+2)' | \"$kolv\" repl --sandbox --max-steps 10 --max-memory 8"
for bad in 0 -1 1x "" 18446744073709551616; do
    check "--max-steps '$bad'" 2 "" "$kolv" run --max-steps "$bad" five.kolv
    stderr_is "--max-steps '$bad' message" "kolv: --max-steps needs a whole number from 1 to 18446744073709551615, not '$bad' (see kolv --help)"
done
check "--max-memory too large" 2 "" "$kolv" run --max-memory 17592186044416 five.kolv
stderr_is "--max-memory too large message" "kolv: --max-memory needs a whole number from 1 to 17592186044415, not '17592186044416' (see kolv --help)"
check "--max-memory without a number" 2 "" "$kolv" run five.kolv --max-memory
stderr_is "missing number message" "kolv: --max-memory needs a number (see kolv --help)"
check "no limits for compile" 2 "" "$kolv" compile --sandbox five.kolv
stderr_is "compile limit message" "kolv: unknown option '--sandbox' for compile (see kolv --help)"
check "repl, unknown option" 2 "" "$kolv" repl --fast
stderr_is "repl option message" "kolv: unknown option '--fast' for repl (see kolv --help)"

# kolv check and the warnings of a compile.
printf 'def area(w, h) {\n    return (w*h)\n}\nx = $(area)$(3)\n' > area.kolv
printf 'x = 1\n(x+1)\n' > left.kolv
areawarning='area.kolv:4: warning: area takes 2 arguments (w, h) but is called with 1 (pass all of them: a missing one fails only when area reads it)
    x = $(area)$(3)'
check "check, nothing found" 0 "" "$kolv" check script.kolv
check "check, a finding" 1 "$areawarning" "$kolv" check area.kolv
check "check, several files" 1 "$areawarning
left.kolv:2: warning: nothing takes the value of this line: it becomes the exit status (store it if it is not needed: unused = (x+1))
    (x+1)" "$kolv" check script.kolv area.kolv left.kolv
check "check --quiet" 1 "2" "$kolv" check --quiet area.kolv left.kolv
check "check --quiet, nothing found" 0 "0" "$kolv" check --quiet script.kolv
check "check --format json" 1 '{"file": "left.kolv", "line": 2, "column": 1, "code": "K001", "message": "nothing takes the value of this line: it becomes the exit status (store it if it is not needed: unused = (x+1))"}' "$kolv" check --format json left.kolv
check "check, a compile error" 3 "$areawarning" "$kolv" check bad.kolv area.kolv
stderr_is "check compile error message" "KOLV 4 experienced an error while compilation: only L or D accepted.
  at bad.kolv:1: x = {X1}"
check "check, unbalanced brackets" 3 "" "$kolv" check open.kolv
check "check, a missing file" 2 "" "$kolv" check area.kolv nothere.kolv
stderr_is "check missing file message" "kolv: cannot read 'nothere.kolv': No such file or directory"
check "check, no FILE" 2 "" "$kolv" check --quiet
check "check, bad format" 2 "" "$kolv" check --format xml area.kolv
# Warnings go to standard error before the run, which they leave as it is.
check "run warns" 2 "" "$kolv" run --quiet left.kolv
stderr_is "run warning" "left.kolv:2: warning: nothing takes the value of this line: it becomes the exit status (store it if it is not needed: unused = (x+1))
    (x+1)
kolv: the program ended with status 2 (the value left on the data stack)"
check "run --no-warnings" 2 "" "$kolv" run --quiet --no-warnings left.kolv
stderr_is "run without warnings" "kolv: the program ended with status 2 (the value left on the data stack)"
check "FILE --no-warnings" 2 "" "$kolv" --quiet --no-warnings left.kolv
stderr_is "FILE without warnings" "kolv: the program ended with status 2 (the value left on the data stack)"
check "compile warns" 0 "0e 00 00 00 00 01 05 02 78 00 0e 00 00 00 00 01 04 02 78 00 00" "$kolv" compile --hex left.kolv
stderr_is "compile warning" "left.kolv:2: warning: nothing takes the value of this line: it becomes the exit status (store it if it is not needed: unused = (x+1))
    (x+1)"
check "compile --no-warnings" 0 "0e 00 00 00 00 01 05 02 78 00 0e 00 00 00 00 01 04 02 78 00 00" "$kolv" compile --hex --no-warnings left.kolv
stderr_is "compile without warnings" ""
check "repl warns of the entry typed" 0 "" sh -c "printf 'height = 1\nx = hieght\n' | \"$kolv\" repl"
stderr_is "repl warning" "<repl>:2: warning: hieght is read but never set; did you mean height?
    x = hieght
KOLV 4 VM error: Local variable not found: hieght
  at <repl>:2: x = hieght"
check "repl --no-warnings" 0 "" sh -c "printf 'x = hieght\n' | \"$kolv\" repl --no-warnings"
stderr_is "repl without warnings" "KOLV 4 VM error: Local variable not found: hieght
  at <repl>:1: x = hieght"
check "--no-warnings not for exec" 2 "" "$kolv" exec --no-warnings five.bin

[ "$failures" -eq 0 ] || exit 1
echo "all kolv command cases passed"
