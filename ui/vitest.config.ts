import { defineConfig } from 'vitest/config';

// Pure page logic (formatters, tables and colour maths) and checks of the pages' sources, in Node
// without a browser.
export default defineConfig({
  test: {
    include: ['src/**/*.test.ts', 'tests/*.unit.test.ts'],
    environment: 'node',
  },
});
