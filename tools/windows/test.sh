#!/usr/bin/env bash
# The Windows build, checked on Linux:
#
#   tools/windows/test.sh
#
# - installs what it needs from Debian when it is missing (the MinGW-w64
#   cross compiler of the posix thread model, wine, GoogleTest's sources);
# - cross-builds vok.exe and its tests (warnings are errors) into
#   build-windows/, and vok with its tests for Linux into build/ (or
#   $VOK_LINUX_BUILD) unless they are built already;
# - starts one wine server with a prefix of its own and runs, under wine,
#   the unit tests and the Windows cases (ctest in build-windows/), then the
#   Linux build's end-to-end tests against vok.exe, the long sweeps sampled;
# - converts and lists the examples, the fuzz corpus and its regressions,
#   generated songs with thousands of events and sysex banks, and a sparse
#   work file larger than 4 GiB, with both builds, and compares every output
#   file, standard output, standard error and exit status byte for byte;
# - makes the zip with CPack and checks what it holds: vok.exe, README.md and
#   the license, and a vok.exe that needs no DLL beyond the system's.
#
# It prints the time of each step. Any difference fails it.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
linux=${VOK_LINUX_BUILD:-$root/build}
win=$root/build-windows
jobs=4
start=$SECONDS
step() { echo "== windows: $* ($((SECONDS - start)) s)"; }

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
[ -f /usr/x86_64-w64-mingw32/include/windows.h ] || need+=(mingw-w64-x86-64-dev)
command -v wine >/dev/null || need+=(wine)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  step "installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${need[@]}"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vok-windows.XXXXXX")
export WINEPREFIX=$scratch/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no offer to install .NET or Gecko
stop_wine() { wineserver -k 2>/dev/null || true; rm -rf "$scratch"; }
trap stop_wine EXIT

# One server for every wine process of the run: without it each process
# starts its own and pays seconds for it. The prefix is made before any test
# starts, with nothing inherited, so that its services hold no test's pipes.
step "starting wine in $WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

step "building vok for Linux in $linux"
[ -f "$linux/CMakeCache.txt" ] || cmake -S . -B "$linux" >/dev/null
cmake --build "$linux" -j"$jobs" >/dev/null

step "cross-building vok.exe in $win"
t0=$SECONDS
cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVOK_WERROR=ON >/dev/null
cmake --build "$win" -j"$jobs" >/dev/null
build_seconds=$((SECONDS - t0))
exe=$win/vok.exe
echo "vok.exe: $(stat -c %s "$exe") bytes, built in $build_seconds s"

step "unit tests and Windows cases under wine"
t0=$SECONDS
ctest --test-dir "$win" -j"$jobs" --output-on-failure >"$scratch/unit.log" 2>&1 ||
  { cat "$scratch/unit.log"; exit 1; }
tail -n 3 "$scratch/unit.log"
unit_seconds=$((SECONDS - t0))

step "end-to-end tests of the Linux build against vok.exe under wine"
t0=$SECONDS
VOK_PROGRAM=$exe VOK_EMULATOR=wine VOK_SWEEP_STRIDE=${VOK_SWEEP_STRIDE:-16} \
  ctest --test-dir "$linux" -j"$jobs" --output-on-failure -E '^(clients|install)\.|fuzz' \
  >"$scratch/e2e.log" 2>&1 || { cat "$scratch/e2e.log"; exit 1; }
# The count, and the cases skipped for vok.exe (each says why in its code).
sed -n '/tests passed/p; /^\s*[0-9]* - .*(Skipped)$/p' "$scratch/e2e.log"
e2e_seconds=$((SECONDS - t0))

step "comparing the outputs of both builds"
t0=$SECONDS
cmpdir=$scratch/compare
mkdir -p "$cmpdir/in"
cp examples/*.wrk "$cmpdir/in/"
for f in tests/fuzz/corpus/* tests/fuzz/regressions/*; do
  [ -f "$f" ] && cp "$f" "$cmpdir/in/fuzz-$(basename "$f" .wrk).wrk"
done
gen=$linux/bench/make_corpus
"$gen" small "$cmpdir/in" 40 >/dev/null
"$gen" big "$cmpdir/in/big4.wrk" 4 >/dev/null
"$gen" block "$cmpdir/in/falling.wrk" falling >/dev/null
# A work file of 4.5 GiB that takes no room on disk: ballad's header, three
# unknown blocks of 1.5 GiB left as holes, then ballad's blocks. Both builds
# must pass over the holes and convert what follows as ballad.
python3 - "$cmpdir/in/huge.wrk" examples/ballad.wrk <<'EOF'
import struct, sys
ballad = open(sys.argv[2], 'rb').read()
with open(sys.argv[1], 'wb') as f:
    f.write(ballad[:112])
    for _ in range(3):
        f.write(bytes([3]) + struct.pack('<i', 0x60000000))
        f.seek(0x60000000, 1)
    f.write(ballad[112:])
EOF
compared=0
for w in "$cmpdir"/in/*.wrk; do
  name=$(basename "$w" .wrk)
  for mode in convert dump json; do
    case $mode in
      convert) args=("$name") ;;
      dump) args=(--dump "$name") ;;
      json) args=(--dump --json "$name") ;;
    esac
    for side in linux windows; do
      d=$cmpdir/$side
      rm -rf "$d" && mkdir -p "$d"
      ln -s "$w" "$d/$name.wrk" 2>/dev/null || cp "$w" "$d/"
      if [ $side = linux ]; then
        (cd "$d" && set +e; "$linux/vok" "${args[@]}" >out 2>err </dev/null; echo $? >status)
      else
        (cd "$d" && set +e; wine "$exe" "${args[@]}" >out 2>err </dev/null; echo $? >status)
      fi
    done
    for part in out err status "$name.mid"; do
      if [ -e "$cmpdir/linux/$part" ] || [ -e "$cmpdir/windows/$part" ]; then
        if ! cmp -s "$cmpdir/linux/$part" "$cmpdir/windows/$part"; then
          echo "FAIL: vok ${args[*]}: $part differs between the builds" >&2
          diff <(od -c "$cmpdir/linux/$part" | head -20) <(od -c "$cmpdir/windows/$part" | head -20) >&2 || true
          exit 1
        fi
        compared=$((compared + 1))
      fi
    done
    [ "$name:$mode" != huge:convert ] || cp "$cmpdir/windows/huge.mid" "$cmpdir/huge.mid"
  done
done
# The holes were passed over: the huge file converts as ballad does.
mkdir -p "$cmpdir/ballad" && cp examples/ballad.wrk "$cmpdir/ballad/"
(cd "$cmpdir/ballad" && "$linux/vok" ballad >/dev/null)
cmp "$cmpdir/ballad/ballad.mid" "$cmpdir/huge.mid"
compare_seconds=$((SECONDS - t0))
echo "$compared outputs compared, all identical, in $compare_seconds s"

step "the zip"
(cd "$win" && cpack -G ZIP >/dev/null)
zip=$(ls "$win"/vok-*-windows-x86_64.zip)
top=$(basename "$zip" .zip)
want="$top/README.md
$top/vok.exe"
[ -f LICENSE ] && want="$top/LICENSE
$want"
have=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$zip")
if [ "$have" != "$want" ]; then
  echo "FAIL: $zip holds:" >&2
  echo "$have" >&2
  echo "instead of:" >&2
  echo "$want" >&2
  exit 1
fi
unpacked=$scratch/unpacked
mkdir -p "$unpacked"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$unpacked"
cmp "$unpacked/$top/README.md" README.md
[ ! -f LICENSE ] || cmp "$unpacked/$top/LICENSE" LICENSE
dlls=$(x86_64-w64-mingw32-objdump -p "$unpacked/$top/vok.exe" | sed -n 's/^\s*DLL Name: //p' | sort -u)
for dll in $dlls; do
  case ${dll,,} in
    kernel32.dll | msvcrt.dll | shell32.dll | user32.dll | advapi32.dll | api-ms-win-*) ;;
    *) echo "FAIL: the zip's vok.exe needs $dll" >&2; exit 1 ;;
  esac
done
mkdir -p "$unpacked/run" && cp examples/ballad.wrk "$unpacked/run/"
(cd "$unpacked/run" && wine "$unpacked/$top/vok.exe" ballad </dev/null >/dev/null)
cmp "$unpacked/run/ballad.mid" "$cmpdir/ballad/ballad.mid"
echo "$(basename "$zip"): $(stat -c %s "$zip") bytes: $(echo $have | tr '\n' ' '); needs only $(echo $dlls | tr '\n' ' ')"

step "done: build $build_seconds s, unit and Windows tests $unit_seconds s, end-to-end tests $e2e_seconds s, comparison $compare_seconds s"
