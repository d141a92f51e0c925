import { existsSync, readFileSync } from 'node:fs';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// Abyssinica SIL comes from Debian's fonts-sil-abyssinica (scripts/setup installs it); receipt
// images fall back to it after Noto Sans Ethiopic.
const ABYSSINICA_TTF = process.env.TILL_ABYSSINICA_TTF || '/usr/share/fonts/truetype/abyssinica/AbyssinicaSIL-Regular.ttf';
const ABYSSINICA_ASSET = 'fonts/AbyssinicaSIL-Regular.ttf';

function receiptFontAsset(): Plugin {
  const missing = () =>
    `The receipt font ${ABYSSINICA_TTF} is missing: install Debian's fonts-sil-abyssinica (scripts/setup does), or point TILL_ABYSSINICA_TTF at AbyssinicaSIL-Regular.ttf.`;
  let warned = false;
  return {
    name: 'till-receipt-font',
    generateBundle() {
      if (!existsSync(ABYSSINICA_TTF)) this.error(missing());
      this.emitFile({ type: 'asset', fileName: ABYSSINICA_ASSET, source: readFileSync(ABYSSINICA_TTF) });
    },
    configureServer(server) {
      const path = `${server.config.base}${ABYSSINICA_ASSET}`;
      server.middlewares.use((req, res, next) => {
        if ((req.url ?? '').split('?')[0] !== path) return next();
        if (!existsSync(ABYSSINICA_TTF)) {
          if (!warned) server.config.logger.warn(missing());
          warned = true;
          return next();
        }
        res.setHeader('Content-Type', 'font/ttf');
        res.end(readFileSync(ABYSSINICA_TTF));
      });
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), receiptFontAsset()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The till embeds the build; source maps would only bloat the binary.
    sourcemap: false,
    minify: process.env.TILL_UI_MINIFY !== '0',
    chunkSizeWarningLimit: 4096,
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'dist/**'],
    passWithNoTests: true,
    globalSetup: ['data/testing/globalSetup.ts'],
    setupFiles: ['data/testing/setup.ts'],
    // Sized for a loaded machine (a build beside the suite): tests wait for conditions, and a
    // limit here only ends one that never comes. Hooks start devclouds and open databases.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
