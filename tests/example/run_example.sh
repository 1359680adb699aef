#!/bin/sh
# run_example.sh: installs the build tree into a scratch prefix, builds
# examples/diag_client.c against the installed files twice (find_package
# through examples/CMakeLists.txt, pkg-config through examples/Makefile),
# and runs each build in the lab as a management process: a diagnosis, the
# walk of its records, and the upload of its package to the lab's FTP
# server, which must then hold the timestamped archive.
#
# Settings come from the environment (tests/example/CMakeLists.txt):
#   BUILD_DIR WORK_DIR SOURCE_DIR CMAKE CC GENERATOR LAB_RUN
# PREFIX=<dir> (optional) uses files installed there already (the Debian
# packages put them under /usr) instead of installing the build tree.
set -eu
: "${WORK_DIR:?}" "${SOURCE_DIR:?}" "${CMAKE:?}" "${LAB_RUN:?}"
CC=${CC:-cc}
GENERATOR=${GENERATOR:-}
PREFIX=${PREFIX:-}
examples=$SOURCE_DIR/examples
url=ftp://diag:diagpass@203.0.113.21/upload

step() { echo "== $*"; }
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR/make"

if [ -z "$PREFIX" ]; then
    : "${BUILD_DIR:?}"
    PREFIX=$WORK_DIR/prefix
    step "install into $PREFIX"
    "$CMAKE" --install "$BUILD_DIR" --prefix "$PREFIX" >"$WORK_DIR/install.log"
    pc=$(find "$PREFIX" -name zqdiag.pc)
    export PKG_CONFIG_LIBDIR="${pc%/*}" # this prefix only, never the host's
    unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR || true
    libdir=$(dirname "${pc%/*}")
else
    libdir= # installed in the system's library path
fi

step "find_package(zqdiag): examples/CMakeLists.txt"
set -- -S "$examples" -B "$WORK_DIR/cmake" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_C_COMPILER="$CC" \
    -DCMAKE_C_FLAGS="-Werror"
[ -z "$GENERATOR" ] || set -- "$@" -G "$GENERATOR"
"$CMAKE" "$@" >"$WORK_DIR/cmake_configure.log" 2>&1 || { cat "$WORK_DIR/cmake_configure.log"; exit 1; }
"$CMAKE" --build "$WORK_DIR/cmake"

step "pkg-config: examples/Makefile"
make -C "$WORK_DIR/make" -f "$examples/Makefile" VPATH="$examples" CC="$CC" CFLAGS="-O2 -Werror"

# The lab's FTP server's directory, as the gateway's ISP side sees it.
ftp_dir=/run/zqlab/isp/ftp/upload
for build in cmake make; do
    step "$build build, run in the lab (scenario upload-ftp)"
    client=$WORK_DIR/$build/diag_client
    out=$WORK_DIR/$build.out
    rc=0
    # The work and install directories stay the host's inside the lab
    # (under /tmp they would be hidden).
    "$LAB_RUN" --scenario upload-ftp --keep "$WORK_DIR" --keep "$libdir" -- \
        sh -c 'LD_LIBRARY_PATH=$1 "$2" -m 10 -t 120 -u "$3" -w 1 && echo "server:" && ls "$4"' \
        sh "$libdir" "$client" "$url" "$ftp_dir" >"$out" 2>&1 || rc=$?
    cat "$out"
    [ "$rc" -eq 0 ] || { echo "$build build: exit status $rc"; exit 1; }
    # What the example must have seen and done, each a line of its own.
    for want in '^diagnosis done (last step: end)' '^pon: GPON.*registered$' '^wan 1: ' '^uploaded as [0-9]*dia\.tar$' \
        '^server:$'; do
        grep -q -- "$want" "$out" || { echo "$build build: no line matching '$want'"; exit 1; }
    done
    stored=$(sed -n 's/^uploaded as //p' "$out")
    sed -n '/^server:$/,$p' "$out" | grep -q -x -F "$stored" ||
        { echo "$build build: the server does not hold $stored"; exit 1; }
done
rm -rf "$WORK_DIR"
echo "example test passed"
