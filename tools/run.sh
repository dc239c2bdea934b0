#!/usr/bin/env bash
# Sets up what is missing, builds, and shows what the module tells a host:
# qca-inspect on the built native module. With --windows first, the Windows
# build of qca-inspect inspects the Windows DLL under Wine. Other arguments go
# to qca-inspect as they are (--language german, --validate, --json,
# --check-strings DIR, another module, ...); the built module is added only
# when they name no module and no mode that takes none (--check-strings,
# --scan, --list-checks, --help, --version).
#
# Only qca-inspect writes to stdout, so `tools/run.sh --json > f` is JSON.
# Each step says one line on stderr; its output goes to build/run-<leg>.log,
# whose last lines are shown when a step fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

leg=native
if [ "${1:-}" = "--windows" ]; then
  leg=windows-x86
  shift
fi

mkdir -p "$root/build"
log=$root/build/run-$leg.log
: > "$log"

# step WHAT COMMAND...: runs COMMAND in the checkout with its output in the log.
step() {
  local what=$1
  shift
  echo "run.sh: $what" >&2
  if ! (cd "$root" && "$@") >> "$log" 2>&1 < /dev/null; then
    echo "run.sh: $what failed; the end of $log:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}

# Whether an argument names a module: a file name a module has, or a file
# that starts as a PE or an ELF file does (not a --catalogue or string file).
names_module() {
  case "$1" in
    -*) return 1 ;;
    *.qca | *.dll | *.so) return 0 ;;
  esac
  [ -f "$1" ] || return 1
  local magic
  magic=$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')
  [ "${magic:0:4}" = 4d5a ] || [ "$magic" = 7f454c46 ]
}

add_module=yes
for arg in "$@"; do
  case "$arg" in
    # The modes that take no module.
    --check-strings | --check-strings=* | --scan | --scan=* | --list-checks | --list-checks=* | \
      -h | --help | -V | --version) add_module=no ;;
    *) if names_module "$arg"; then add_module=no; fi ;;
  esac
done

step "checking the packages (tools/install-deps.sh)" tools/install-deps.sh
step "configuring build/$leg" cmake --preset "$leg"
step "building qca-inspect and the module in build/$leg" cmake --build --preset "$leg" --target qca-inspect

bin=$root/build/$leg/bin
module=()
[ "$add_module" = no ] || module=("$bin/BrisACodec.qca")
if [ "$leg" = native ]; then
  exec "$bin/qca-inspect" "${module[@]}" "$@"
else
  exec "$root/build/$leg/wine-run.sh" "$bin/qca-inspect.exe" "${module[@]}" "$@"
fi
