import { defineConfig } from 'vitest/config';

// Browser tests: the built pages from the launcher's page server, in Debian's Chromium. One file
// at a time, with room for a loaded machine.
export default defineConfig({
  test: {
    include: ['tests/**/*.browser.test.ts', 'tests/browser/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
