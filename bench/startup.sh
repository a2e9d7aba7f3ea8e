#!/usr/bin/env bash
# Start-up cost of the tool: the median wall time of `tessary --version` and `tessary apps --help`
# over a number of runs, next to /bin/true measured in the same run as the floor of process
# creation on this machine.
#
#   bench/startup.sh [path/to/tessary] [runs]     (defaults: build/tessary, 100)
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${1:-build/tessary}
runs=${2:-100}
if [[ ! -x "$bin" ]]; then
  echo "no executable at $bin; build it first or pass its path" >&2
  exit 1
fi

# A throw-away home so that no profile or cache of the user is read.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache

# Prints the median, in microseconds, of `runs` timed executions of the command given.
median_us() {
  local samples=() start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    samples+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${samples[@]}" | sort -n | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

printf '%-28s %12s\n' "command ($runs runs)" "median (ms)"
for label in "/bin/true" "tessary --version" "tessary apps --help"; do
  case $label in
    /bin/true) us=$(median_us /bin/true) ;;
    "tessary --version") us=$(median_us "$bin" --version) ;;
    "tessary apps --help") us=$(median_us "$bin" apps --help) ;;
  esac
  printf '%-28s %12s\n' "$label" "$(awk -v u="$us" 'BEGIN { printf "%.2f", u / 1000 }')"
done
