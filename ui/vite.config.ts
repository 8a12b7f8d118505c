import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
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
