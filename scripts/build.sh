#!/usr/bin/env bash
# Configures and builds one flavour of the project with CMake + Ninja, through ccache.
#   build.sh release   -> build/release  (gcc, optimised; the bundle the run command starts)
#   build.sh test      -> build/test     (clang, ASan + UBSan, tests and fuzz targets)
#   build.sh bench     -> build/bench    (gcc, optimised, benchmarks)
#   build.sh tsan      -> build/tsan     (clang, ThreadSanitizer; the room and its tests only)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:-release}"
shift || true

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="$root"      # clones in other folders share cache entries
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"

case "$mode" in
  release)
    dir="$root/build/release"
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=OFF
          -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
  test)
    dir="$root/build/test"
    args=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g" "-DCMAKE_C_FLAGS_DEBUG=-O0 -g"
          -DKESTRUNE_SANITIZE=ON -DKESTRUNE_TESTS=ON -DKESTRUNE_FUZZ=ON -DKESTRUNE_BENCH=OFF
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  bench)
    dir="$root/build/bench"
    args=(-DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=ON
          -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
  tsan)
    dir="$root/build/tsan"
    args=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g"
          -DKESTRUNE_TSAN=ON -DKESTRUNE_ROOM_ONLY=ON -DKESTRUNE_TESTS=ON -DKESTRUNE_BENCH=OFF
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: build.sh release|test|bench|tsan [ninja targets...]" >&2; exit 2 ;;
esac

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "${args[@]}"
fi
jobs="${KESTRUNE_JOBS:-$(nproc)}"
cmake --build "$dir" -j "$jobs" -- "$@"
