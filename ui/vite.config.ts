import { defineConfig } from 'vite';

// The pages run in the desktop shell's web engine, Chromium 102: nothing newer may reach the
// output. Both pages share the `rail` module, which therefore gets a chunk (and a style sheet) of
// its own; the entry chunks are named after their pages' scripts, "main" and "pet".
export default defineConfig({
  base: '/',
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    target: 'chrome102',
    cssTarget: 'chrome102',
    // Every asset is a file of its own: the page serving keeps a fixed list of them.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    emptyOutDir: true,
    rollupOptions: {
      input: { main: 'index.html', pet: 'pet.html' },
      output: {
        manualChunks(id: string) {
          if (id.includes('/src/rail/')) return 'rail';
          return undefined;
        },
      },
    },
  },
});
