#!/usr/bin/env bash
# Installs a build into a prefix, moves the prefix, builds the example host
# against it with CMake and with pkg-config and the example module with the
# installed CMake functions, registers the installed module with the installed
# quorvel-regsvr, and runs them all.
#
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QUORVEL_REGISTRY=$work/registry.db

cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
prefix=$work/moved

echo "--- the host, with find_package(Quorvel)"
cmake -S "$source/examples/host" -B "$work/host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/host" >/dev/null

echo "--- the host, with pkg-config"
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name quorvel-platform.pc)")
read -r -a flags <<<"$(pkg-config --cflags --libs quorvel-platform)"
c++ -std=c++17 -o "$work/host-pc" "$source/examples/host/host.cpp" "${flags[@]}" \
  -Wl,-rpath,"$(pkg-config --variable=libdir quorvel-platform)"

echo "--- a module of another project, with quorvel_compile_idl and quorvel_add_module"
cmake -S "$source/examples/module" -B "$work/module" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/module" >/dev/null
[ "$("$work/module/greeter-check" "$work/module/greeter.so")" = "Hello, Linux!" ]

echo "--- registering the installed module with the installed tool"
module=$(realpath "$(pkg-config --variable=module quorvel-platform)")
"$prefix/bin/quorvel-regsvr" "$module"
listing=$("$prefix/bin/quorvel-regsvr" --list)
grep -q "module: $module" <<<"$listing"

echo "--- running both hosts and the installed tools"
"$work/host/quorvel-host" "$work/cmake.cfb"
"$work/host-pc" "$work/pkg-config.cfb"
[ "$("$prefix/bin/quorvel-stg" ls "$work/cmake.cfb")" = "Values  48 bytes" ]
"$prefix/bin/quorvel-demo" "$work/demo.cfb" >/dev/null
"$prefix/bin/quorvel-idl" --version

echo "--- the Python package from the prefix"
python=$(command -v /usr/bin/python3 || command -v python3)
[ "$(cd "$work" && PYTHONPATH="$prefix/lib/python3/dist-packages" "$python" -c 'import quorvel
quorvel.register()
v = quorvel.Dispatch("Quorvel.BoundNumericVariable")
v.Value = 1.5
print(v.Value)')" = "1.5" ]
echo "install test passed"
