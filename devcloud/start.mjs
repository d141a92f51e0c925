// Starts devcloud from its compiled build, compiling first when src/ changed (see build.mjs).
// Settings are the environment variables that src/main.ts lists.
import { pathToFileURL } from 'node:url';
import { ensureBuilt } from './build.mjs';

let main;
try {
  main = await ensureBuilt();
} catch (e) {
  process.stderr.write(`${e instanceof Error ? e.message : String(e)}\n`);
  process.exit(1);
}
process.setSourceMapsEnabled(true);
await import(pathToFileURL(main).href);
