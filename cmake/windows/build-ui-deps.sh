#!/usr/bin/env bash
# Cross-builds the window toolkit's two libraries for the Windows program
# (pugixml for the layouts, libzip for the skin archive) from Debian's own
# source packages, once per machine, into a cache folder named by the hash
# of this recipe:  build-ui-deps.sh <cache-root>  prints the prefix it filled.
# A recipe of its own beside build-deps.sh, so that adding these two did
# not rebuild the others; configuring the Windows build runs it.
set -euo pipefail

pugixml_ver=1.13-0.2
libzip_ver=1.7.3-1
host=x86_64-w64-mingw32
jobs=${VELNORA_WIN_JOBS:-2}

recipe_hash=$( { cat "$0"; $host-g++-posix --version; } | sha256sum | cut -c1-16)
root=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/velnora-win}
prefix=$root/ui-$recipe_hash
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
toolchain=$(cd "$(dirname "$0")" && pwd)/mingw-w64.cmake
work=$root/work-ui-$recipe_hash
mkdir -p "$work" "$prefix"/{include,lib}
log() { echo "build-ui-deps: $*" >&2; }
export CFLAGS="-O2 -ffunction-sections -fdata-sections" CXXFLAGS="-O2 -ffunction-sections -fdata-sections"

fetch() {  # fetch <source package> <version> <folder prefix>: unpacks into $work, prints the folder
  rm -rf "$work/$3"*
  (cd "$work" && apt-get source -qq --only-source "$1=$2" >/dev/null 2>&1) || {
    log "apt-get source $1=$2 failed (is a deb-src entry configured? ./dev adds one)"; exit 1; }
  find "$work" -maxdepth 1 -mindepth 1 -type d -name "$3*" | head -1
}

log "pugixml $pugixml_ver"
src=$(fetch pugixml "$pugixml_ver" pugixml-)
$host-g++-posix -std=c++17 $CXXFLAGS -c "$src/src/pugixml.cpp" -o "$work/pugixml.o"
rm -f "$prefix/lib/libpugixml.a"
$host-ar rcs "$prefix/lib/libpugixml.a" "$work/pugixml.o"
cp "$src/src/pugixml.hpp" "$src/src/pugiconfig.hpp" "$prefix/include/"

log "libzip $libzip_ver"
src=$(fetch libzip "$libzip_ver" libzip-)
# Reading and writing plain and deflated entries: no other compressors, no
# encryption; zlib is Debian's prebuilt mingw one.
cmake -S "$src" -B "$work/libzip-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF \
  -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
  -DZLIB_INCLUDE_DIR=/usr/$host/include -DZLIB_LIBRARY=/usr/$host/lib/libz.a >/dev/null
cmake --build "$work/libzip-build" -j"$jobs" >/dev/null
cmake --install "$work/libzip-build" >/dev/null

rm -rf "$work"
touch "$prefix/.complete"
log "done: $prefix"
echo "$prefix"
