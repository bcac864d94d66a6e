#!/usr/bin/env bash
# Installs what is missing and builds the project.
#   scripts/build.sh [BUILD_DIR] [extra cmake options...]
# Default folder: build (g++). Warnings are errors only with -DORVEL_WERROR=ON (scripts/test.sh).
# BUILD_TARGETS="a b": build only these targets (scripts/demo.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
dir=${1:-build}; shift || true
case "$dir" in /*) ;; *) dir="$top/$dir" ;; esac
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
# shellcheck disable=SC2086
cmake --build "$dir" -j"$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
