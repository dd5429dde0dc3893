#!/bin/sh
# Builds the Debian package of the build into a scratch directory, as
# `cpack -G DEB` does in the build directory, and checks what it holds:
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
