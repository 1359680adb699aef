#!/bin/sh
# install_test.sh: installs the build tree into a scratch prefix (or takes PREFIX where it is installed
# already) and builds examples/diag_client.c against it through find_package and through pkg-config. With
# LAB_RUN each build diagnoses, walks the records and uploads to the lab's FTP server, which must then hold
# the archive; without it (cross and sanitizer builds) each starts and refuses a bad option.
# Environment: WORK_DIR SOURCE_DIR CMAKE and BUILD_DIR CC CFLAGS GENERATOR TOOLCHAIN_FILE EMULATOR LAB_RUN PREFIX.
set -eu
: "${WORK_DIR:?}" "${SOURCE_DIR:?}" "${CMAKE:?}"
CC=${CC:-cc} CFLAGS=${CFLAGS:-} GENERATOR=${GENERATOR:-} TOOLCHAIN_FILE=${TOOLCHAIN_FILE:-}
EMULATOR=${EMULATOR:-} LAB_RUN=${LAB_RUN:-} PREFIX=${PREFIX:-}
examples=$SOURCE_DIR/examples
step() { echo "== $*"; }
fail() { echo "$*"; exit 1; }
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR/make"

libdir= # installed in the system's library path
if [ -z "$PREFIX" ]; then
    : "${BUILD_DIR:?}"
    PREFIX=$WORK_DIR/prefix
    step "install into $PREFIX"
    "$CMAKE" --install "$BUILD_DIR" --prefix "$PREFIX" >"$WORK_DIR/install.log"
    pc=$(find "$PREFIX" -name zqdiag.pc)
    [ -n "$pc" ] || fail "no zqdiag.pc installed"
    libdir=$(dirname "${pc%/*}")
    for f in "$PREFIX/include/zq_diag.h" "$PREFIX/share/man/man3/libzqdiag.3" "$libdir/libzqdiag.so.1" \
        "$libdir/cmake/zqdiag/zqdiagConfig.cmake" "$libdir/cmake/zqdiag/zqdiagConfigVersion.cmake"; do
        [ -e "$f" ] || fail "not installed: $f"
    done
    [ "$(readlink "$libdir/libzqdiag.so")" = libzqdiag.so.1 ] || fail "libzqdiag.so does not point at libzqdiag.so.1"
    export PKG_CONFIG_LIBDIR="${pc%/*}" # this prefix only, never the host's
    unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR || true
fi
pkg-config --print-errors --exists 'zqdiag >= 1.0'

step "find_package(zqdiag): examples/CMakeLists.txt"
set -- -S "$examples" -B "$WORK_DIR/cmake" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_C_COMPILER="$CC" \
    -DCMAKE_C_FLAGS="-Werror $CFLAGS"
[ -z "$GENERATOR" ] || set -- "$@" -G "$GENERATOR"
# A cross build looks for packages under the target root only: the prefix joins it, as a staging dir would.
[ -z "$TOOLCHAIN_FILE" ] || set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DCMAKE_FIND_ROOT_PATH="$PREFIX"
"$CMAKE" "$@" >"$WORK_DIR/cmake_configure.log" 2>&1 || { cat "$WORK_DIR/cmake_configure.log"; exit 1; }
"$CMAKE" --build "$WORK_DIR/cmake"

step "pkg-config: examples/Makefile"
make -C "$WORK_DIR/make" -f "$examples/Makefile" VPATH="$examples" CC="$CC" CFLAGS="-O2 -Werror $CFLAGS"

url=ftp://diag:diagpass@203.0.113.21/upload
ftp_dir=/run/zqlab/isp/ftp/upload # the lab's FTP server's directory, as the ISP side sees it
for build in cmake make; do
    client=$WORK_DIR/$build/diag_client
    out=$WORK_DIR/$build.out
    rc=0
    if [ -z "$LAB_RUN" ]; then
        step "$build build: starts and refuses a bad option"
        # shellcheck disable=SC2086
        LD_LIBRARY_PATH=$libdir $EMULATOR "$client" -x >"$out" 2>&1 || rc=$?
        cat "$out"
        [ "$rc" -eq 2 ] && grep -q '^usage: diag_client' "$out" || fail "$build build: exit status $rc"
        continue
    fi
    step "$build build, run in the lab (scenario upload-ftp)"
    # The work and install directories stay the host's inside the lab (under /tmp they would be hidden).
    "$LAB_RUN" --scenario upload-ftp --keep "$WORK_DIR" --keep "$libdir" -- \
        sh -c 'LD_LIBRARY_PATH=$1 "$2" -m 10 -t 120 -u "$3" -w 1 && echo "server:" && ls "$4"' \
        sh "$libdir" "$client" "$url" "$ftp_dir" >"$out" 2>&1 || rc=$?
    cat "$out"
    [ "$rc" -eq 0 ] || fail "$build build: exit status $rc"
    for want in '^diagnosis done (last step: end)' '^pon: GPON.*registered$' '^wan 1: ' \
        '^uploaded as [0-9]*dia\.tar$'; do
        grep -q -- "$want" "$out" || fail "$build build: no line matching '$want'"
    done
    stored=$(sed -n 's/^uploaded as //p' "$out")
    sed -n '/^server:$/,$p' "$out" | grep -q -x -F "$stored" || fail "$build build: the server does not hold $stored"
done

# The installed command, if any, finds the installed library on its own.
if [ -e "$PREFIX/bin/zqdiag" ]; then
    step "installed zqdiag command"
    [ -e "$PREFIX/share/man/man1/zqdiag.1" ] || [ -e "$PREFIX/share/man/man1/zqdiag.1.gz" ] ||
        fail "not installed: zqdiag(1)"
    # shellcheck disable=SC2086
    $EMULATOR "$PREFIX/bin/zqdiag" --help >/dev/null || fail "the installed zqdiag --help failed"
fi
rm -rf "$WORK_DIR"
echo "install test passed"
