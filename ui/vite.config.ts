/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

const uiRoot = fileURLToPath(new URL('.', import.meta.url));
const repoRoot = fileURLToPath(new URL('..', import.meta.url));

// The page runs in Qt 6.4's Chromium 102; the bundle is embedded into the host
// executable at build time, so the output folder is fixed.
export default defineConfig({
  root: uiRoot,
  base: '/',
  plugins: [react()],
  build: {
    target: 'chrome102',
    outDir: fileURLToPath(new URL('../build/ui-dist', import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
  },
  test: {
    root: repoRoot,
    include: ['ui/**/*.test.{ts,tsx}', 'devtools/**/*.test.ts'],
    exclude: ['**/node_modules/**', 'ui/e2e/**'],
    environment: 'node',
    testTimeout: 20000,
  },
});
