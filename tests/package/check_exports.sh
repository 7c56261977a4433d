#!/usr/bin/env bash
# Compares the dynamic symbols that libnelu_capture_image.so defines with the
# reviewed list tests/package/exported_symbols.txt (demangled, sorted).
#   check_exports.sh LIBRARY EXPECTED_LIST [--update]
set -euo pipefail
lib="$1"; expected="$2"
actual="$(mktemp)"; trap 'rm -f "$actual"' EXIT
nm -D --defined-only -C "$lib" | cut -d' ' -f3- | grep -v '^NELU_CAPTURE_IMAGE_' | LC_ALL=C sort -u > "$actual"
if [ "${3:-}" = "--update" ]; then
  cp "$actual" "$expected"
  echo "updated $expected ($(wc -l < "$expected") symbols)"
  exit 0
fi
if ! diff -u "$expected" "$actual"; then
  echo "exported symbols differ from $expected (+ = exported now, - = missing)" >&2
  exit 1
fi
echo "exports match ($(wc -l < "$actual") symbols)"
