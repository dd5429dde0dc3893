#!/bin/sh
# Builds the Debian packages of the build into a scratch directory, as
# `cpack -G DEB` does in the build directory, and checks what vok holds:
#
#   check_package.sh CPACK BUILD_DIR SCRATCH_DIR
#
# - exactly vok, its manual page, the copyright file and the changelog, with
#   the modes and owner Debian asks for;
# - the manual page and the changelog compressed as `gzip -9n` does: the
#   most compression, no file name and no time stamp, so that the same page
#   always gives the same bytes; the page unpacks to docs/vok.1;
# - the changelog's version is the package's and the one vok reports;
# - the packaged vok converts an example exactly as the built vok does.
# When the build has the library, libvok1, libvok-dev and python3-vok
# beside it:
# - exactly their files, the library's in the multiarch directory, and
#   libvok1's symbols file (exactly what the library exports, as
#   dpkg-gensymbols finds it), shlibs and ldconfig's trigger, and no script;
# - libvok-dev's pkg-config file builds tests/install/consumer/wrk2mid.c
#   against the unpacked packages, and python3-vok's module imports from
#   them; both convert an example exactly as the built vok does.
set -eu
cpack=$1 build=$2 scratch=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/out" "$scratch/root" "$scratch/packaged" "$scratch/built"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null ||
  fail "cpack failed"
set -- "$scratch"/out/vok_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "not one package in $scratch/out: $*"
deb=$1

# Mode, owner and path of every entry.
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$scratch/contents"
cat >"$scratch/expected" <<'EOF'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/vok
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/vok/
-rw-r--r-- root/root ./usr/share/doc/vok/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/vok/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/vok.1.gz
EOF
diff "$scratch/expected" "$scratch/contents" || fail "the package holds other files (>) than expected (<)"

dpkg-deb -x "$deb" "$scratch/root"
# The ten-byte gzip header: 1F 8B, method 8, no flags (so no name), time 0,
# extra flags 2 (the slowest, best compression), then the system.
for gz in usr/share/man/man1/vok.1.gz usr/share/doc/vok/changelog.gz; do
  header=$(od -An -tx1 -N9 "$scratch/root/$gz" | tr -d ' \n')
  [ "$header" = "1f8b08000000000002" ] || fail "$gz: gzip header $header is not that of gzip -9n"
done
gzip -dc "$scratch/root/usr/share/man/man1/vok.1.gz" | cmp - "$source_dir/docs/vok.1" ||
  fail "the packaged manual page is not docs/vok.1"

version=$(dpkg-deb -f "$deb" Version)
logged=$(gzip -dc "$scratch/root/usr/share/doc/vok/changelog.gz" | sed -n '1s/^vok (\([^)]*\)).*/\1/p')
[ "$logged" = "$version" ] || fail "the changelog's latest version '$logged' is not the package's $version"
reported=$("$scratch/root/usr/bin/vok" --version | head -n 1)
case "$reported" in
  "vok $version" | "vok $version "*) ;;
  *) fail "vok --version says '$reported', the package is $version" ;;
esac

cp "$source_dir/examples/groove.wrk" "$scratch/packaged/"
cp "$source_dir/examples/groove.wrk" "$scratch/built/"
(cd "$scratch/packaged" && "$scratch/root/usr/bin/vok" groove >/dev/null) || fail "the packaged vok failed"
(cd "$scratch/built" && "$build/vok" groove >/dev/null) || fail "the built vok failed"
cmp "$scratch/packaged/groove.mid" "$scratch/built/groove.mid" || fail "the outputs differ"
echo "package $(basename "$deb") checked: version $version, $(dpkg-deb -f "$deb" Depends)"

[ -f "$build/lib/libvok.so.1" ] || exit 0
# The library's packages.
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=./usr/lib/$arch
soabi=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("SOABI"))')
packages="libvok1 libvok-dev"
python=
if [ -f "$build/python/vok/__init__.py" ]; then
  packages="$packages python3-vok"
  python=yes
fi
for package in $packages; do
  set -- "$scratch"/out/${package}_*.deb
  [ $# -eq 1 ] && [ -f "$1" ] || fail "not one $package package in $scratch/out: $*"
  dpkg-deb -c "$1" | awk '{print $1, $2, $6}' | grep -v '/$' >"$scratch/$package.contents"
  dpkg-deb -x "$1" "$scratch/root"
  dpkg-deb -e "$1" "$scratch/$package.control"
  [ "$(dpkg-deb -f "$1" Version)" = "$version" ] || fail "$package is not version $version"
done
cat >"$scratch/expected" <<EOF
lrwxrwxrwx root/root $lib/libvok.so.1
-rw-r--r-- root/root $lib/libvok.so.1.0.0
-rw-r--r-- root/root ./usr/share/doc/libvok1/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/libvok1/copyright
-rw-r--r-- root/root ./usr/include/vok/vok.h
-rw-r--r-- root/root $lib/cmake/vok/vokConfig.cmake
-rw-r--r-- root/root $lib/cmake/vok/vokConfigVersion.cmake
-rw-r--r-- root/root $lib/libvok.a
lrwxrwxrwx root/root $lib/libvok.so
-rw-r--r-- root/root $lib/pkgconfig/vok.pc
-rw-r--r-- root/root ./usr/share/doc/libvok-dev/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/libvok-dev/copyright
EOF
[ -z "$python" ] || cat >>"$scratch/expected" <<EOF
-rw-r--r-- root/root ./usr/lib/python3/dist-packages/vok/__init__.py
-rw-r--r-- root/root ./usr/lib/python3/dist-packages/vok/_vok.$soabi.so
-rw-r--r-- root/root ./usr/lib/python3/dist-packages/vok/py.typed
-rw-r--r-- root/root ./usr/share/doc/python3-vok/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/python3-vok/copyright
EOF
for package in $packages; do cat "$scratch/$package.contents"; done |
  diff "$scratch/expected" - || fail "the library's packages hold other files (>) than expected (<)"
for control in symbols shlibs triggers; do
  [ -f "$scratch/libvok1.control/$control" ] || fail "libvok1 has no $control file"
done
[ ! -e "$scratch/libvok1.control/postinst" ] || fail "libvok1 has a postinst: ldconfig's trigger is enough"
grep -qx 'activate-noawait ldconfig' "$scratch/libvok1.control/triggers" || fail "libvok1 lacks ldconfig's trigger"
cmp "$scratch/libvok1.control/symbols" "$source_dir/packaging/symbols" ||
  fail "libvok1's symbols file is not packaging/symbols"
# dpkg-gensymbols fails (-c4) when the library exports what the symbols
# file does not list, or lacks what it lists.
mkdir -p "$scratch/gensymbols/debian"
cp "$source_dir/packaging/changelog" "$scratch/gensymbols/debian/changelog"
printf 'Source: vok\n\nPackage: libvok1\nArchitecture: any\n' >"$scratch/gensymbols/debian/control"
(cd "$scratch/gensymbols" && dpkg-gensymbols -plibvok1 -v"$version" -e"$scratch/root/$lib/libvok.so.1" \
  -I"$source_dir/packaging/symbols" -O"$scratch/gensymbols/symbols" -c4) ||
  fail "packaging/symbols is not what libvok.so.1 exports"

# The packages at work, unpacked: a C program built with libvok-dev's
# pkg-config file on libvok1, and the Python module; not those of a
# sanitizer build, which need the sanitizers' runtime in whatever loads them.
if [ -n "${VOK_SANITIZED:-}" ]; then
  echo "packages libvok1, libvok-dev and python3-vok checked, not loaded (a sanitizer build)"
  exit 0
fi
mkdir "$scratch/c" "$scratch/python"
# shellcheck disable=SC2046 # the flags are words
cc -o "$scratch/wrk2mid" "$source_dir/tests/install/consumer/wrk2mid.c" \
  $(PKG_CONFIG_LIBDIR="$scratch/root/$lib/pkgconfig" pkg-config --cflags --libs vok) ||
  fail "the C program does not build with libvok-dev"
(cd "$scratch/built" && LD_LIBRARY_PATH="$scratch/root/$lib" "$scratch/wrk2mid" "$scratch/c" groove.wrk) ||
  fail "the C program on libvok1 failed"
cmp "$scratch/c/groove.mid" "$scratch/built/groove.mid" || fail "libvok1 converts otherwise than vok"
if [ -z "$python" ]; then
  echo "packages libvok1 and libvok-dev checked: $(dpkg-deb -f "$scratch"/out/libvok1_*.deb Depends)"
  exit 0
fi
PYTHONPATH="$scratch/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import sys, vok
r = vok.convert_file(sys.argv[1], sys.argv[2])
assert r.outcome == "converted" and vok.__file__.startswith(sys.argv[3]), (r, vok.__file__)
' "$scratch/built/groove.wrk" "$scratch/python/groove.mid" "$scratch/root" || fail "python3-vok failed"
cmp "$scratch/python/groove.mid" "$scratch/built/groove.mid" || fail "python3-vok converts otherwise than vok"
echo "packages libvok1, libvok-dev and python3-vok checked: $(dpkg-deb -f "$scratch"/out/libvok1_*.deb Depends)"
