#!/usr/bin/env bash
# Builds vok with its tests and runs every one of them:
#
#   tests/run.sh
#
# First it looks for what the tests need beyond what building vok needs:
# GoogleTest, the JSON library that the listings are read back with, the
# MIDI programs that read every output (tests/clients), groff for the manual
# page, dpkg-dev for the Debian package, Python's headers, pytest, venv,
# pip, setuptools and wheel for the Python module, pkg-config for the C
# library, and what the commands of the README and the guides need, which
# a test runs (tests/docs): git, man and emscripten for the web page. Run as root on a machine with
# apt-get, it installs whatever is missing (after apt-get update); anyone
# else gets the one apt-get line to run and exit status 1, before anything
# is built. Then it configures build/ with the tests, builds it and runs
# ctest with one job per core, at most 8. A missing MIDI program fails its
# test here instead of skipping it, so nothing goes unchecked. The exit
# status is ctest's.
#
# VOK_WERROR=ON in the environment makes compiler warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
# need PACKAGE CHECK...: the Debian package PACKAGE is missing unless CHECK
# succeeds.
need() {
  local package=$1
  shift
  "$@" >/dev/null 2>&1 || missing+=("$package")
}
need cmake command -v cmake
need g++ command -v "${CXX:-c++}"
need make command -v make
need libc6-dev test -f /usr/include/pty.h
need libgtest-dev test -f /usr/include/gtest/gtest.h
need nlohmann-json3-dev test -f /usr/include/nlohmann/json.hpp
# Debian's Python modules belong to /usr/bin/python3, whatever python3
# comes first on the PATH; the client tests run that one.
need python3 test -x /usr/bin/python3
need python3-mido /usr/bin/python3 -c 'import mido'
need midicsv command -v midicsv
need timidity command -v timidity
need timgm6mb-soundfont test -f /usr/share/sounds/sf2/TimGM6mb.sf2
need groff-base command -v groff
need dpkg-dev command -v dpkg-shlibdeps
need git command -v git
need man-db command -v man
need emscripten command -v emcc
# The Python module: its headers, and pip into a virtual environment with
# Debian's setuptools and wheel; the C library's test: pkg-config.
need python3-dev /usr/bin/python3 -c 'import os, sys, sysconfig; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))'
need python3-pytest /usr/bin/python3 -c 'import pytest'
need python3-venv /usr/bin/python3 -c 'import ensurepip'
need python3-setuptools /usr/bin/python3 -c 'import setuptools'
need python3-wheel /usr/bin/python3 -c 'import wheel'
need python3-pip /usr/bin/python3 -m pip --version
need pkgconf command -v pkg-config

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
  else
    echo "tests/run.sh: the tests need packages that are missing; as root, run" >&2
    echo "apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

jobs=$(nproc 2>/dev/null || echo 1)
[ "$jobs" -le 8 ] || jobs=8

# The Python module too, even in a build/ first configured without the tests.
cmake -S . -B build -DVOK_TESTS=ON -DVOK_PYTHON=ON ${VOK_WERROR:+"-DVOK_WERROR=$VOK_WERROR"}
cmake --build build -j 4
export VOK_REQUIRE_CLIENTS=1
exec ctest --test-dir build --output-on-failure -j "$jobs"
