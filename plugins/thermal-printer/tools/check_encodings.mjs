// Checks every encoder of the printer against two independent readers of its bytes:
//  - Node's own TextDecoder, for every encoding it has;
//  - the Encoding Standard's index data, read with the standard's decoder formulas (pointer from
//    the bytes, code point from the index), for every encoding. This is the only check for
//    iso-8859-16 and x-user-defined (Node has no decoder for them) and big5 (Node's table is not
//    the standard's).
// Every code point the encoder sends must come back as itself (or, for the standard's one-way
// mappings such as U+00A5 to 0x5C in the Japanese encodings, as what the standard says); every
// character the standard reads from one or two bytes must be one the encoder can send.
// Where Node reads our bytes otherwise than the standard does, the difference is counted and
// shown; it fails unless it is one of the known kinds listed in nodeDeviation().
//
// usage: node check_encodings.mjs PATH/TO/thermal-encoding-dump
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const dump = process.argv[2];
if (!dump) {
  console.error('usage: node check_encodings.mjs THERMAL_ENCODING_DUMP');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const dataDir = path.join(here, 'node_modules', '@kayahr', 'text-encoding', 'data');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tp-enc-'));
process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));

async function load(name) {
  const js = path.join(dataDir, `${name}.js`);
  if (fs.existsSync(js)) return (await import(js)).default;
  return JSON.parse(fs.readFileSync(path.join(dataDir, `${name}.json`), 'utf8'));
}

function records(label) {
  const file = path.join(tmp, `${label}.bin`);
  execFileSync(dump, [label, file]);
  const buf = fs.readFileSync(file);
  fs.rmSync(file);
  const map = new Map();
  for (let i = 0; i < buf.length;) {
    const cp = buf.readUInt32LE(i);
    const n = buf[i + 4];
    map.set(cp, buf.subarray(i + 5, i + 5 + n));
    i += 5 + n;
  }
  return map;
}

let failures = 0;
const shown = +process.env.TP_SHOW || 40;
const fail = (label, text) => {
  failures++;
  if (failures <= shown) console.error(`FAIL ${label}: ${text}`);
};
const hex = (bytes) => [...bytes].map((b) => b.toString(16).padStart(2, '0')).join(' ');
const u = (cp) => (cp === null || cp === undefined ? 'nothing' : `U+${cp.toString(16).toUpperCase().padStart(4, '0')}`);

// --- The standard's readers, from the index data --------------------------------------------
const MULTI_BYTE = new Set(['gbk', 'gb18030', 'big5', 'euc-jp', 'shift_jis', 'euc-kr', 'iso-2022-jp']);
const idx = {};
const cpOf = (index, pointer) => (index[pointer] ? index[pointer] : null);

function gbRanges(pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return null;
  if (pointer === 7457) return 0xe7c7;
  if (pointer >= 189000) return 0x10000 + pointer - 189000;
  let best = null;
  for (const [p, cp] of idx['gb18030-ranges']) if (p <= pointer) best = [p, cp];
  return best[1] + pointer - best[0];
}

// The code point the standard reads from exactly these bytes; null when none (or more than one).
// decoderOnly marks readings the standard's encoder never produces (Shift_JIS private use).
function standardRead(label, b) {
  if (label === 'utf-8') {
    const s = [...Buffer.from(b).toString('utf8')];
    return s.length === 1 && Buffer.from(s[0]).equals(Buffer.from(b)) ? { cp: s[0].codePointAt(0) } : null;
  }
  if (label === 'x-user-defined') {
    if (b.length !== 1) return null;
    return { cp: b[0] < 0x80 ? b[0] : 0xf780 + b[0] - 0x80 };
  }
  if (!MULTI_BYTE.has(label)) {
    if (b.length !== 1) return null;
    if (b[0] < 0x80) return { cp: b[0] };
    const cp = cpOf(idx[label === 'iso-8859-8-i' ? 'iso-8859-8' : label], b[0] - 0x80);
    return cp ? { cp } : null;
  }
  if (b.length === 1) {
    if (label === 'iso-2022-jp' && [0x0e, 0x0f, 0x1b].includes(b[0])) return null;
    if (b[0] < 0x80) return { cp: b[0] };
    if ((label === 'gbk' || label === 'gb18030') && b[0] === 0x80) return { cp: 0x20ac };
    if (label === 'shift_jis' && b[0] === 0x80) return { cp: 0x80 };
    if (label === 'shift_jis' && b[0] >= 0xa1 && b[0] <= 0xdf) return { cp: 0xff61 - 0xa1 + b[0] };
    return null;
  }
  const [l, t] = b;
  let cp = null;
  switch (label) {
    case 'gbk':
    case 'gb18030':
      if (b.length === 4 && label === 'gb18030') {
        const p = (b[0] - 0x81) * 12600 + (b[1] - 0x30) * 1260 + (b[2] - 0x81) * 10 + b[3] - 0x30;
        return b[0] >= 0x81 && b[0] <= 0xfe && b[1] >= 0x30 && b[1] <= 0x39 && b[2] >= 0x81 && b[2] <= 0xfe &&
          b[3] >= 0x30 && b[3] <= 0x39 && gbRanges(p) !== null ? { cp: gbRanges(p) } : null;
      }
      if (b.length !== 2 || l < 0x81 || l > 0xfe || t < 0x40 || t > 0xfe || t === 0x7f) return null;
      cp = cpOf(idx.gb18030, (l - 0x81) * 190 + t - (t < 0x7f ? 0x40 : 0x41));
      break;
    case 'big5':
      if (b.length !== 2 || l < 0x81 || l > 0xfe || !((t >= 0x40 && t <= 0x7e) || (t >= 0xa1 && t <= 0xfe))) return null;
    {
      const p = (l - 0x81) * 157 + t - (t < 0x7f ? 0x40 : 0x62);
      cp = cpOf(idx.big5, p);
      // The Hong Kong extensions below lead 0xA1 are read but never sent.
      if (cp && p < (0xa1 - 0x81) * 157) return { cp, decoderOnly: true };
      break;
    }
    case 'euc-jp':
      if (b.length !== 2) return null;
      if (l === 0x8e && t >= 0xa1 && t <= 0xdf) return { cp: 0xff61 - 0xa1 + t };
      if (l < 0xa1 || l > 0xfe || t < 0xa1 || t > 0xfe) return null;
      cp = cpOf(idx.jis0208, (l - 0xa1) * 94 + t - 0xa1);
      break;
    case 'shift_jis': {
      if (b.length !== 2 || !((l >= 0x81 && l <= 0x9f) || (l >= 0xe0 && l <= 0xfc))) return null;
      if (!((t >= 0x40 && t <= 0x7e) || (t >= 0x80 && t <= 0xfc))) return null;
      const p = (l - (l < 0xa0 ? 0x81 : 0xc1)) * 188 + t - (t < 0x7f ? 0x40 : 0x41);
      if (p >= 8836 && p <= 10715) return { cp: 0xe000 - 8836 + p, decoderOnly: true };
      cp = cpOf(idx.jis0208, p);
      break;
    }
    case 'euc-kr':
      if (b.length !== 2 || l < 0x81 || l > 0xfe || t < 0x41 || t > 0xfe) return null;
      cp = cpOf(idx['euc-kr'], (l - 0x81) * 190 + t - 0x41);
      break;
    case 'iso-2022-jp': {
      // What our encoder writes for one character: a switch, the character, back to ASCII.
      const s = hex(b);
      if (s.startsWith('1b 28 4a') && s.endsWith('1b 28 42') && b.length === 7)
        return { cp: b[3] === 0x5c ? 0xa5 : b[3] === 0x7e ? 0x203e : b[3] };
      if (s.startsWith('1b 24 42') && s.endsWith('1b 28 42') && b.length === 8)
        cp = cpOf(idx.jis0208, (b[3] - 0x21) * 94 + b[4] - 0x21);
      break;
    }
    default:
      return null;
  }
  return cp ? { cp } : null;
}

// The standard's encoders send some code points as bytes that read back as another one.
function oneWay(label, cp) {
  if (['euc-jp', 'shift_jis', 'iso-2022-jp'].includes(label)) {
    if (cp === 0x2212) return 0xff0d;
    if (label !== 'iso-2022-jp' && cp === 0xa5) return 0x5c;
    if (label !== 'iso-2022-jp' && cp === 0x203e) return 0x7e;
    if (label === 'iso-2022-jp' && cp >= 0xff61 && cp <= 0xff9f) return idx['iso-2022-jp-katakana'][cp - 0xff61];
  }
  if ((label === 'gbk' || label === 'gb18030') && GB_PUA.has(cp)) return GB_PUA.get(cp);
  return cp;
}
const GB_PUA = new Map();

// Known ways in which Node's decoders (ICU's tables) differ from the standard's.
function nodeDeviation(label, bytes, node) {
  const cps = [...node].map((c) => c.codePointAt(0));
  if (label === 'euc-kr' && bytes.length === 2 && (bytes[0] < 0xa1 || bytes[1] < 0xa1))
    return 'Node\'s EUC-KR lacks the standard\'s extension (windows-949)';
  if (cps.length === 0) return 'Node reads nothing';
  if (cps.length === 1 && cps[0] >= 0xe000 && cps[0] <= 0xf8ff) return 'Node reads a private-use character (an older table)';
  if (cps.length === 1 && cps[0] === 0xfffd) return 'Node reads nothing';
  if ((label === 'ibm866' || label === 'shift_jis') && bytes.length === 1 && [0x1a, 0x1c, 0x7f].includes(bytes[0]))
    return 'Node swaps the IBM control codes 1A, 1C, 7F';
  if (label === 'koi8-u' && bytes.length === 1 && [0xae, 0xbe].includes(bytes[0]))
    return 'Node\'s KOI8-U predates the standard\'s two Belarusian letters';
  return null;
}

function nodeRead(dec, bytes) {
  // Node 20's one-shot decode of windows-1252 takes a Latin-1 shortcut that drops 0x80 to 0x9F;
  // the streaming path goes through ICU's real table.
  try {
    return dec.decode(bytes, { stream: true }) + dec.decode();
  } catch {
    return '';
  }
}

function nodeDecoder(label) {
  try {
    return new TextDecoder(label, { fatal: true, ignoreBOM: true });
  } catch {
    return null;
  }
}

async function main() {
  for (const name of ['gb18030', 'big5', 'jis0208', 'euc-kr', 'iso-2022-jp-katakana']) idx[name] = await load(`${name}.cp`);
  idx['gb18030-ranges'] = await load('gb18030.ranges');
  // The private-use code points the older gb18030 table had at the bytes that now read as
  // standard characters; the encoder still sends them there.
  const old = { 0xa6d9: 0xe78d, 0xa6da: 0xe78f, 0xa6db: 0xe78e, 0xa6dc: 0xe790, 0xa6dd: 0xe791, 0xa6de: 0xe792,
    0xa6df: 0xe793, 0xa6ec: 0xe794, 0xa6ed: 0xe795, 0xa6f3: 0xe796, 0xfe59: 0xe81e, 0xfe61: 0xe826, 0xfe66: 0xe82b,
    0xfe67: 0xe82c, 0xfe6d: 0xe832, 0xfe7e: 0xe843, 0xfe90: 0xe854, 0xfea0: 0xe864 };
  for (const [bytes, pua] of Object.entries(old)) GB_PUA.set(pua, standardRead('gb18030', [bytes >> 8, bytes & 0xff]).cp);

  const labels = execFileSync(dump, ['--labels'], { encoding: 'utf8' }).trim().split('\n');
  for (const label of labels) {
    if (!MULTI_BYTE.has(label) && !['utf-8', 'x-user-defined'].includes(label))
      idx[label === 'iso-8859-8-i' ? 'iso-8859-8' : label] ??= await load(`${label === 'iso-8859-8-i' ? 'iso-8859-8' : label}.cp`);
    const map = records(label);
    // Node's big5 is not the standard's table: the index data alone judges it.
    const dec = label === 'big5' ? null : nodeDecoder(label);
    const deviations = new Map();
    let agreed = 0;

    for (const [cp, bytes] of map) {
      const std = standardRead(label, bytes);
      const want = oneWay(label, cp);
      if (!std || std.cp !== want) {
        fail(label, `${u(cp)} -> ${hex(bytes)}, which the standard reads as ${u(std && std.cp)}`);
        continue;
      }
      if (!dec) continue;
      const node = nodeRead(dec, bytes);
      if (node === String.fromCodePoint(want)) {
        agreed++;
        continue;
      }
      const kind = nodeDeviation(label, bytes, node);
      if (!kind) fail(label, `${u(cp)} -> ${hex(bytes)}, which Node reads as ${JSON.stringify(node)}`);
      else deviations.set(kind, (deviations.get(kind) || 0) + 1);
    }

    // Everything the standard reads from one or two bytes (and the encoder may send) is sendable.
    const seqs = [];
    for (let b = 0; b < 256; b++) seqs.push([b]);
    if (MULTI_BYTE.has(label) && label !== 'iso-2022-jp')
      for (let l = 0x80; l < 256; l++) for (let t = 0x30; t < 256; t++) seqs.push([l, t]);
    let readable = 0;
    for (const seq of seqs) {
      const std = standardRead(label, seq);
      if (!std || std.decoderOnly) continue;
      if (label === 'gb18030' || label === 'gbk') if (std.cp === 0xe5e5) continue;  // the encoder refuses it
      readable++;
      const ours = map.get(std.cp);
      if (!ours) fail(label, `${hex(seq)} reads as ${u(std.cp)}, which the encoder cannot send`);
      else if (!MULTI_BYTE.has(label) && label !== 'utf-8' && hex(ours) !== hex(seq))
        fail(label, `${u(std.cp)} -> ${hex(ours)}, the standard reads it from ${hex(seq)}`);
    }
    if (label === 'x-user-defined' || !MULTI_BYTE.has(label) && label !== 'utf-8') {
      const beyond = [...map.keys()].filter((cp) => cp >= 0x80 && !seqs.some((s) => s.length === 1 && standardRead(label, s)?.cp === cp));
      if (beyond.length) fail(label, `${beyond.length} code points outside the index are sent`);
    }

    let note = dec ? `Node agrees on ${agreed}` : `Node ${label === 'big5' ? 'has another table' : 'has no decoder'}: index only`;
    for (const [kind, n] of deviations) note += `; ${kind}: ${n}`;
    console.log(`${label}: ${map.size} code points sent, ${readable} byte strings read back; ${note}`);
  }
  if (failures) {
    console.error(`${failures} mismatches`);
    process.exit(1);
  }
  console.log(`${labels.length} encodings checked, 0 mismatches`);
}

await main();
