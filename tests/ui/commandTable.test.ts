/// <reference types="node" />
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { commands } from "../../ui/src/lib/commands";

const sourceRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../src");

/** Wherever the back end keeps its command table, under its sources. */
function commandTableFiles(): string[] {
  return readdirSync(sourceRoot, { recursive: true, encoding: "utf8" })
    .filter((file) => path.basename(file) === "command_table.cpp")
    .map((file) => path.join(sourceRoot, file));
}

/** The command names of the table's initializer, in its order. */
function backEndCommands(source: string): string[] {
  const table = /kTable\s*=\s*\{\{([\s\S]*?)\}\};/.exec(source);
  if (!table) throw new Error("no kTable initializer in the command table");
  return [...table[1].matchAll(/\{\s*"([^"]+)"\s*,/g)].map((entry) => entry[1]);
}

describe("the page's command map", () => {
  it("names exactly the commands of the back end's table", () => {
    const files = commandTableFiles();
    expect(files).toHaveLength(1);
    const names = backEndCommands(readFileSync(files[0], "utf8"));
    expect(names.length).toBeGreaterThan(0);
    expect(new Set(names).size).toBe(names.length);
    expect(Object.keys(commands).sort()).toEqual([...names].sort());
  });
});
