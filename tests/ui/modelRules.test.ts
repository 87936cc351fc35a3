import { describe, expect, it } from "vitest";
import type { ModelInfo } from "../../ui/src/lib/types";
import {
  catalogueSearchUrl,
  cleanDescription,
  formatBytes,
  largestModel,
  modelFileName,
  readCatalogueItems,
  recommendedCheckpoint,
  usableModels,
} from "../../ui/src/models/modelRules";

describe("formatBytes", () => {
  it.each<[number, number | undefined, string]>([
    [0, undefined, "0 B"],
    [1023, undefined, "1023 B"],
    [1536, undefined, "1.5 KB"],
    [1_048_575, undefined, "1024 KB"],
    [1_048_576, undefined, "1 MB"],
    [6_938_040_682, undefined, "6.46 GB"],
    [6_938_040_682, 0, "6 GB"],
    [6_938_040_682, -3, "6 GB"],
    [1536, 3, "1.5 KB"],
    [1024 ** 4 * 2, undefined, "2 TB"],
  ])("%i bytes (%s decimals) -> %s", (bytes, decimals, text) => {
    expect(formatBytes(bytes, decimals)).toBe(text);
  });
});

describe("modelFileName", () => {
  it.each([
    ["Realistic Vision v5.1 (VAE)", "Realistic_Vision_v5_1__VAE_.safetensors"],
    ["Juggernaut XL v9", "Juggernaut_XL_v9.safetensors"],
    ["DreamShaper", "DreamShaper.safetensors"],
    ["日本 model", "___model.safetensors"],
  ])("%s -> %s", (name, file) => {
    expect(modelFileName(name)).toBe(file);
  });
});

const model = (name: string, size: number): ModelInfo => ({ name, size, preview_url: null });

describe("usableModels", () => {
  it("keeps files above 100 MiB in the order received, never the video checkpoint", () => {
    const models = [
      model("b.safetensors", 104_857_601),
      model("a.safetensors", 104_857_600),
      model("realisticVisionV60B1_v51VAE.safetensors", 5_000_000_000),
      model("c.safetensors", 2_000_000_000),
    ];
    expect(usableModels(models).map((m) => m.name)).toEqual(["b.safetensors", "c.safetensors"]);
  });

  it.each<[ModelInfo[], string | undefined]>([
    [[], undefined],
    [[model("a", 1), model("b", 3), model("c", 2)], "b"],
    [[model("a", 3), model("b", 3)], "b"],
    [[model("x", 10), model("realisticVisionV60B1_v51VAE.safetensors", 99)], "realisticVisionV60B1_v51VAE.safetensors"],
  ])("the largest of %j is %s", (models, name) => {
    expect(largestModel(models)?.name).toBe(name);
  });
});

describe("cleanDescription", () => {
  it.each([
    ["<p>Fast &amp; sharp</p>", "Fast &amp; sharp"],
    ["plain text", "plain text"],
    ['<a href="x">link</a> and <b>bold</b>', "link and bold"],
    ["cut <img src=x onerror=alert(1)", "cut "],
    ["a > b", "a > b"],
    ["<<p>>", ">"],
  ])("%j -> %j", (html, text) => {
    expect(cleanDescription(html)).toBe(text);
    expect(cleanDescription(html)).not.toContain("<");
  });
});

describe("catalogue addresses", () => {
  it.each([
    ["anime girl", "https://c.test/api/v1/models?limit=12&query=anime%20girl&types=Checkpoint&nsfw=false"],
    ["", "https://c.test/api/v1/models?limit=12&query=&types=Checkpoint&nsfw=false"],
    ["a&b=c", "https://c.test/api/v1/models?limit=12&query=a%26b%3Dc&types=Checkpoint&nsfw=false"],
  ])("search %j", (query, url) => {
    expect(catalogueSearchUrl("https://c.test", query)).toBe(url);
  });

  it("offers the recommended checkpoint from the model hub", () => {
    const item = recommendedCheckpoint("https://hub.test");
    expect(item).toEqual({
      id: 456125,
      name: "Juggernaut XL v9",
      url: "https://hub.test/RunDiffusion/Juggernaut-XL-v9/resolve/main/Juggernaut-XL_v9_RunDiffusionPhoto_v2.safetensors?download=true",
    });
    expect(modelFileName(item.name)).toBe("Juggernaut_XL_v9.safetensors");
  });
});

describe("readCatalogueItems", () => {
  const good = {
    id: 7,
    name: "Fox Mix",
    description: "<p>Fox</p>",
    modelVersions: [{ downloadUrl: "https://c/d/7", images: [{ url: "https://c/i/7.jpg" }] }],
  };

  it.each<[string, unknown, unknown[]]>([
    ["a whole item, other fields left out", { items: [{ ...good, stats: { x: 1 } }], metadata: {} }, [good]],
    ["items as an object", { items: { 0: good } }, []],
    ["items as a string", { items: "[]" }, []],
    ["items as null", { items: null }, []],
    ["an answer that is a list", [good], []],
    ["an answer that is a number", 42, []],
    ["an answer that is null", null, []],
    ["null, a number, a string and a list among the items", { items: [null, 3, "x", [good], good] }, [good]],
    ["an empty object", { items: [{}] }, [{}]],
    [
      "each field of the wrong type",
      { items: [{ id: "7", name: { en: "Fox" }, description: 5, modelVersions: { 0: good.modelVersions[0] } }] },
      [{}],
    ],
    [
      "a first version that is not an object",
      { items: [{ id: 7, modelVersions: [null, good.modelVersions[0]] }] },
      [{ id: 7 }],
    ],
    [
      "a version's fields of the wrong type",
      { items: [{ id: 7, modelVersions: [{ downloadUrl: ["https://c/d/7"], images: [{ url: 9 }] }] }] },
      [{ id: 7, modelVersions: [{ images: [{}] }] }],
    ],
    [
      "images that are not a list, or whose first is null",
      { items: [{ modelVersions: [{ images: "https://c/i" }] }, { modelVersions: [{ images: [null, { url: "u" }] }] }] },
      [{ modelVersions: [{}] }, { modelVersions: [{}] }],
    ],
  ])("%s", (_, answer, expected) => {
    expect(readCatalogueItems(answer)).toStrictEqual(expected);
  });
});
