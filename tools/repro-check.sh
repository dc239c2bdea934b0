#!/usr/bin/env bash
# Reproducibility: copies the source tree to two folders of different paths,
# builds the release module from each (the Windows DLL, its PDB and the
# package with the inspection tool it carries, and the native shared object;
# no test programs), one after the other, and compares their SHA-256 hashes. With a release build folder as
# argument (build/windows-x86-release, made by tools/release.sh from this
# tree), its DLL, PDB and package must be the same bytes as well.
# Exits 1 when any file differs.
set -euo pipefail
cd "$(dirname "$0")/.."
tree_build=${1:-}

work=build/repro
rm -rf "$work"
copies=("$work/one/BrisACodec" "$work/two/somewhere/else/brisa-copy")

# The time every build takes, as CMake would read it in this tree.
if epoch=$(git log -1 --format=%ct 2>/dev/null); then
  files() { git ls-files -z --cached --others --exclude-standard; }
else
  epoch=$(stat -c %Y CMakeLists.txt)
  files() { find . -path ./build -prune -o -type f -printf '%P\0'; }
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$epoch}

windows=(build/windows-x86-release/bin/BrisACodec.qca build/windows-x86-release/bin/BrisACodec.pdb)
native=build/native-release/bin/BrisACodec.qca
for copy in "${copies[@]}"; do
  mkdir -p "$copy"
  files | tar --null -T - --ignore-failed-read -cf - 2> /dev/null | tar -xf - -C "$copy"
  log=$copy.log
  (
    cd "$copy"
    cmake --preset windows-x86-release -DBUILD_TESTING=OFF
    cmake --build --preset windows-x86-release --target BrisACodec qca_inspect_packaged
    (cd build/windows-x86-release && cpack)
    cmake --preset native-release -DBUILD_TESTING=OFF
    cmake --build --preset native-release --target BrisACodec
  ) > "$log" 2>&1 || { tail -30 "$log"; echo "repro-check: the build in $copy failed"; exit 1; }
  sleep 1  # the second build at another time
done

hashes() {  # the files compared, under build folder $1's tree
  local root=$1 package
  package=$(ls "$root"/build/windows-x86-release/release/BrisACodec-*-win32.zip)
  for f in "${windows[@]}" "${package#"$root"/}" "$native"; do
    [ -f "$root/$f" ] && sha256sum "$root/$f" | sed "s|  $root/|  |" || echo "missing  $f"
  done
}
status=0
first=$(hashes "${copies[0]}")
echo "$first"
if [ "$first" != "$(hashes "${copies[1]}")" ]; then
  echo "repro-check: the builds in ${copies[0]} and ${copies[1]} differ:"
  diff <(echo "$first") <(hashes "${copies[1]}") || true
  status=1
fi
if [ -n "$tree_build" ]; then
  ours=$(cd "$tree_build" && sha256sum bin/BrisACodec.qca bin/BrisACodec.pdb release/BrisACodec-*-win32.zip | sed 's|  .*/|  |')
  copied=$(echo "$first" | grep -v native-release | sed 's|  .*/|  |')
  if [ "$ours" != "$copied" ]; then
    echo "repro-check: $tree_build differs from the copies:"
    diff <(echo "$copied") <(echo "$ours") || true
    status=1
  fi
fi
[ $status -eq 0 ] && echo "repro-check: the same bytes from two folders${tree_build:+ and from $tree_build}"
exit $status
