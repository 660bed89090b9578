#!/usr/bin/env bash
# Builds the Debian package of a build and checks what it holds and declares.
#
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
deb=$(ls "$work"/quorvel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libffi8 libsqlite3-0; do
  grep -q "$needed" <<<"$depends" || { echo "Depends lacks $needed: $depends"; exit 1; }
done
contents=$(dpkg-deb -c "$deb")
for file in usr/lib/libquorvel_platform.so.0 usr/lib/quorvel/quorvel.so usr/lib/quorvel/quorvel.tlb \
    usr/include/quorvel/platform.h usr/include/quorvel/quorvel.h usr/bin/quorvel-regsvr \
    usr/bin/quorvel-stg usr/bin/quorvel-idl usr/bin/quorvel-demo \
    usr/lib/cmake/Quorvel/QuorvelConfig.cmake usr/lib/pkgconfig/quorvel-platform.pc \
    usr/share/doc/quorvel/TYPELIB_FORMAT.md usr/share/doc/quorvel/host-guide.md \
    usr/lib/python3/dist-packages/quorvel/__init__.py usr/lib/python3/dist-packages/quorvel/_location.py; do
  grep -q " \./$file" <<<"$contents" || { echo "the package lacks $file"; exit 1; }
done
echo "package test passed: $(basename "$deb"), Depends: $depends"
