import { defineConfig } from "vite";

export default defineConfig({
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The host embeds exactly three files: the document, one script, one style sheet.
    cssCodeSplit: false,
    assetsInlineLimit: 1024 * 1024,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
});
