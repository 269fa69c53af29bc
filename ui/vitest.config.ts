import { defineConfig } from 'vitest/config';

// Pure page logic: formatters, tables and colour maths, in Node without a browser.
export default defineConfig({
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
