#!/usr/bin/env bash
# Runs two vrphoto binaries on the same photos and compares what they print
# and write, byte for byte: inspect (text and JSON), check (text and JSON),
# extract, preview, convert (every layout and anaglyph), view and exif.
#   scripts/compare-tool-outputs.sh OLD_VRPHOTO NEW_VRPHOTO [WORK_DIR]
# The photos are made once, by OLD: demo photos of two sizes, with and
# without audio, a capture of a side-by-side JPEG, the MPO and side-by-side
# files convert makes, one with EXIF added, one written by ExifTool (when it
# is installed), and damaged forms of them: cut short, a byte changed, the
# extended segments or the image data missing, bytes after the EOI, fill
# bytes, TEM and RST markers between the segments, a GUID named twice, a
# plain JPEG, an empty file. Exit status 0 when every output is the same;
# else the differing outputs are listed and the status is 1.
set -euo pipefail
old="$(realpath "$1")"
new="$(realpath "$2")"
work="${3:-$(mktemp -d)}"
mkdir -p "$work/photos" "$work/old" "$work/new"
photos="$work/photos"

# --- The photos --------------------------------------------------------------
"$old" demo --width 256 --height 128 -o "$photos/demo.jpg" >/dev/null
"$old" demo --width 320 --height 128 -o "$photos/demo_wide.jpg" >/dev/null
head -c 70000 /dev/urandom >"$work/noise.bin"
{ printf 'RIFF\0\0\0\0WAVEfmt '; head -c 20000 "$work/noise.bin"; } >"$work/clip.wav"
"$old" demo --width 256 --height 128 --audio "$work/clip.wav" -o "$photos/demo_audio.jpg" >/dev/null
"$old" convert "$photos/demo.jpg" --to sbs -o "$work/sbs.jpg" >/dev/null
"$old" capture "$work/sbs.jpg" -o "$photos/capture.jpg" >/dev/null
"$old" convert "$photos/demo.jpg" --to mpo -o "$photos/demo.mpo" >/dev/null
cp "$work/sbs.jpg" "$photos/plain_sbs.jpg"
cp "$photos/demo.jpg" "$photos/with_exif.jpg"
"$old" exif "$photos/with_exif.jpg" --make Nelu --model Test >/dev/null
touch -d '2026-01-01 00:00:00' "$photos/with_exif.jpg"
if command -v exiftool >/dev/null; then
  "$old" extract "$photos/demo.jpg" --image "$work/right.jpg" >/dev/null
  exiftool -q -o "$photos/exiftool.jpg" -XMP-GPano:CroppedAreaLeftPixels=0 \
    -XMP-GPano:CroppedAreaTopPixels=0 -XMP-GPano:CroppedAreaImageWidthPixels=128 \
    -XMP-GPano:CroppedAreaImageHeightPixels=128 -XMP-GPano:FullPanoWidthPixels=256 \
    -XMP-GPano:FullPanoHeightPixels=128 -XMP-GImage:ImageMimeType=image/jpeg \
    "-XMP-GImage:ImageData<=$work/right.jpg" "$work/sbs.jpg"
fi
size=$(stat -c %s "$photos/demo_audio.jpg")
head -c $((size / 2)) "$photos/demo_audio.jpg" >"$photos/cut_half.jpg"
head -c $((size - 100)) "$photos/demo_audio.jpg" >"$photos/cut_end.jpg"
# A byte inside the extended packet changed: the digest no longer matches.
cp "$photos/demo_audio.jpg" "$photos/byte_changed.jpg"
printf 'Q' | dd of="$photos/byte_changed.jpg" bs=1 seek=$((size / 3)) conv=notrunc status=none
{ cat "$photos/demo.jpg"; printf 'trailing bytes'; } >"$photos/trailing.jpg"
# Markers between the segments: after the SOI, and fill bytes with RST0.
{ head -c 2 "$photos/demo.jpg"; printf '\xff\x01'; tail -c +3 "$photos/demo.jpg"; } >"$photos/tem.jpg"
{ head -c 2 "$photos/demo.jpg"; printf '\xff\xff\xff\xd0'; tail -c +3 "$photos/demo.jpg"; } \
  >"$photos/fill_rst.jpg"
{ head -c 2 "$photos/demo.jpg"; printf '\xff\xff'; tail -c +3 "$photos/demo.jpg"; } >"$photos/fill.jpg"
# No image data: the file up to its first DQT.
dqt=$(LC_ALL=C grep -m1 -obUaP '\xff\xdb' "$photos/demo.jpg" | cut -d: -f1)
head -c "$dqt" "$photos/demo.jpg" >"$photos/no_scan.jpg"
# The standard packet names its GUID a second time (python3 rewrites the
# segment and its length; left out without it).
if command -v python3 >/dev/null; then
  python3 - "$photos/demo.jpg" "$photos/guid_twice.jpg" <<'PY'
import re, struct, sys
data = open(sys.argv[1], "rb").read()
at = data.index(b"http://ns.adobe.com/xap/1.0/\0") - 4
length = struct.unpack(">H", data[at + 2:at + 4])[0]
payload = data[at + 4:at + 2 + length]
guid = re.search(rb'HasExtendedXMP="([0-9A-Fa-f]{32})"', payload).group(1)
extra = (b'<rdf:Description rdf:about="" xmlns:xmpNote="http://ns.adobe.com/xmp/note/" '
         b'xmpNote:HasExtendedXMP="' + guid + b'"/>')
payload = payload.replace(b"</rdf:RDF>", extra + b"</rdf:RDF>", 1)
out = data[:at + 2] + struct.pack(">H", len(payload) + 2) + payload + data[at + 2 + length:]
open(sys.argv[2], "wb").write(out)
PY
fi
: >"$photos/empty.jpg"
printf 'GIF89a not a JPEG' >"$photos/gif.jpg"

# --- The commands, run by each binary -------------------------------------------
run_all() {
  local bin="$1" out="$2"
  for photo in "$photos"/*; do
    local name
    name="$(basename "$photo")"
    local dir="$out/$name"
    mkdir -p "$dir"
    run() {
      local label="$1"
      shift
      (cd "$dir" && set +e && "$bin" "$@" >"$label.out" 2>"$label.err"
        echo $? >"$label.status")
    }
    run inspect inspect "$photo"
    run inspect_json inspect --json "$photo"
    run check check "$photo"
    run check_json check --json "$photo"
    run extract extract "$photo" --image right.jpg
    run extract_audio extract "$photo" --image right_and_audio.jpg --audio audio.bin
    run extract_ignore extract "$photo" --image right_ignored.jpg --ignore-digest
    run preview preview "$photo" -o preview.jpg
    for to in sbs over-under mpo anaglyph; do
      run "convert_$to" convert "$photo" --to "$to" -o "convert_$to.jpg"
    done
    run convert_dubois convert "$photo" --to anaglyph --anaglyph dubois -o convert_dubois.jpg
    run view view "$photo" -o view.html
    cp "$photo" "$dir/exif_copy.jpg"
    touch -d '2026-01-01 00:00:00' "$dir/exif_copy.jpg"
    run exif exif exif_copy.jpg --make M --model N
  done
  # Paths differ between the two runs only by the binary's own name.
  find "$out" -type f \( -name '*.out' -o -name '*.err' \) -exec sed -i "s#$bin#VRPHOTO#g" {} +
}

run_all "$old" "$work/old"
run_all "$new" "$work/new"

if diff -r "$work/old" "$work/new" >"$work/diff.txt"; then
  echo "same outputs: $(find "$work/old" -type f | wc -l) files of $(find "$photos" -type f | wc -l) photos ($work)"
else
  echo "outputs differ ($work/diff.txt):"
  diff -rq "$work/old" "$work/new" || true
  exit 1
fi
