#!/usr/bin/env bash
# Builds the release preset and the Debian packages smdr-host and
# smdr-driver-dev from it (debhelper, packaging/debian). The packages land in
# build-release/package/; the last line printed is the path of smdr-host's .deb.
# Needs cmake, g++, the libraries' headers, dpkg-dev, debhelper and help2man.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$(pwd)
build=$source/build-release
jobs=${SMDR_JOBS:-2}

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(dpkg-parsechangelog -l packaging/debian/changelog -SVersion)
project_version=$(sed -n 's/^project(smdr_driver VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "$version" != "$project_version" ]; then
  echo "package.sh: packaging/debian/changelog is at $version, CMakeLists.txt at $project_version" >&2
  exit 1
fi

# The benchmarks use this build too (without tests), so they measure what
# is shipped. Debian's hardening flags (fortified calls, stack protector,
# full RELRO) and debug info for the -dbgsym package come from
# dpkg-buildflags; the preset's -O3 follows its -O2 and wins. The prefix and
# library directory decide where smdr-host looks for its module first.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake --preset release -DSMDR_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" -DSMDR_INSTALL_MODULEDIR="lib/$multiarch/smdr" \
  -DCMAKE_C_FLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
# What the packages install, and nothing else (./scripts/bench.sh builds its own targets).
cmake --build --preset release -j"$jobs" --target smdr-host smdr-pbx-sim smdr_driver smdr_described >/dev/null

# dpkg-buildpackage writes its results beside the directory it builds in:
# a fresh staging directory inside the build keeps them there.
out=$build/package
stage=$out/smdr-host-$version
rm -rf "$out"
mkdir -p "$stage"
cp -r packaging/debian "$stage/debian"
(
  cd "$stage"
  SMDR_SOURCE_DIR=$source SMDR_BUILD_DIR=$build dpkg-buildpackage --build=binary --no-sign >"$out/build.log" 2>&1
) || { tail -n 40 "$out/build.log" >&2; echo "package.sh: dpkg-buildpackage failed, see $out/build.log" >&2; exit 1; }

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
ls "$out"/*.deb
deb=$out/smdr-host_${version}_$arch.deb
[ -f "$deb" ] || { echo "package.sh: no $deb" >&2; exit 1; }
echo "$deb"
