#!/usr/bin/env bash
# The 32-bit Windows DLL: cross-built with mingw-w64, its export and import
# tables checked, and the conformance host (the end-to-end scenarios through
# LoadLibrary and real stdcall slots) run under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh

if ! ensure_packages_or_skip cmake make libgtest-dev gcc-mingw-w64-i686-win32 g++-mingw-w64-i686-win32 \
  binutils-mingw-w64-i686 wine wine32:i386; then
  echo "SKIPPED: the Win32 DLL stage (cross build, export check, conformance host under Wine)"
  exit 0
fi

jobs=${SMDR_JOBS:-2}
build=build-win32
started=$SECONDS

cmake --preset win32 >/dev/null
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
