#!/usr/bin/env bash
# Compound files at scale, whole process: makes a 100 MiB and a 480 MiB
# document with Quorvel's writer, then reads every stream and copies the
# document with Quorvel and with libgsf, printing seconds and peak memory side
# by side (the median of RUNS runs each).
#
#   bench/compound_file_bench.sh [BUILD_DIR] [RUNS]
#
# Needs the default build (the large-file tool and quorvel-stg), libgsf-bin and
# libgsf-1-dev (installed here when run as root) and /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
runs=${2:-3}
tool=$build/bin/large_file_tool
stg=$build/bin/quorvel-stg
[ -x "$tool" ] && [ -x "$stg" ] || { echo "build $build first (cmake --build --preset default)" >&2; exit 2; }
if ! pkg-config --exists libgsf-1 || ! command -v gsf >/dev/null || [ ! -x /usr/bin/time ]; then
  [ "$(id -u)" -eq 0 ] || { echo "install libgsf-1-dev libgsf-bin time" >&2; exit 2; }
  apt-get update -qq && apt-get install -y -qq --no-install-recommends libgsf-1-dev libgsf-bin time pkg-config >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-cfb-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
cc -O2 -o "$work/gsf_copy" bench/gsf_copy.c $(pkg-config --cflags --libs libgsf-1)

# Prints "SECONDS PEAK_MIB" of one run of the command, its output discarded.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null
  awk '{ printf "%.2f %.0f\n", $1, $2 / 1024 }' "$work/time"
}

# The median over the runs of each column.
median() {
  local cmd=("$@") lines=()
  for _ in $(seq "$runs"); do lines+=("$(measure "${cmd[@]}")"); done
  local middle=$(((runs + 1) / 2))
  echo "$(printf '%s\n' "${lines[@]}" | cut -d' ' -f1 | sort -n | sed -n "${middle}p")" \
    "$(printf '%s\n' "${lines[@]}" | cut -d' ' -f2 | sort -n | sed -n "${middle}p")"
}

read_all_quorvel() { for s in Data Small Tail; do "$stg" cat "$1" "$s"; done; }
read_all_gsf() { for s in Data Small Tail; do gsf cat "$1" "$s"; done; }
export -f read_all_quorvel read_all_gsf
export stg

printf '| %-8s | %-5s | %-16s | %-16s | %-5s |\n' document task "Quorvel s / MiB" "libgsf s / MiB" ratio
printf '|----------|-------|------------------|------------------|-------|\n'
for mib in 100 480; do
  doc=$work/doc-$mib.cfb
  "$tool" make "$doc" "$mib"
  for task in read copy; do
    if [ "$task" = read ]; then
      ours=$(median bash -c 'read_all_quorvel "$0"' "$doc")
      theirs=$(median bash -c 'read_all_gsf "$0"' "$doc")
    else
      ours=$(median "$tool" copy "$doc" "$work/ours.cfb")
      theirs=$(median "$work/gsf_copy" "$doc" "$work/theirs.cfb")
    fi
    read -r ot om <<<"$ours"
    read -r tt tm <<<"$theirs"
    ratio=$(awk -v a="$ot" -v b="$tt" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
    printf '| %-8s | %-5s | %6s s %5s MiB | %6s s %5s MiB | %5s |\n' "$mib MiB" "$task" \
      "$ot" "$om" "$tt" "$tm" "$ratio"
  done
  rm -f "$doc" "$work/ours.cfb" "$work/theirs.cfb"
done
