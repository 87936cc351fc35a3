/// <reference types="node" />
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { featureExtensions } from "../../../ui/src/featureScreen/featureConfig";
import { musicFeature } from "../../../ui/src/music/musicFeature";
import { videoFeature } from "../../../ui/src/video/videoFeature";
import { voiceFeature } from "../../../ui/src/voice/voiceFeature";

// The back end's one table of outside sources: each extension's row names its folder and then
// its repository, in the order the structure declares them.
function tableExtensions(): Map<string, string> {
  const repository = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
  const table = readFileSync(path.join(repository, "src/config/outside_sources.hpp"), "utf8");
  const row = /\.kind = SourceKind::extension,\s*\.name = "([^"]+)",\s*\.repository = "([^"]+)"/g;
  return new Map([...table.matchAll(row)].map(([, folder, repo]) => [folder, repo]));
}

describe("the page's extensions", () => {
  it("are rows of the back end's sources table, with the same repositories", () => {
    const table = tableExtensions();
    expect(table.size).toBe(5);
    for (const extension of Object.values(featureExtensions)) {
      expect(table.get(extension.folder), extension.folder).toBe(extension.repo);
    }
  });

  it("are the only folders the screens name", () => {
    const folders = new Set(Object.values(featureExtensions).map((extension) => extension.folder));
    for (const config of [musicFeature, voiceFeature, videoFeature]) {
      for (const folder of [...config.extensionFolders, config.panelExtensionName]) {
        expect(folders, config.id).toContain(folder);
      }
    }
  });
});
