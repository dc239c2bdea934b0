#!/usr/bin/env bash
# Installs the Debian packages that both build legs and their tests need, and
# fetches Debian's Google Benchmark sources for the Windows leg into
# build/deps. Safe to run again: what is already there is left alone.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang llvm libclang-rt-14-dev gcovr dpkg-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386
)

cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Google Benchmark for the Windows leg: Debian ships it built for Linux only,
# so the cross build compiles it from Debian's source package.
if ! ls build/deps/benchmark_*.orig.tar.gz > /dev/null 2>&1; then
  sources=/etc/apt/sources.list.d/brisacodec-sources.sources
  if [ ! -f "$sources" ]; then
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
      $sudo tee "$sources" > /dev/null
    $sudo apt-get update -q
  fi
  mkdir -p build/deps
  (cd build/deps && apt-get source --download-only -q benchmark)
fi
