import { defineConfig } from "vitest/config";
import { relative } from "node:path";
import type { Plugin } from "vite";
import react from "@vitejs/plugin-react";

// The build says what it wrote in one line instead of Vite's listing of every file (the in-game
// store alone has over 400); warnings and errors still show (npm run build sets the log level).
function oneLineSummary(): Plugin {
  return {
    name: "one-line-summary",
    apply: "build",
    writeBundle(options, bundle) {
      const files = Object.values(bundle);
      const bytes = files.reduce((sum, f) => sum + Buffer.byteLength(f.type === "chunk" ? f.code : f.source), 0);
      const dir = options.dir === undefined ? "dist" : relative(process.cwd(), options.dir);
      const shown = dir.startsWith("..") ? options.dir : dir;
      console.log(`page: ${files.length} files, ${(bytes / 1e6).toFixed(1)} MB in ${shown}`);
    },
  };
}

export default defineConfig({
  plugins: [react(), oneLineSummary()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Hashed names: /assets/{name}-{hash}.{ext}; pictures under 4096 bytes become data: URIs,
    // except the in-game store's 400 small pictures, which stay files so that the page's script
    // stays small.
    assetsInlineLimit: (file: string) => (file.includes("/quenthara-store/") ? false : undefined),
    // The start page carries exactly one script and one stylesheet; the shell's
    // page-side modules are loaded on demand.
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    setupFiles: ["src/test/setup.ts"],
    // The suite runs inside ctest beside the webview and WebDriver programs; a file's first test
    // also pays for loading the page's modules. Time is not what these tests check.
    testTimeout: 30_000,
  },
});
