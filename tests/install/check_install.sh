#!/bin/sh
# Installs the build into a scratch prefix, as `cmake --install` does for a
# user, and checks what lands there:
#
#   check_install.sh CMAKE BUILD_DIR SCRATCH_DIR
#
# - bin/vok runs and converts an example exactly as the built vok does;
# - share/man/man1/vok.1 is there, formats without a warning (when groff is
#   installed), and documents exactly the options that `vok --help` lists;
# - the licence and the README are in share/doc/vok.
set -eu
cmake=$1 build=$2 scratch=$3
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/prefix" "$scratch/installed" "$scratch/built"
"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null
vok=$scratch/prefix/bin/vok
page=$scratch/prefix/share/man/man1/vok.1
[ -x "$vok" ] || fail "no bin/vok"
[ -f "$page" ] || fail "no share/man/man1/vok.1"
for doc in LICENSE README.md; do
  cmp -s "$scratch/prefix/share/doc/vok/$doc" "$(dirname "$0")/../../$doc" ||
    fail "share/doc/vok/$doc is not the project's $doc"
done

example=$(dirname "$0")/../../examples/groove.wrk
cp "$example" "$scratch/installed/"
cp "$example" "$scratch/built/"
(cd "$scratch/installed" && "$vok" groove >/dev/null) || fail "the installed vok failed"
(cd "$scratch/built" && "$build/vok" groove >/dev/null) || fail "the built vok failed"
cmp "$scratch/installed/groove.mid" "$scratch/built/groove.mid" || fail "the outputs differ"

if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff: $warnings"
  [ -z "$warnings" ] || fail "groff: $warnings"
fi

# The options of --help: the first column of its option lines.
"$vok" --help | sed -n 's/^  \(-[^ ].*\)/\1/p' | sed 's/   .*//' |
  tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u >"$scratch/help-options"
# The options of the manual page: the tags of its OPTIONS section.
sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | sed -n '/^\.TP/{n;p;}' |
  sed 's/\\-/-/g; s/\\f[BIRP]//g; s/"//g' | tr ' ,' '\n\n' | grep '^-' | sort -u >"$scratch/man-options"
[ -s "$scratch/help-options" ] || fail "no options found in --help"
if ! diff "$scratch/help-options" "$scratch/man-options"; then
  fail "--help (<) and the manual page (>) list different options"
fi
echo "installed vok and vok.1 checked; options: $(tr '\n' ' ' <"$scratch/help-options")"
