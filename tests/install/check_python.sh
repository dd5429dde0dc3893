#!/bin/sh
# Installs the Python module as a user does from a checkout, into a fresh
# virtual environment, with pip and nothing from any registry:
#
#   check_python.sh PYTHON VOK MAKE_CORPUS SCRATCH_DIR
#
# - `pip install --no-build-isolation --no-index ./python`, in a copy of the
#   checkout (pip builds in the tree it is given), into a virtual
#   environment of PYTHON that sees the system's packages (setuptools,
#   wheel, pytest, mido: Debian's);
# - the installed module is the environment's, with its type marker, and
#   passes the module's tests (but for the one of 4 GiB, which the build's
#   module runs), against the built vok.
set -eu
python=$1 vok=$2 corpus=$3 scratch=$4
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }

if ! git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  echo "$source_dir is no git checkout; skipped"
  exit 77
fi
rm -rf "$scratch"
mkdir -p "$scratch/src"
# The checkout's files as they are in the working tree.
(cd "$source_dir" && git ls-files -z -co --exclude-standard | tar --null -T - -cf -) |
  tar -xf - -C "$scratch/src"
"$python" -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/pip" install --no-build-isolation --no-index --no-cache-dir \
  --disable-pip-version-check -q "$scratch/src/python" >"$scratch/pip.log" 2>&1 ||
  { tail -40 "$scratch/pip.log"; fail "pip install --no-build-isolation --no-index ./python failed"; }

cd "$scratch"
where=$("$scratch/venv/bin/python" -c 'import os, vok; print(os.path.dirname(vok.__file__))')
case "$where" in
  "$scratch/venv/"*) ;;
  *) fail "the module imported is $where, not the environment's" ;;
esac
[ -f "$where/py.typed" ] || fail "no py.typed installed"
version=$("$scratch/venv/bin/pip" show vok | sed -n 's/^Version: //p')
[ "$version" = "$("$vok" --version | sed -n '1s/^vok //p')" ] || fail "pip installed version $version"
VOK_BINARY=$vok VOK_MAKE_CORPUS=$corpus "$scratch/venv/bin/python" -m pytest -q -p no:cacheprovider \
  -k 'not 4_gib' "$scratch/src/python/tests" || fail "the installed module fails its tests"
echo "pip installed vok $version into a virtual environment without a registry; its tests pass"
