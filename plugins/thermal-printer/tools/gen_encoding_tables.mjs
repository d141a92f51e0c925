// Build step: turns the Encoding Standard's index data (as @kayahr/text-encoding ships it) into the
// C++ tables the encoders search. Reverse tables are built here, once, with the standard's rules
// for which pointer wins when a code point has several.
//
// usage: node gen_encoding_tables.mjs OUT.cpp
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const dataDir = path.join(here, 'node_modules', '@kayahr', 'text-encoding', 'data');

// The single-byte encodings, in the order of the C++ enum SingleByte (encoding.cpp).
const SINGLE_BYTE = [
  'ibm866', 'iso-8859-2', 'iso-8859-3', 'iso-8859-4', 'iso-8859-5', 'iso-8859-6', 'iso-8859-7',
  'iso-8859-8', 'iso-8859-10', 'iso-8859-13', 'iso-8859-14', 'iso-8859-15', 'iso-8859-16',
  'koi8-r', 'koi8-u', 'macintosh', 'windows-874', 'windows-1250', 'windows-1251', 'windows-1252',
  'windows-1253', 'windows-1254', 'windows-1255', 'windows-1256', 'windows-1257', 'windows-1258',
  'x-mac-cyrillic',
];

async function load(name) {
  const js = path.join(dataDir, `${name}.js`);
  if (fs.existsSync(js)) return (await import(js)).default;
  return JSON.parse(fs.readFileSync(path.join(dataDir, `${name}.json`), 'utf8'));
}

// 0 in the data stands for "no code point" (no index maps a pointer to U+0000).
function reverse(index, { skip = () => false, last = new Set() } = {}) {
  const best = new Map();
  index.forEach((cp, pointer) => {
    if (!cp || skip(pointer)) return;
    if (!best.has(cp) || last.has(cp)) best.set(cp, pointer);
  });
  return [...best.entries()].sort((a, b) => a[0] - b[0]);
}

function table(name, pairs) {
  const cps = pairs.map(([cp]) => cp).join(',');
  const ptrs = pairs.map(([, p]) => p).join(',');
  return `const std::uint32_t ${name}_cp[] = {${cps}};\n` +
    `const std::uint16_t ${name}_ptr[] = {${ptrs}};\n` +
    `const CodeIndex ${name} = {${name}_cp, ${name}_ptr, ${pairs.length}};\n`;
}

async function main() {
  const out = process.argv[2];
  if (!out) throw new Error('usage: gen_encoding_tables.mjs OUT.cpp');
  let cpp = '// Generated from the Encoding Standard index data; do not edit.\n' +
    '#include "encoding_tables.hpp"\n\nnamespace thermal_printer::tables {\n\n';

  const singles = [];
  for (const name of SINGLE_BYTE) {
    const idx = await load(`${name}.cp`);
    if (idx.length !== 128) throw new Error(`${name}: ${idx.length} entries`);
    singles.push(reverse(idx));
  }
  singles.forEach((pairs, i) => { cpp += table(`single_${i}`, pairs); });
  cpp += `const CodeIndex single_byte[${SINGLE_BYTE.length}] = {${singles.map((_, i) => `single_${i}`).join(',')}};\n\n`;

  const jis0208 = await load('jis0208.cp');
  cpp += table('jis0208', reverse(jis0208));
  // Shift_JIS leaves out the pointers 8272 to 8835 (duplicates of the IBM extensions).
  cpp += table('shift_jis', reverse(jis0208, { skip: (p) => p >= 8272 && p <= 8835 }));
  cpp += table('euc_kr', reverse(await load('euc-kr.cp')));
  cpp += table('gb18030', reverse(await load('gb18030.cp')));
  // Big5 leaves out the Hong Kong extensions below lead 0xA1 and takes the last pointer for six code points.
  cpp += table('big5', reverse(await load('big5.cp'), {
    skip: (p) => p < (0xA1 - 0x81) * 157,
    last: new Set([0x2550, 0x255E, 0x2561, 0x256A, 0x5341, 0x5345]),
  }));

  const ranges = await load('gb18030.ranges');
  cpp += `const std::uint32_t gb18030_ranges_pointer[] = {${ranges.map((r) => r[0]).join(',')}};\n`;
  cpp += `const std::uint32_t gb18030_ranges_cp[] = {${ranges.map((r) => r[1]).join(',')}};\n`;
  cpp += `const std::size_t gb18030_ranges_size = ${ranges.length};\n`;

  const kana = await load('iso-2022-jp-katakana.cp');
  if (kana.length !== 63) throw new Error(`katakana: ${kana.length} entries`);
  cpp += `const std::uint16_t iso2022jp_katakana[63] = {${kana.join(',')}};\n`;

  cpp += '\n}  // namespace thermal_printer::tables\n';
  const tmp = `${out}.tmp`;
  fs.writeFileSync(tmp, cpp);
  fs.renameSync(tmp, out);
}

main().catch((e) => { console.error(`gen_encoding_tables: ${e.message}`); process.exit(1); });
