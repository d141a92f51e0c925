// The UI's layers import downwards only: the native bridge depends on nothing of ours, the app
// frame (shell/) is imported by nobody below it, and no module reaches itself through its imports.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const UI = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const SKIP = new Set(['node_modules', 'dist', 'public']);

function sources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    if (SKIP.has(name)) continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sources(path, out);
    else if (/\.(ts|tsx)$/.test(name) && !/\.d\.ts$/.test(name)) out.push(path);
  }
  return out;
}

const isTest = (file: string) => /\.(test|perf)\.tsx?$/.test(file) || /\/testing\//.test(file);

function resolveImport(from: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null;
  const base = resolve(dirname(from), specifier);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')]) {
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      // not this one
    }
  }
  return null;
}

function specifiersIn(text: string): string[] {
  return [
    ...text.matchAll(/(?:^|\n)\s*(?:import|export)\s[^'"`;]*?from\s*['"]([^'"]+)['"]/g),
    ...text.matchAll(/(?:^|\n)\s*import\s*['"]([^'"]+)['"]/g),
    ...text.matchAll(/\bimport\(\s*['"`]([^'"`$]+)['"`]\s*[,)]/g),
  ].map((m) => m[1]);
}

function importsOf(file: string): string[] {
  return specifiersIn(readFileSync(file, 'utf8'))
    .map((s) => resolveImport(file, s))
    .filter((p): p is string => p !== null);
}

// The data layer stands on the native bridge only.
const BELOW_SERVICES = new Set(['platform', 'data']);
// The services facade's registry builds the service instances; it has not moved up yet.
const DATA_LAYER_EXCEPTIONS = new Set(['data/serviceRegistry.ts']);

const files = sources(UI).filter((f) => !isTest(f));
const graph = new Map(files.map((f) => [f, importsOf(f)]));
const top = (file: string) => relative(UI, file).split('/')[0];

describe('UI layering', () => {
  it('keeps the native bridge free of everything above it', () => {
    const wrong = files
      .filter((f) => top(f) === 'platform')
      .flatMap((f) => graph.get(f)!.filter((dep) => top(dep) !== 'platform').map((dep) => `${relative(UI, f)} -> ${relative(UI, dep)}`));
    expect(wrong).toEqual([]);
  });

  // Also through import(): a dynamic import is a dependency all the same.
  it('keeps the data layer free of the layers above it', () => {
    const wrong = files
      .filter((f) => top(f) === 'data' && !DATA_LAYER_EXCEPTIONS.has(relative(UI, f)))
      .flatMap((f) => graph.get(f)!.filter((dep) => !BELOW_SERVICES.has(top(dep))).map((dep) => `${relative(UI, f)} -> ${relative(UI, dep)}`));
    expect(wrong).toEqual([]);
  });

  it('counts a dynamic import as an import', () => {
    expect(specifiersIn("const m = await import(\n  '../services/inventory'\n);\nvoid import(`./x`);")).toEqual(['../services/inventory', './x']);
  });

  it('lets only the app frame import the app frame', () => {
    const wrong = files
      .filter((f) => top(f) !== 'shell')
      .flatMap((f) => graph.get(f)!.filter((dep) => top(dep) === 'shell').map((dep) => `${relative(UI, f)} -> ${relative(UI, dep)}`));
    expect(wrong).toEqual([]);
  });

  it('has no import circles', () => {
    const circles: string[] = [];
    const state = new Map<string, 'open' | 'done'>();
    const stack: string[] = [];
    const visit = (f: string) => {
      state.set(f, 'open');
      stack.push(f);
      for (const dep of graph.get(f) ?? []) {
        if (!graph.has(dep)) continue;
        if (state.get(dep) === 'open') {
          circles.push(stack.slice(stack.indexOf(dep)).concat(dep).map((p) => relative(UI, p)).join(' -> '));
        } else if (!state.has(dep)) visit(dep);
      }
      stack.pop();
      state.set(f, 'done');
    };
    for (const f of files) if (!state.has(f)) visit(f);
    expect(circles).toEqual([]);
  });
});
