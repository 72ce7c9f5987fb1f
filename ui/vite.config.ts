/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import { CONTENT_SECURITY_POLICY } from './host/policy.ts';

const uiRoot = fileURLToPath(new URL('.', import.meta.url));
const repoRoot = fileURLToPath(new URL('..', import.meta.url));

// Qt 6.4's engine cannot set response headers on the custom scheme, so the
// policy travels in the page itself, first in <head>.
const contentSecurityPolicy = {
  name: 'veldra-content-security-policy',
  transformIndexHtml: {
    order: 'pre' as const,
    handler: (html: string) => {
      if (!html.includes('%VELDRA_CSP%')) throw new Error('index.html lost its policy placeholder');
      return html.replace('%VELDRA_CSP%', CONTENT_SECURITY_POLICY);
    },
  },
};

// The page runs in Qt 6.4's Chromium 102; the bundle is embedded into the host
// executable at build time, so the output folder is fixed.
export default defineConfig({
  root: uiRoot,
  base: '/',
  plugins: [react(), contentSecurityPolicy],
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
