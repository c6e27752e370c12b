import { defineConfig } from "vite";

export default defineConfig({
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The host embeds the document, one script, one style sheet and the interface font files.
    cssCodeSplit: false,
    // Fonts stay files: the page policy admits no data: fonts. Everything else small is inlined.
    assetsInlineLimit: (file, content) => (file.endsWith(".woff2") ? false : content.length <= 1024 * 1024),
    modulePreload: { polyfill: false },
    // One script by design; the icon set is most of it.
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
});
