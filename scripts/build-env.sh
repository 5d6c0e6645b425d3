# shellcheck shell=bash
# Sourced by the build scripts: settings they share.
#   JOBS=N   parallel build and test jobs (default: the number of CPUs)
# Sets: here (the project root), jobs, and cam_configure BUILD_DIR ARGS...
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-$(nproc)}
case $jobs in
  '' | *[!0-9]* | 0) echo "JOBS must be a positive number, not '$jobs'" >&2; exit 2 ;;
esac

# The compiler cache sees paths relative to the project root and leaves the
# working directory out of its hash, so a fresh clone in another folder (CI)
# hits what an earlier build left.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
# A header written just before its compile (a checkout or rebase right
# before the build) would otherwise keep the compile out of the direct-mode
# index, the only lookup that works across folders.
export CCACHE_SLOPPINESS=include_file_mtime,include_file_ctime

# Configures a Ninja build folder: cam_configure DIR [CMAKE ARGS...]
cam_configure() {
  local dir=$1
  shift
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$here" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
}
