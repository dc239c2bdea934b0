#!/usr/bin/env bash
# tools/run.sh without building anything: a copy of it in a checkout of
# stubs (install-deps.sh, cmake and qca-inspect that print what they got), to
# show that it passes every argument through, adds the built module only when
# none is named, writes nothing but qca-inspect's output to stdout, and shows
# the end of the build's log when a step fails.
# Usage: run_sh_test.sh PATH/TO/run.sh
set -euo pipefail
run_sh=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

root=$work/checkout
mkdir -p "$root/tools" "$root/build/native/bin" "$root/build/windows-x86/bin" "$work/path" "$work/elsewhere"
cp "$run_sh" "$root/tools/run.sh"
cat > "$root/tools/install-deps.sh" <<'EOF'
#!/usr/bin/env bash
echo "Reading package lists... (install-deps on stdout)"
EOF
cat > "$work/path/cmake" <<'EOF'
#!/usr/bin/env bash
echo "-- cmake $* (on stdout)"
if [ "$1" = --build ] && [ -n "${STUB_BUILD_FAILS:-}" ]; then
  echo "inspect/main.cpp:3:1: error: a planted compile error" >&2
  exit 1
fi
EOF
# qca-inspect prints its arguments, one a line.
cat > "$root/build/native/bin/qca-inspect" <<'EOF'
#!/usr/bin/env bash
for a in "$@"; do echo "$a"; done
EOF
cat > "$root/build/windows-x86/wine-run.sh" <<'EOF'
#!/usr/bin/env bash
echo "wine"
for a in "$@"; do echo "$a"; done
EOF
chmod +x "$root/tools/run.sh" "$root/tools/install-deps.sh" "$work/path/cmake" "$root/build/native/bin/qca-inspect" \
  "$root/build/windows-x86/wine-run.sh"
printf '\177ELF' > "$work/elsewhere/renamed"
printf '{"flavors": []}' > "$work/elsewhere/catalogue.json"
export PATH="$work/path:$PATH"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect "ARGS..." EXPECTED-STDOUT: run from another folder, so relative
# arguments must reach qca-inspect as the user wrote them.
bin=$root/build/native/bin
expect() {
  local expected=$1
  shift
  local out err code=0
  out=$(cd "$work/elsewhere" && "$root/tools/run.sh" "$@" 2> "$work/err") || code=$?
  err=$(cat "$work/err")
  [ "$code" -eq 0 ] || fail "run.sh $* exited with $code: $err"
  [ "$out" = "$expected" ] || fail "run.sh $*: stdout is
$out
expected
$expected"
  [ "$(grep -c '^run.sh: ' <<< "$err")" -eq 3 ] || fail "run.sh $*: not one stderr line per step: $err"
}

expect "$bin/BrisACodec.qca"
expect "$bin/BrisACodec.qca
--json" --json
expect "$bin/BrisACodec.qca
--language
german
--catalogue
catalogue.json" --language german --catalogue catalogue.json
expect "--check-strings
strings" --check-strings strings
expect "--language
german
--check-strings=x" --language german --check-strings=x
expect "--scan
dir" --scan dir
expect "--list-checks" --list-checks
expect "--list-checks
2" --list-checks 2
expect "--help" --help
expect "-V" -V
expect "other.qca
--validate" other.qca --validate
expect "--validate
renamed" --validate renamed
expect "wine
$root/build/windows-x86/bin/qca-inspect.exe
$root/build/windows-x86/bin/BrisACodec.qca
--validate" --windows --validate

# A failing build: exit 1, nothing on stdout, the compiler's line on stderr,
# the whole output kept in the log.
code=0
out=$(STUB_BUILD_FAILS=1 "$root/tools/run.sh" --json 2> "$work/err") || code=$?
[ "$code" -eq 1 ] || fail "a failing build exits with $code"
[ -z "$out" ] || fail "a failing build wrote to stdout: $out"
grep -q "building .* failed" "$work/err" || fail "no failed step on stderr: $(cat "$work/err")"
grep -q "a planted compile error" "$work/err" || fail "the log's tail is not shown: $(cat "$work/err")"
grep -q "a planted compile error" "$root/build/run-native.log" || fail "the build's output is not in the log"

[ "$failures" -eq 0 ] && echo "run.sh: all cases pass"
exit "$((failures > 0))"
