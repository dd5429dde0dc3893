#!/usr/bin/env bash
# The web stage: builds the WebAssembly converter, its npm package vok-wasm
# and the page, checks the module against the native vok under node, the
# package as npm packs and installs it (under node, in headless Chromium and
# with tsc), and the page in headless Chromium, and makes the release of the
# page (a folder that opens from disk, and its zip) in build-web/release/
# and the package's tarball, build-web/vok-wasm-VERSION.tgz.
#
#   web/test.sh [NATIVE_VOK]
#
# NATIVE_VOK is the native vok to compare with; without it one is built in
# build-web-native/. Whatever is missing is installed first: emscripten,
# Chromium, node and npm, Python with mido (Debian packages), and the
# browser driver, the accessibility checker and TypeScript pinned in
# web/package-lock.json (npm ci). VOK_WEB_BUILD names another build
# directory than build-web/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VOK_WEB_BUILD:-$root/build-web}

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v emcc >/dev/null || need+=(emscripten)
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
[ -x /usr/bin/chromium ] || need+=(chromium)
[ -x /usr/bin/python3 ] || need+=(python3)
/usr/bin/python3 -c 'import mido' 2>/dev/null || need+=(python3-mido)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${need[@]}"
fi
# Every package of the lock file, at its version, or npm ci.
stale=$(node -e "
  const lock = require('./web/package-lock.json').packages;
  for (const [path, p] of Object.entries(lock)) {
    if (!path) continue;
    let have = '';
    try { have = require('./web/' + path + '/package.json').version; } catch (e) {}
    if (have !== p.version) console.log(path);
  }")
if [ -n "$stale" ]; then
  (cd web && npm ci --no-audit --no-fund)
fi

if [ $# -ge 1 ]; then
  native=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
  cmake -S . -B build-web-native -DVOK_TESTS=OFF >/dev/null
  cmake --build build-web-native -j4 --target vok >/dev/null
  native=$root/build-web-native/vok
fi

start=$SECONDS
echo "== the WebAssembly converter, its package and the page"
# Debian's emscripten finds its JavaScript modules there.
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S web -B "$build" -DVOK_WERROR=ON >/dev/null
cmake --build "$build" -j4
ls -l "$build/package/vok_wasm.wasm" "$build/package/vok_wasm.js" "$build/page/index.html"

export VOK_NATIVE=$native VOK_WEB_BUILD=$build
echo "== the module under node, against $native"
node web/tests/wasm_test.mjs
echo "== the package: npm pack, npm install, node, Chromium, tsc"
node web/tests/package_test.mjs
echo "== the page in headless Chromium"
for t in page viewer player layout; do
  node "web/tests/${t}_test.mjs"
done

echo "== the release of the page"
version=$(sed -n 's/^project(vok VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
node web/release.mjs "$build/page/index.html" "$version" "$build/release"
echo "web stage done in $((SECONDS - start)) s"
