#!/usr/bin/env bash
# Installs the Debian packages that both build legs and their tests need, and
# fetches Debian's Google Benchmark sources for the Windows leg into
# build/deps, from the archive the machine's apt sources name. Safe to run
# again: what is already there is left alone.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang llvm libclang-rt-14-dev gcovr dpkg-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libssl-dev openssl osslsigncode
  libpugixml-dev
  clang-19 lld-19 llvm-19 python3-pefile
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
# so the cross build compiles it from Debian's source package. Its source
# entry comes from the machine's own apt sources: when they have no deb-src
# entry, one is made from each deb entry of the release the machine runs
# (same archive, components and key), so no archive is named here.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
deb_src_from_deb822() {  # the stanzas of *.sources files
  awk -v suite="$codename" '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris != "" && has_suite) {
        print "Types: deb-src"; print uris; print "Suites: " suite; print components
        if (signed != "") print signed
        print ""
      }
      types = ""; uris = ""; components = ""; signed = ""; enabled = ""; has_suite = 0
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^Types:/ { types = substr($0, 7) }
    /^URIs:/ { uris = $0 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) has_suite = 1 }
    /^Components:/ { components = $0 }
    /^Signed-By: *[^ ]/ { signed = $0 }
    /^Enabled:/ { enabled = $2 }
    END { flush() }' "$@"
}
deb_src_from_one_line() {  # the lines of sources.list and *.list files
  awk -v suite="$codename" '
    $1 == "deb" {
      n = 2
      if ($2 ~ /^\[/) { while (n < NF && $n !~ /\]$/) n++; n++ }
      if ($(n + 1) == suite) { $1 = "deb-src"; print }
    }' "$@"
}
if ! ls build/deps/benchmark_*.orig.tar.gz > /dev/null 2>&1; then
  deb822=()
  one_line=()
  for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && deb822+=("$f"); done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && one_line+=("$f"); done
  if ! cat "${deb822[@]}" "${one_line[@]}" /dev/null 2> /dev/null | grep -qE '^(Types:.*deb-src|deb-src )'; then
    made=/etc/apt/sources.list.d/brisacodec-deb-src
    [ ${#deb822[@]} -gt 0 ] && deb_src_from_deb822 "${deb822[@]}" | $sudo tee "$made.sources" > /dev/null
    [ ${#one_line[@]} -gt 0 ] && deb_src_from_one_line "${one_line[@]}" | $sudo tee "$made.list" > /dev/null
    for f in "$made.sources" "$made.list"; do [ -s "$f" ] || $sudo rm -f "$f"; done
    if [ ! -e "$made.sources" ] && [ ! -e "$made.list" ]; then
      echo "install-deps: no deb entry for $codename in the apt sources to take a deb-src entry from" >&2
      exit 1
    fi
    $sudo apt-get update -q
  fi
  mkdir -p build/deps
  (cd build/deps && apt-get source --download-only -q benchmark)
fi
