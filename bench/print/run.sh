#!/usr/bin/env bash
# Raster benchmark: a 576 x 2,400 receipt picture into ESC/POS raster bytes, our engine beside
# @point-of-sale/receipt-printer-encoder from npm, on the same decoded pixels, in one run.
#   bash bench/print/run.sh [BUILD_DIR] [ITERATIONS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
iterations=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ours=$("$build/plugins/thermal-printer/thermal-raster-bench" "$work/pixels.rgba" "$iterations")
theirs=$(node bench/print/bench.mjs "$work/pixels.rgba" 576 2400 "$iterations")
node -e '
const [a, b] = [JSON.parse(process.argv[1]), JSON.parse(process.argv[2])];
console.log(`picture: ${a.width} x ${a.height} RGBA, Floyd-Steinberg, one raster command; median of ${a.iterations} runs`);
console.log(`thermal-printer (C++):                    ${a.median_ms.toFixed(2)} ms  (${a.bytes} bytes)`);
console.log(`@point-of-sale/receipt-printer-encoder:   ${b.median_ms.toFixed(2)} ms  (${b.bytes} bytes)`);
console.log(`ratio: ${(b.median_ms / a.median_ms).toFixed(1)} x faster`);
' "$ours" "$theirs"
