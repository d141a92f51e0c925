import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The till embeds the build; source maps would only bloat the binary.
    sourcemap: false,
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
