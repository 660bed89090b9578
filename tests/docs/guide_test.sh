#!/usr/bin/env bash
# Builds the C++ blocks of the host guide, in order, as one program, and runs
# it against the build's module registered in a registry of its own.
#
#   guide_test.sh GUIDE CXX PLATFORM_INCLUDE CONTRACT_INCLUDE BIN_DIR
set -euo pipefail
guide=$1 cxx=$2 platform=$3 contract=$4 bin=$(realpath "$5")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/^```cpp$/ {inside = 1; next} /^```$/ {inside = 0} inside' "$guide" >"$work/guide.cpp"
"$cxx" -std=c++17 -Wall -Wextra -Werror -I"$platform" -I"$contract" "$work/guide.cpp" \
  -L"$bin" -lquorvel_platform -Wl,-rpath,"$bin" -o "$work/guide"
export QUORVEL_REGISTRY=$work/registry.db
"$bin/quorvel-regsvr" "$bin/quorvel.so" >/dev/null
cd "$work"
./guide | tee "$work/said"
grep -q "FEED.FLOW = 125.5" "$work/said"
grep -q "late bound Value = 42" "$work/said"
grep -q "failed: 0x80070057 E_INVALIDARG.*(Invalid Index)" "$work/said"
[ "$("$bin/quorvel-stg" ls guide.cfb)" = "Values  62 bytes" ]
