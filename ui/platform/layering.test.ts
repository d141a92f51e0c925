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

function importsOf(file: string): string[] {
  const text = readFileSync(file, 'utf8');
  const specifiers = [
    ...text.matchAll(/(?:^|\n)\s*(?:import|export)\s[^'"`;]*?from\s*['"]([^'"]+)['"]/g),
    ...text.matchAll(/(?:^|\n)\s*import\s*['"]([^'"]+)['"]/g),
    ...text.matchAll(/import\(\s*['"]([^'"]+)['"]\s*\)/g),
  ].map((m) => m[1]);
  return specifiers.map((s) => resolveImport(file, s)).filter((p): p is string => p !== null);
}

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
