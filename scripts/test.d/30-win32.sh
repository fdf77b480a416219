#!/usr/bin/env bash
# The 32-bit Windows DLL: cross-built with mingw-w64, its export and import
# tables checked, and the conformance host (the end-to-end scenarios through
# LoadLibrary and real stdcall slots) run under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh

if ! ensure_packages_or_skip cmake make libgtest-dev gcc-mingw-w64-i686-win32 g++-mingw-w64-i686-win32 \
  binutils-mingw-w64-i686 wine wine32:i386 libtomlplusplus-dev; then
  echo "SKIPPED: the Win32 DLL stage (cross build, export check, conformance host under Wine)"
  exit 0
fi

jobs=${SMDR_JOBS:-2}
build=build-win32
started=$SECONDS

# PCRE2 for the described-layouts module's DLL: Debian ships none for
# mingw-w64, so its own pcre2 source package (fetched by apt, which checks it
# against the archive's signed index) is cross-built once into the build
# folder. Without it the first module's DLL is built and tested alone.
pcre2=$PWD/$build/pcre2
pcre2_prefix=()
if [ ! -f "$pcre2/prefix/lib/libpcre2-8.a" ]; then
  mkdir -p "$pcre2/lists/partial"
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$pcre2/sources.list"
  apt_options=(-o Dir::Etc::SourceList="$pcre2/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$pcre2/lists" -o Debug::NoLocking=1)
  if (cd "$pcre2" && apt-get "${apt_options[@]}" update >/dev/null 2>&1 &&
      apt-get "${apt_options[@]}" --download-only source pcre2 >/dev/null 2>&1); then
    tar -xzf "$(ls "$pcre2"/pcre2_*.orig.tar.gz | head -n 1)" -C "$pcre2"
    source_dir=$(find "$pcre2" -maxdepth 1 -type d -name 'pcre2-*' | head -n 1)
    cmake -S "$source_dir" -B "$pcre2/build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_SUPPORT_JIT=ON \
      -DPCRE2_BUILD_TESTS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF \
      -DPCRE2_SUPPORT_LIBEDIT=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF -DCMAKE_INSTALL_PREFIX="$pcre2/prefix" >/dev/null
    cmake --build "$pcre2/build" -j"$jobs" >/dev/null
    cmake --install "$pcre2/build" >/dev/null
  else
    echo "no pcre2 source package could be fetched: the described-layouts module's DLL is not built"
  fi
fi
[ -f "$pcre2/prefix/lib/libpcre2-8.a" ] && pcre2_prefix=(-DSMDR_WIN32_PCRE2_PREFIX="$pcre2/prefix")

cmake --preset win32 "${pcre2_prefix[@]}" >/dev/null
cmake --build --preset win32 -j"$jobs"

export WINEPREFIX=$PWD/$build/wineprefix WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko: the conformance host needs neither, and their installers
# would ask for a download.
export WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  prefix_started=$SECONDS
  if ! timeout 300 wineboot -i >"$build/wineboot.log" 2>&1; then
    echo "wineboot failed; its output:" >&2
    cat "$build/wineboot.log" >&2
    exit 1
  fi
  timeout 60 wineserver -w || true
  echo "Wine prefix created in $((SECONDS - prefix_started)) s: $WINEPREFIX"
fi

timeout 900 ctest --preset win32
echo "Win32 stage took $((SECONDS - started)) s"
