#!/bin/sh
# Installs the build into a fresh prefix, as `cmake --install` does for a
# user, and builds a small C program on the library that lands there
# (consumer/wrk2mid.c), three times: with `pkg-config --cflags --libs vok`,
# and with find_package(vok) against vok::vok and vok::vok_static:
#
#   check_library.sh CMAKE BUILD_DIR SCRATCH_DIR
#
# Each of the three converts and lists the examples, the fuzz seeds and the
# regressions exactly as the built vok does: every output byte for byte,
# every line on standard error and the exit status of each file, and the
# JSON listings of `vok --dump --json`.
set -eu
cmake=$1 build=$2 scratch=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
here=$source_dir/tests/install
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/prefix" "$scratch/in" "$scratch/bin"
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in include/vok/vok.h lib/libvok.so.1 lib/libvok.so lib/libvok.a lib/pkgconfig/vok.pc \
         lib/cmake/vok/vokConfig.cmake lib/cmake/vok/vokConfigVersion.cmake; do
  [ -e "$prefix/$f" ] || fail "no $f installed"
done
[ "$(readlink "$prefix/lib/libvok.so")" = libvok.so.1 ] || fail "libvok.so does not lead to libvok.so.1"

# The program built with pkg-config, and with CMake.
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
version=$(pkg-config --modversion vok)
[ "$version" = "$("$build/vok" --version | sed -n '1s/^vok //p')" ] || fail "vok.pc says version $version"
# shellcheck disable=SC2046 # the flags are words
cc -Wall -Wextra -Werror -o "$scratch/bin/pkg-config" "$here/consumer/wrk2mid.c" \
  $(pkg-config --cflags --libs vok) -Wl,-rpath,"$prefix/lib" || fail "cc with pkg-config's flags failed"
"$cmake" -S "$here/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$scratch/consumer.log" 2>&1 &&
  "$cmake" --build "$scratch/consumer" >>"$scratch/consumer.log" 2>&1 ||
  { cat "$scratch/consumer.log"; fail "the program did not build with find_package(vok)"; }
cp "$scratch/consumer/wrk2mid" "$scratch/bin/find_package"
cp "$scratch/consumer/wrk2mid_static" "$scratch/bin/static"
readelf -d "$scratch/bin/pkg-config" | grep -q 'NEEDED.*\[libvok\.so\.1\]' || fail "pkg-config's program does not link libvok.so.1"
readelf -d "$scratch/bin/find_package" | grep -q 'NEEDED.*\[libvok\.so\.1\]' || fail "vok::vok does not link libvok.so.1"
! readelf -d "$scratch/bin/static" | grep -q 'libvok' || fail "vok::vok_static links libvok dynamically"

# The inputs: the examples, the seeds and the regressions, each name once.
for dir in examples tests/fuzz/corpus tests/fuzz/regressions; do
  for f in "$source_dir/$dir"/*.wrk; do
    name=$(basename "$f")
    [ -e "$scratch/in/$name" ] || cp "$f" "$scratch/in/$name"
  done
done

# What vok does with each file, one run per file, in this order.
mkdir "$scratch/vok"
cd "$scratch/in"
: >"$scratch/vok.err"
: >"$scratch/vok.json"
: >"$scratch/vok.status"
for f in *.wrk; do
  status=0
  "$build/vok" -o "$scratch/vok" -- "$f" >/dev/null 2>>"$scratch/vok.err" || status=$?
  echo "$status" >>"$scratch/vok.status"
  "$build/vok" --dump --json -- "$f" >>"$scratch/vok.json" 2>/dev/null || :
done
files=$(ls -- *.wrk | wc -l)

for way in pkg-config find_package static; do
  mkdir "$scratch/$way"
  : >"$scratch/$way.status"
  : >"$scratch/$way.err"
  for f in *.wrk; do
    status=0
    "$scratch/bin/$way" "$scratch/$way" "$f" 2>>"$scratch/$way.err" || status=$?
    echo "$status" >>"$scratch/$way.status"
  done
  diff -r "$scratch/vok" "$scratch/$way" || fail "$way: the outputs differ from vok's"
  diff "$scratch/vok.err" "$scratch/$way.err" || fail "$way: the lines differ from vok's"
  diff "$scratch/vok.status" "$scratch/$way.status" || fail "$way: the exit statuses differ from vok's"
  "$scratch/bin/$way" --dump *.wrk >"$scratch/$way.json" 2>/dev/null || :
  cmp "$scratch/vok.json" "$scratch/$way.json" || fail "$way: the listings differ from vok --dump --json"
done
echo "libvok $version installed; a C program built with pkg-config, with vok::vok and with" \
  "vok::vok_static converts and lists $files files as vok does ($(wc -l <"$scratch/vok.err") lines)"
