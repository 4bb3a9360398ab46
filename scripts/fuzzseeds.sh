#!/bin/sh
# Seeds for the fuzz targets: the examples, the golden programs and the sample programs of the
# compile-and-run tests as source texts (OUT/source), and the bytes of each one that compiles
# (OUT/bytes). Each program is compiled in its own folder, so `also` finds its module files.
# Usage: fuzzseeds.sh KOLV KOLV_TESTS OUT
set -e
kolv=$(realpath "$1")
tests=$(realpath "$2")
out=$3
root=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$out"
mkdir -p "$out/source" "$out/bytes"
out=$(realpath "$out")

# compileseed NAME FILE: the bytes of FILE, compiled in its folder, as the byte seed NAME.
compileseed() {
    (cd "$(dirname "$2")" && "$kolv" compile -o "$out/bytes/$1.bin" "$(basename "$2")") \
        >/dev/null 2>&1 || rm -f "$out/bytes/$1.bin"
}

# The golden programs that end in an error or at a limit are the rows of a table: each source
# is written out as NAME.kolv beside the module files it may name.
table="$out/table"
mkdir -p "$table"
cp "$root"/tests/programs/*.KOBX "$table"
awk -v dir="$table" '
    /^=== / { name = substr($0, 5); next }
    /^--- (args|source|stdout|stderr|status)$/ {
        file = ($0 == "--- source") ? dir "/" name ".kolv" : ""
        next
    }
    file != "" && $0 != "\\ no newline at the end" { print > file }
' "$root/tests/programs/errors.table"

for file in "$root"/examples/*.kolv "$root"/tests/programs/*.kolv "$table"/*.kolv; do
    case "$file" in
    "$root"/examples/*) name="example-$(basename "$file" .kolv)" ;;
    *) name="program-$(basename "$file" .kolv)" ;;
    esac
    cp "$file" "$out/source/$name.kolv"
    compileseed "$name" "$file"
done
rm -rf "$table"
KOLV_FUZZ_SEEDS="$out/source" "$tests" "[.fuzzseeds]" >/dev/null
for file in "$out"/source/sample-*.kolv; do
    compileseed "$(basename "$file" .kolv)" "$file"
done
echo "fuzz seeds: $(ls "$out/source" | wc -l) source texts, $(ls "$out/bytes" | wc -l) byte programs"
