#!/usr/bin/env bash
# scripts/format --check accepts a formatted file and refuses a misformatted one.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
cp "$root/.clang-format" "$dir/"
printf 'int add(int a, int b) {\n    return a + b;\n}\n' >"$dir/good.cpp"
printf 'int add(int a,int b){return a+b;}\n' >"$dir/bad.cpp"
"$root/scripts/format" --check "$dir/good.cpp" || { echo "FAIL: a formatted file was refused"; exit 1; }
if "$root/scripts/format" --check "$dir/good.cpp" "$dir/bad.cpp"; then echo "FAIL: a misformatted file passed"; exit 1; fi
"$root/scripts/format" "$dir/bad.cpp"
"$root/scripts/format" --check "$dir/bad.cpp" || { echo "FAIL: formatting did not fix the file"; exit 1; }
echo "PASS"
