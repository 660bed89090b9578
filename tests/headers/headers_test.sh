#!/usr/bin/env bash
# Compiles each public header alone, as a host would include it, with strict
# flags and the oldest standard the headers promise; then a host whose own
# macros came first.
#
#   headers_test.sh CXX PLATFORM_INCLUDE CONTRACT_INCLUDE
set -euo pipefail
cxx=$1 platform=$2 contract=$3
flags=(-std=c++17 -Wall -Wextra -Wdelete-non-virtual-dtor -pedantic-errors -Werror
  -I"$platform" -I"$contract")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for header in "$platform"/quorvel/platform.h "$platform"/quorvel/platform/*.h \
    "$contract"/quorvel/quorvel.h; do
  name=${header#"$platform"/}
  name=${name#"$contract"/}
  echo "#include \"$name\"" >"$work/one.cpp"
  if ! "$cxx" "${flags[@]}" -fsyntax-only "$work/one.cpp"; then
    echo "FAILED: $name alone"
    failed=1
  fi
done
"$cxx" "${flags[@]}" -fsyntax-only "$(dirname "$0")/coexisting_host.cpp" || {
  echo "FAILED: a host whose macros came first"
  failed=1
}
exit $failed
