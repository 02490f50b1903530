#!/usr/bin/env bash
# Configures and builds one flavour of the project with CMake + Ninja, through ccache.
#   build.sh release   -> build/release  (gcc, optimised; the bundle the run command starts, and the
#                         program's own benchmarks in build/release/bench)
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
# Precompiled headers: ccache may reuse objects built against one (CMakeLists.txt keeps clang's
# time stamp out of it).
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

case "$mode" in
  release)
    dir="$root/build/release"
    # Line tables (-g1) are enough for a crash's stack trace with file and line, and compile about
    # a third faster than full debug information.
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
          "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=OFF
          -DKESTRUNE_PROGRAM_BENCH=ON -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
  test)
    dir="$root/build/test"
    # Line tables are all the sanitizers' stack traces need; full debug information made the
    # test build a good deal slower to compile and link (set KESTRUNE_DEBUG_FLAGS=-g for a debugger).
    debug="${KESTRUNE_DEBUG_FLAGS:--gline-tables-only}"
    args=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 $debug" "-DCMAKE_C_FLAGS_DEBUG=-O0 $debug"
          -DKESTRUNE_SANITIZE=ON -DKESTRUNE_TESTS=ON -DKESTRUNE_FUZZ=ON -DKESTRUNE_BENCH=OFF
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    if command -v ld.lld >/dev/null; then
      # lld links the sanitized test programs several times faster than the default linker.
      args+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
             -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
    fi ;;
  bench)
    dir="$root/build/bench"
    args=(-DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=ON
          -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
  tsan)
    dir="$root/build/tsan"
    # Line tables are all ThreadSanitizer's reports need.
    args=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" "-DCMAKE_C_FLAGS_DEBUG=-O1 -gline-tables-only"
          -DKESTRUNE_TSAN=ON -DKESTRUNE_ROOM_ONLY=ON -DKESTRUNE_TESTS=ON -DKESTRUNE_BENCH=OFF
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: build.sh release|test|bench|tsan [ninja targets...]" >&2; exit 2 ;;
esac

# Precompiled headers halve clang's cold build. ccache still reuses objects built against one in
# the same folder, but not from a clone in another folder (the header image records its folder):
# KESTRUNE_PCH=OFF builds without them, for a cache warmed by clones elsewhere. gcc's header image
# of gtkmm is ~300 MB and costs more to map into every compiler than it saves in parsing (measured
# per file: 10-20 % slower with it), so the gcc flavours build without.
case "$mode" in
  release|bench) pch_default=OFF ;;
  *) pch_default=ON ;;
esac
args+=("-DKESTRUNE_PCH=${KESTRUNE_PCH:-$pch_default}")
# Unity builds: the libraries and test programs compile in batches of files (KESTRUNE_UNITY=OFF
# compiles file by file, so a change rebuilds only its own file; KESTRUNE_UNITY_BATCH sets the
# batch size, 0 for a whole target).
args+=("-DKESTRUNE_UNITY=${KESTRUNE_UNITY:-ON}")
if [ -n "${KESTRUNE_UNITY_BATCH:-}" ]; then args+=("-DKESTRUNE_UNITY_BATCH=$KESTRUNE_UNITY_BATCH"); fi
# Configures when the folder is new or this script's settings for it changed since.
stamp="$dir/.kestrune_build_args"
if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${args[*]}" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "${args[@]}"
  printf '%s' "${args[*]}" >"$stamp"
fi
jobs="${KESTRUNE_JOBS:-$(nproc)}"
cmake --build "$dir" -j "$jobs" -- "$@"
