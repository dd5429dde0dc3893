#!/bin/bash
# Compares two builds of vok on the same inputs, byte for byte: every output
# file, standard output, standard error and exit status of a conversion, of
# a listing and of a JSON listing, one work file at a time, and of one run
# over all of them. A change that must not alter behaviour runs it against
# the vok it started from:
#
#   bench/compare.sh OLD_VOK NEW_VOK [SONGS]
#
# The inputs: the examples, the fuzz seeds and regressions, the benchmark's
# inputs, SONGS generated songs (default 1000), and cut, changed and
# not-work files made from them. Prints one line per difference and a count
# at the end; exits 1 when anything differs.
set -euo pipefail

old=$(readlink -f "$1")
new=$(readlink -f "$2")
songs=${3:-1000}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The generator of the side under test makes the songs; both sides read the
# same files.
gen_build="$work/gen"
cmake -S "$root" -B "$gen_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$gen_build" -j4 --target make_corpus >/dev/null
gen="$gen_build/bench/make_corpus"

in="$work/in"
mkdir -p "$in"
cp "$root"/examples/*.wrk "$in"/
for f in "$root"/tests/fuzz/corpus/* "$root"/tests/fuzz/regressions/*; do
    cp "$f" "$in/fuzz-$(basename "$f" .wrk).wrk"
done
"$gen" big "$in/bench-big.wrk" 4 >/dev/null
"$gen" block "$in/bench-rising.wrk" rising >/dev/null
"$gen" block "$in/bench-falling.wrk" falling >/dev/null
mkdir -p "$work/songs"
"$gen" small "$work/songs" "$songs" >/dev/null
cp "$work/songs"/*.wrk "$in"/
# Damaged and not-work files: each example and every 50th song cut at a few
# lengths and changed at a few places, and files that are no work file.
/usr/bin/python3 - "$in" <<'EOF'
import os, random, sys
d = sys.argv[1]
rng = random.Random(24)
names = sorted(n for n in os.listdir(d) if not n.startswith('bench-'))
bases = [n for n in names if not n.startswith('song')] + [n for n in names if n.startswith('song')][::50]
for n in bases:
    data = open(os.path.join(d, n), 'rb').read()
    stem = n[:-4]
    for k, cut in enumerate(sorted({len(data) // 3, len(data) // 2, len(data) - 1, 113, 118})):
        if 0 < cut < len(data):
            open(os.path.join(d, f'cut{k}-{stem}.wrk'), 'wb').write(data[:cut])
    for k in range(3):
        b = bytearray(data)
        for _ in range(1 + k * 2):
            if len(b) > 112:
                b[rng.randrange(112, len(b))] = rng.randrange(256)
        open(os.path.join(d, f'changed{k}-{stem}.wrk'), 'wb').write(bytes(b))
# Blocks whose size fields lie, so that the passes part ways: 40 of each
# fuzz seed, listed in the runs over all the files only.
import struct
for n in [n for n in names if n.startswith('fuzz-')]:
    data = open(os.path.join(d, n), 'rb').read()
    sizes = []
    at = 112
    while at + 5 <= len(data) and data[at] != 0xFF:
        sizes.append(at + 1)
        size = struct.unpack_from('<i', data, at + 1)[0]
        if size < 0 or at + 5 + size > len(data):
            break
        at += 5 + size
    for k in range(40 if sizes else 0):
        b = bytearray(data)
        at = rng.choice(sizes)
        size = struct.unpack_from('<i', b, at)[0]
        struct.pack_into('<i', b, at, rng.choice([size - rng.randrange(1, 9), size + rng.randrange(1, 9), -1, size * 2, len(b)]))
        open(os.path.join(d, f'mutant{k}-{n}'), 'wb').write(bytes(b))
open(os.path.join(d, 'notwork-empty.wrk'), 'wb').write(b'')
open(os.path.join(d, 'notwork-short.wrk'), 'wb').write(b'RIFF' + bytes(40))
h = bytearray(112); h[16] = 0; h[17] = 0x80
open(os.path.join(d, 'notwork-timebase.wrk'), 'wb').write(bytes(h) + b'\xff')
open(os.path.join(d, 'notwork-text.wrk'), 'wb').write(b'just some text\n' * 20)
EOF

differences=0
compared=0

# Runs `vok ARGS` of one side in a copy of the inputs `files`; leaves its
# outputs in DIR/out and its streams and status beside them.
run_side() {
    local vok=$1 dir=$2
    shift 2
    (cd "$dir/files" && "$vok" "$@" >"$dir/stdout" 2>"$dir/stderr"; echo $? >"$dir/status") || true
}

# Compares one run of both sides on the files named.
compare() {
    local label=$1
    shift
    local a="$work/a" b="$work/b"
    local args=("$@")
    for side in "$a" "$b"; do
        rm -rf "$side"
        mkdir -p "$side/files"
    done
    for f in "${FILES[@]}"; do
        cp "$in/$f" "$a/files/"
        cp "$in/$f" "$b/files/"
    done
    run_side "$old" "$a" "${args[@]}"
    run_side "$new" "$b" "${args[@]}"
    compared=$((compared + 1))
    local what
    for what in stdout stderr status; do
        if ! cmp -s "$a/$what" "$b/$what"; then
            echo "differs: $label: $what"
            differences=$((differences + 1))
        fi
    done
    if ! diff -r "$a/files" "$b/files" >/dev/null; then
        echo "differs: $label: output files"
        differences=$((differences + 1))
    fi
}

for f in $(cd "$in" && ls | grep -v '^mutant'); do
    FILES=("$f")
    compare "$f convert" "$f"
    compare "$f --dump" --dump "$f"
    compare "$f --dump --json" --dump --json "$f"
done
# One run over everything, and one listing of everything: the lines of a
# batch, its closing lines and its status.
FILES=($(cd "$in" && ls))
compare "all convert" '*.wrk'
compare "all --dump" --dump '*'
compare "all --dump --json" --dump --json '*'
compare "missing name" nothing-here.wrk
compare "no names"
compare "help" --help

echo "$compared runs compared, $differences differences"
[ "$differences" -eq 0 ]
