/// <reference types="node" />
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { events } from "../../ui/src/lib/events";

const sourceRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../src");

/** Wherever the back end keeps its event names, under its sources. */
function eventNamesFile(): string {
  const found = readdirSync(sourceRoot, { recursive: true, encoding: "utf8" })
    .filter((file) => path.basename(file) === "event_names.hpp")
    .map((file) => path.join(sourceRoot, file));
  if (found.length !== 1) throw new Error(`not one event_names.hpp: ${found.join(", ") || "none"}`);
  return found[0];
}

/** The names of the header's string-view constants. */
function backEndEvents(source: string): string[] {
  return [...source.matchAll(/std::string_view k\w+ = "([^"]+)";/g)].map((entry) => entry[1]);
}

describe("the page's event map", () => {
  it("names exactly the events of the back end's event names", () => {
    const names = backEndEvents(readFileSync(eventNamesFile(), "utf8"));
    expect(names.length).toBeGreaterThan(0);
    expect(new Set(names).size).toBe(names.length);
    expect(Object.keys(events).sort()).toEqual([...names].sort());
  });
});
