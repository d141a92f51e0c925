// Compiles src/ to plain JavaScript under dist/<hash of the sources>/, so that starting devcloud is
// one `node` without a TypeScript loader. A build is reused while the sources stay the same.
// Types are checked apart from this (`npm run typecheck`); this only strips them.
//
// Test workers may start devclouds at the same moment: each builder writes a private folder and
// renames it into place, and a folder under its final name is always complete.
//
//   node build.mjs   builds when needed and prints the entry point
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const HERE = fileURLToPath(import.meta.url);
const DIR = path.dirname(HERE);
const SRC = path.join(DIR, 'src');
export const DIST = path.join(DIR, 'dist');
// A builder's private folder older than this was left by one that died.
const STALE_TMP_MS = 10 * 60_000;

function sourceFiles(dir = SRC, out = []) {
  const entries = fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  for (const entry of entries) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) sourceFiles(file, out);
    else if (entry.name.endsWith('.ts') && !entry.name.endsWith('.d.ts')) out.push(file);
  }
  return out;
}

// The names and contents of the sources, and this file's own rules.
function buildKey(files) {
  const h = createHash('sha256');
  h.update(fs.readFileSync(HERE));
  for (const file of files) {
    h.update(`\0${path.relative(SRC, file)}\0`);
    h.update(fs.readFileSync(file));
  }
  return h.digest('hex').slice(0, 16);
}

async function compile(files, outDir) {
  const ts = (await import('typescript')).default;
  const compilerOptions = {
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    verbatimModuleSyntax: true,
    rewriteRelativeImportExtensions: true,
    sourceMap: true,
  };
  const problems = [];
  for (const file of files) {
    const rel = path.relative(SRC, file);
    const target = path.join(outDir, rel.replace(/\.ts$/, '.js'));
    const result = ts.transpileModule(fs.readFileSync(file, 'utf8'), { compilerOptions, fileName: file, reportDiagnostics: true });
    for (const d of result.diagnostics ?? []) {
      const { line, character } = d.file ? d.file.getLineAndCharacterOfPosition(d.start ?? 0) : { line: 0, character: 0 };
      problems.push(`src/${rel}:${line + 1}:${character + 1}: ${ts.flattenDiagnosticMessageText(d.messageText, '\n')}`);
    }
    fs.mkdirSync(path.dirname(target), { recursive: true });
    // The map points back at the source, so stack traces name the .ts lines.
    const map = JSON.parse(result.sourceMapText);
    map.sources = [path.relative(path.dirname(target), file)];
    fs.writeFileSync(`${target}.map`, JSON.stringify(map));
    fs.writeFileSync(target, result.outputText);
  }
  if (problems.length) throw new Error(`devcloud: cannot compile its sources:\n${problems.join('\n')}`);
}

// Older builds go; a devcloud still running from one has loaded all of its modules.
function prune(keep) {
  for (const entry of fs.readdirSync(DIST, { withFileTypes: true })) {
    if (entry.name === keep) continue;
    const dir = path.join(DIST, entry.name);
    if (entry.name.startsWith('.tmp-')) {
      let age;
      try {
        age = Date.now() - fs.statSync(dir).mtimeMs;
      } catch {
        continue;
      }
      if (age < STALE_TMP_MS) continue;
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** Builds when the sources changed since the last build; answers the path of the entry point. */
export async function ensureBuilt() {
  const files = sourceFiles();
  const key = buildKey(files);
  const outDir = path.join(DIST, key);
  const main = path.join(outDir, 'main.js');
  if (fs.existsSync(main)) return main;

  fs.mkdirSync(DIST, { recursive: true });
  const tmp = path.join(DIST, `.tmp-${process.pid}-${randomBytes(4).toString('hex')}`);
  try {
    await compile(files, tmp);
    try {
      fs.renameSync(tmp, outDir);
    } catch (e) {
      // Another builder got there first with the same sources.
      if (!fs.existsSync(main)) throw e;
    }
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  prune(key);
  return main;
}

if (process.argv[1] && pathToFileURL(path.resolve(process.argv[1])).href === import.meta.url) {
  try {
    process.stdout.write(`${await ensureBuilt()}\n`);
  } catch (e) {
    process.stderr.write(`${e instanceof Error ? e.message : String(e)}\n`);
    process.exit(1);
  }
}
