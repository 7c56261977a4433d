#!/usr/bin/env bash
# Compares the dynamic symbols that libnelu_capture_image.so defines with the
# reviewed list tests/package/exported_symbols.txt (demangled, sorted).
#   check_exports.sh LIBRARY EXPECTED_LIST [--update]
#
# The list has two parts. Above the line "# outside the stable interface"
# stand the symbols of the stable interface (what the installed headers
# declare); below it the symbols that are exported although no installed
# header declares them, each kept for a reason given in a comment. Lines
# starting with '#' are comments. Both parts together must equal the
# library's exports; a symbol may move between the parts only by review.
set -euo pipefail
lib="$1"; expected="$2"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
nm -D --defined-only -C "$lib" | cut -d' ' -f3- | grep -v '^NELU_CAPTURE_IMAGE_' | LC_ALL=C sort -u \
  > "$work/actual"
if [ "${3:-}" = "--update" ]; then
  # Keeps the comments and the outside part; a new symbol joins the stable
  # part, a gone one leaves the list.
  marker="# outside the stable interface"
  sed -n "/^$marker/,\$p" "$expected" > "$work/outside-part"
  grep -v '^#' "$work/outside-part" | grep -v '^$' | LC_ALL=C sort -u > "$work/outside" || true
  sed -n "1,/^$marker/p" "$expected" | grep '^#' | grep -v "^$marker" > "$work/head" || true
  LC_ALL=C comm -23 "$work/actual" "$work/outside" > "$work/stable"
  { cat "$work/head" "$work/stable"; grep -vxF -f <(LC_ALL=C comm -13 "$work/actual" "$work/outside") \
      "$work/outside-part" || true; } > "$expected"
  echo "updated $expected ($(wc -l < "$work/actual") symbols)"
  exit 0
fi
grep -v '^#' "$expected" | grep -v '^$' | LC_ALL=C sort > "$work/listed"
duplicates="$(uniq -d "$work/listed")"
if [ -n "$duplicates" ]; then
  echo "listed twice in $expected:" >&2
  echo "$duplicates" >&2
  exit 1
fi
if ! diff -u "$work/listed" "$work/actual"; then
  echo "exported symbols differ from $expected (+ = exported now, - = missing)" >&2
  exit 1
fi
echo "exports match ($(wc -l < "$work/actual") symbols, $(sed -n '/^# outside the stable interface/,$p' \
  "$expected" | grep -vc '^#\|^$' || true) of them outside the stable interface)"
