/// <reference types="vitest/config" />
import path from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const uiDir = path.dirname(fileURLToPath(import.meta.url));
const testsDir = path.resolve(uiDir, "../tests/ui");

// The tests live outside ui/, where no node_modules is found by walking up;
// resolve their package imports as if they were written here.
function packagesFromUi(): Plugin {
  return {
    name: "ombrevia-test-packages-from-ui",
    enforce: "pre",
    resolveId(source, importer, options) {
      const bare = !/^[./\0]/.test(source) && !source.includes(":");
      if (!bare || !importer?.startsWith(testsDir + path.sep)) return null;
      return this.resolve(source, path.join(uiDir, "index.html"), { ...options, skipSelf: true });
    },
  };
}

// The desktop build writes the page into its own build folder (--outDir); a plain build writes
// ../dist. In development the shell loads the page from this server.
export default defineConfig({
  plugins: [react(), tailwindcss(), packagesFromUi()],
  clearScreen: false,
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
    // Vitest loads the tests through this server; they sit beside ui/, not in it.
    fs: { allow: [uiDir, testsDir] },
  },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
  },
  test: {
    environment: "jsdom",
    dir: "../tests/ui",
    include: ["**/*.test.{ts,tsx}"],
    setupFiles: [path.join(testsDir, "setup.ts")],
    // The machines that run these are often shared with several builds: the default 5 s is
    // measured against an idle one. The tests wait on states, so a long bound costs nothing
    // when they pass.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
