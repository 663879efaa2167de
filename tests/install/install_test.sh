#!/usr/bin/env bash
# Installs a finished build into a temporary prefix and builds the consumer
# project against it twice, with CMake's find_package and with pkg-config;
# both find the installed simulator's tracker. Stages an installation for the
# configured prefix and imports the Python module from it as the interpreter
# would from that prefix. Then builds the Debian packages (from a build folder
# for /usr inside BUILD_DIR, kept for the next run), checks what they hold,
# runs lintian on them and imports the module from the unpacked packages.
# usage: install_test.sh REPOSITORY BUILD_DIR
set -euo pipefail
root=$1
build=$2
# shellcheck source=tools/process_groups.sh
source "$root/tools/process_groups.sh"
scratch=$(mktemp -d)
trap 'stop_groups; rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cache_value() { # NAME: the value of a variable in the build's CMake cache
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
python=$(cache_value Python3_EXECUTABLE)
have_module() { compgen -G "$1/python/quorvane*.so" >/dev/null && [ -n "$python" ]; }

# python_from_root ROOT PREFIX: runs the interpreter on standard input with
# its module path for PREFIX redirected into ROOT (an unpacked or staged
# installation): what `import` finds there is what it would find after a real
# installation. No PYTHONPATH, no LD_LIBRARY_PATH.
python_from_root() {
    env -u PYTHONPATH -u LD_LIBRARY_PATH "$python" -I - "$1" "$2"
}

# The module imported from the installation ROOT for PREFIX, with the library
# beside it: both must come from ROOT.
check_module_import() {
    python_from_root "$1" "$2" <<'EOF' || fail "the module does not import from $1 for $2"
import os, sys
root, prefix = sys.argv[1], sys.argv[2].rstrip("/")
moved = [root + p for p in sys.path if p.startswith(prefix + "/") and os.path.isdir(root + p)]
if not moved:
    sys.exit(f"no folder of the interpreter's module path under {prefix} holds files in {root}")
sys.path[:0] = moved
import quorvane
assert quorvane.__file__.startswith(root + "/"), quorvane.__file__
with open("/proc/self/maps") as maps:
    libraries = {line.split()[-1] for line in maps if "libQuorvane.so" in line}
assert libraries and all(p.startswith(root + "/") for p in libraries), libraries
print(f"import quorvane: {os.path.relpath(quorvane.__file__, root)}")
EOF
}

# A relocatable module: a RUNPATH relative to itself, and no path into the
# build tree in what the loader reads.
check_module_file() {
    local module=$1 runpath
    runpath=$(readelf -d "$module" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [[ $runpath == '$ORIGIN/'* ]] || fail "$module has the RUNPATH '$runpath'"
    if readelf -d "$module" | grep -qF "$(cd "$build" && pwd -P)"; then
        fail "$module names a path into the build tree: $(readelf -d "$module" | grep -F /)"
    fi
}

echo "== cmake --install into a temporary prefix =="
cmake --install "$build" --prefix "$prefix" >/dev/null
# The programs find the library from any prefix, without LD_LIBRARY_PATH.
for program in "$prefix"/bin/*; do
    if env -u LD_LIBRARY_PATH ldd "$program" | grep -q 'not found'; then
        fail "$program misses libraries: $(ldd "$program" | grep 'not found')"
    fi
done
# Only the tracker's udev rule is active; the uinput one waits to be copied.
[ "$(ls "$prefix/lib/udev/rules.d")" = 70-quorvane-tracker.rules ] ||
    fail "installed udev rules: $(ls "$prefix/lib/udev/rules.d")"
[ -f "$prefix/share/quorvane/71-quorvane-uinput.rules" ] || fail "the uinput rule is missing"
for page in tracker_config mouse_emulator tracker_demo tracker_sim orientation_replay \
    tracker_record tracker_bridge; do
    gzip -t "$prefix/share/man/man1/$page.1.gz" || fail "no man page for $page"
done

echo "== consumer built with find_package(Quorvane) and with pkg-config =="
consumer=$root/tests/install/consumer
cmake -S "$consumer" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# Plain paths, not through the .pc file's folder.
cflags=$(pkg-config --cflags quorvane | sed "s/ *$//")
[ "$cflags" = "-I$prefix/include" ] || fail "pkg-config --cflags gives '$cflags'"
# shellcheck disable=SC2046  # pkg-config's flags are words on purpose
"${CC:-cc}" -Wall -Wextra -Werror -o "$scratch/consumer_pc" "$consumer/main.c" \
    $(pkg-config --cflags --libs 'quorvane >= 2.0')
unset PKG_CONFIG_PATH

# The installed simulator; its first line is its device path (read through a
# FIFO as in tools/demo.sh, so the read waits exactly as long as needed).
mkdir -p "$scratch/sysfs/class/tty"
mkfifo "$scratch/sim.out"
exec 4<>"$scratch/sim.out"
start_group "$prefix/bin/tracker_sim" --id INST01 >"$scratch/sim.out"
exec 3<"$scratch/sim.out" 4>&-
port=""
read -r port <&3 || true
[ -n "$port" ] || fail "the installed simulator did not start"
# Attached hardware is hidden, so only the simulator is listed.
export QUORVANE_SYSFS_ROOT=$scratch/sysfs QUORVANE_EXTRA_PORTS=$port
env -u LD_LIBRARY_PATH "$scratch/cmake/consumer" "$port" INST01 ||
    fail "the CMake consumer did not find the tracker"
LD_LIBRARY_PATH="$prefix/lib" "$scratch/consumer_pc" "$port" INST01 ||
    fail "the pkg-config consumer did not find the tracker"
stop_groups
unset QUORVANE_SYSFS_ROOT QUORVANE_EXTRA_PORTS

if have_module "$build"; then
    # Staged for the configured prefix (/usr/local by default): the module
    # lands in a folder that the interpreter searches for that prefix.
    configured=$(cache_value CMAKE_INSTALL_PREFIX)
    echo "== Python module installed for $configured =="
    DESTDIR=$scratch/stage cmake --install "$build" >/dev/null
    module=$(find "$scratch/stage" -name 'quorvane*.so')
    [ -n "$module" ] || fail "cmake --install put no Python module into the staging folder"
    check_module_file "$module"
    check_module_import "$scratch/stage" "$configured"
fi

echo "== Debian packages =="
# The packages' layout (multiarch library folder, the module's folder) is
# that of a build for /usr: this one is configured like BUILD_DIR otherwise.
deb_build=$build/deb
options=(-DCMAKE_INSTALL_PREFIX=/usr -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF)
for variable in CMAKE_BUILD_TYPE CMAKE_CXX_FLAGS_RELWITHDEBINFO CMAKE_C_FLAGS_RELWITHDEBINFO \
    CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER Python3_EXECUTABLE; do
    value=$(cache_value "$variable")
    [ -z "$value" ] || options+=("-D$variable=$value")
done
cmake -S "$root" -B "$deb_build" "${options[@]}" >/dev/null
cmake --build "$deb_build" -j "${JOBS:-2}" >/dev/null
(cd "$deb_build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1) ||
    fail "cpack failed: $(cat "$scratch/cpack.log")"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
version=$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
lib=/usr/lib/$multiarch
packages=(libquorvane2 libquorvane-dev quorvane-tools)
have_module "$deb_build" && packages+=(python3-quorvane)
for package in "${packages[@]}"; do
    deb=$scratch/package/${package}_${version}_$arch.deb
    [ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$scratch/package")"
    dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$scratch/$package.files"
    dpkg-deb -x "$deb" "$scratch/root"
done

# expect_files PACKAGE FILE...: the package holds each FILE.
expect_files() {
    local package=$1 f
    shift
    for f in "$@" "/usr/share/doc/$package/copyright" "/usr/share/doc/$package/changelog.gz"; do
        grep -qxF "$f" "$scratch/$package.files" || fail "$package lacks $f"
    done
}
expect_files libquorvane2 "$lib/libQuorvane.so.2" "$lib/libQuorvane.so.$version"
expect_files libquorvane-dev "$lib/libQuorvane.so" /usr/include/quorvane.h \
    "$lib/pkgconfig/quorvane.pc" "$lib/cmake/Quorvane/QuorvaneConfig.cmake" \
    "$lib/cmake/Quorvane/QuorvaneConfigVersion.cmake" "$lib/cmake/Quorvane/QuorvaneTargets.cmake"
expect_files quorvane-tools /usr/lib/udev/rules.d/70-quorvane-tracker.rules \
    /usr/share/quorvane/71-quorvane-uinput.rules /usr/share/quorvane/FAQ.txt \
    /usr/share/applications/quorvane-tracker-config.desktop \
    /usr/share/applications/quorvane-mouse-emulator.desktop \
    /usr/share/icons/hicolor/48x48/apps/quorvane-tracker-config.png \
    /usr/share/icons/hicolor/48x48/apps/quorvane-mouse-emulator.png \
    /usr/share/man/man1/tracker_config.1.gz /usr/share/man/man1/mouse_emulator.1.gz \
    /usr/share/man/man1/tracker_demo.1.gz /usr/share/man/man1/tracker_sim.1.gz \
    /usr/share/man/man1/orientation_replay.1.gz /usr/share/man/man1/tracker_record.1.gz \
    /usr/share/man/man1/tracker_bridge.1.gz
if grep -q 'udev/rules.d/71' "$scratch/quorvane-tools.files"; then
    fail "the uinput rule is active by default"
fi
# Exactly the seven programs: no tests, benchmarks, fuzz targets or tools.
programs=$(cat "$scratch"/*.files | grep '^/usr/bin/.' | sort | tr '\n' ' ')
expected="/usr/bin/mouse_emulator /usr/bin/orientation_replay /usr/bin/tracker_bridge"
expected+=" /usr/bin/tracker_config /usr/bin/tracker_demo /usr/bin/tracker_record /usr/bin/tracker_sim "
[ "$programs" = "$expected" ] || fail "the packages' programs are: $programs"

# depends_on PACKAGE DEPENDENCY...: each is named in the package's Depends.
depends_on() {
    local package=$1 depends d
    shift
    depends=$(dpkg-deb -f "$scratch/package/${package}_${version}_$arch.deb" Depends)
    for d in "$@"; do
        [[ $depends == *"$d"* ]] || fail "$package: Depends lacks $d: $depends"
    done
    echo "$package Depends: $depends"
}
depends_on libquorvane2 libc6 libstdc++6
depends_on libquorvane-dev "libquorvane2 (= $version)"
depends_on quorvane-tools "libquorvane2 (= $version)" libqt6widgets6 libc6
dpkg-deb -I "$scratch/package/quorvane-tools_${version}_$arch.deb" postinst |
    grep -q 'udevadm control --reload-rules' || fail "postinst does not reload the udev rules"
dpkg-deb -I "$scratch/package/libquorvane2_${version}_$arch.deb" shlibs |
    grep -qx "libQuorvane 2 libquorvane2 (>= $version)" || fail "libquorvane2 has no shlibs entry"

# The unpacked development package: plain paths from pkg-config.
cflags=$(PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_PATH="$scratch/root$lib/pkgconfig" \
    pkg-config --cflags quorvane | sed "s/ *$//")
[ "$cflags" = "-I/usr/include" ] || fail "the package's pkg-config --cflags gives '$cflags'"

if have_module "$deb_build"; then
    depends_on python3-quorvane python3-numpy "python3 (<<" libquorvane2
    module=$(grep -m1 '/quorvane.*\.so$' "$scratch/python3-quorvane.files")
    grep -qxF "$(dirname "$module")/quorvane.pyi" "$scratch/python3-quorvane.files" ||
        fail "python3-quorvane lacks the type stub beside $module"
    check_module_file "$scratch/root$module"
    check_module_import "$scratch/root" /usr
fi

echo "== lintian =="
# Any error or warning fails; the informational tags are printed only.
command -v lintian >/dev/null || fail "lintian is not installed (package lintian)"
lintian_flags=(--tag-display-limit 0)
[ "$(id -u)" -ne 0 ] || lintian_flags+=(--allow-root)
status=0
lintian "${lintian_flags[@]}" "$scratch"/package/*.deb >"$scratch/lintian.out" 2>&1 || status=$?
# Status 1 means tags of error severity, which are reported below; more
# means lintian itself failed.
[ "$status" -le 1 ] || fail "lintian failed ($status): $(cat "$scratch/lintian.out")"
if grep -E '^(E|W): ' "$scratch/lintian.out" >&2; then
    fail "lintian reports errors or warnings"
fi
grep -E '^[A-Z]: ' "$scratch/lintian.out" || true
echo "lintian: no errors or warnings in ${#packages[@]} packages"
