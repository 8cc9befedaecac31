#!/usr/bin/env bash
# Seeds of fuzz_jpx: small JPEG 2000 files from opj_compress (codestreams and JP2, each
# progression order, tiles, precincts, SOP/EPH, lossy and lossless), each with a leading mode byte.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/fuzz_jpx
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 - "$tmp" <<'PY'
import sys
from PIL import Image
d = sys.argv[1]
rgb = Image.new("RGB", (24, 17))
rgb.putdata([(x * 10, y * 15, (x * y) % 256) for y in range(17) for x in range(24)])
rgb.save(d + "/rgb.ppm")
rgb.convert("L").save(d + "/gray.pgm")
rgba = rgb.convert("RGBA")
rgba.putalpha(Image.linear_gradient("L").resize((24, 17)))
rgba.save(d + "/rgba.png")
PY
mkdir -p "$out"
n=0
seed() {  # mode-byte input output-suffix options...
  local mode=$1 in=$2 ext=$3
  shift 3
  n=$((n + 1))
  opj_compress -i "$tmp/$in" -o "$tmp/s$n.$ext" "$@" >/dev/null
  { printf "\\x$mode"; cat "$tmp/s$n.$ext"; } >"$out/$(printf '%02d' $n)-${in%%.*}.$ext"
}
seed 00 gray.pgm j2k -n 4
seed 09 rgb.ppm jp2 -p RLCP -n 3
seed 0a rgb.ppm j2k -p RPCL -t 8,8 -n 2
seed 0b rgba.png jp2 -p PCRL -r 20,5 -n 4
seed 19 rgba.png jp2 -p CPRL -SOP -EPH -n 3
seed 01 rgb.ppm j2k -I -r 30 -b 8,8 -c [16,16] -n 3
seed 0e gray.pgm jp2 -M 63 -n 2
seed 08 rgb.ppm j2k -TP R -t 12,9 -n 2
