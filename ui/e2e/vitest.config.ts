import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';

// End-to-end suites start real processes (Xvfb, the desktop app, Chromium):
// one file at a time, generous limits.
export default defineConfig({
  test: {
    root: fileURLToPath(new URL('../..', import.meta.url)),
    include: ['ui/e2e/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60000,
    hookTimeout: 90000,
  },
});
