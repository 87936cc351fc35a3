import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelInfo } from "../../ui/src/lib/types";
import { recommendedCheckpoint } from "../../ui/src/models/modelRules";
import { ModelStore } from "../../ui/src/models/modelStore";
import { createPage } from "../../ui/src/page";
import { deferred, Failure, fakeBridge, plugins, resetPlugins, type FakeBridge } from "./fakeBridge";

vi.mock("../../ui/src/lib/plugins", async () => (await import("./fakeBridge")).plugins);

let fake: FakeBridge;

const flush = () => vi.advanceTimersByTimeAsync(0);
const model = (name: string, size: number): ModelInfo => ({ name, size, preview_url: null });
const catalogueItem = {
  id: 4201,
  name: "Realistic Vision v5.1 (VAE)",
  description: "<p>Photo</p>",
  modelVersions: [{ downloadUrl: "https://catalogue.test/api/download/models/130072", images: [{ url: "https://img/1.jpg" }] }],
};

let imageTab = false;
let models: ModelStore;

beforeEach(() => {
  vi.useFakeTimers();
  fake = fakeBridge();
  resetPlugins();
  localStorage.clear();
  vi.spyOn(window, "alert").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  imageTab = false;
  models = new ModelStore(() => imageTab);
  fake.answer("get_available_models", () => [model("small.safetensors", 10), model("big.safetensors", 3e9)]);
  fake.answer("refresh_comfyui", () => null);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("loadModels", () => {
  it("selects the largest file while nothing is selected, and keeps a selection", async () => {
    await models.loadModels();
    expect(models.store.get().selectedModel).toBe("big.safetensors");
    models.selectModel("small.safetensors");
    await models.loadModels();
    expect(models.store.get().selectedModel).toBe("small.safetensors");
  });
});

describe("startModelDownload", () => {
  it.each([
    [false, "installed"],
    [true, "marketplace"],
  ])("a catalogue item (image tab shown: %s) ends on the %s sub-tab", async (shown, subTab) => {
    imageTab = shown;
    models.setModelsTab("marketplace");
    const download = deferred<null>();
    fake.answer("download_model", () => download.promise);
    void models.startModelDownload(catalogueItem);
    await flush();
    expect(fake.callsOf("download_model")[0].args).toEqual({
      modelId: 4201,
      url: "https://catalogue.test/api/download/models/130072",
      fileName: "Realistic_Vision_v5_1__VAE_.safetensors",
    });
    expect(models.store.get().downloadProgress).toEqual({ 4201: 0 });
    download.resolve(null);
    await flush();
    expect(fake.commands()).toEqual(["download_model", "get_available_models", "refresh_comfyui"]);
    expect(models.store.get().downloadProgress).toEqual({ 4201: 100 });
    expect(models.store.get().modelsTab).toBe(subTab);
  });

  it("downloads the recommended checkpoint from its own address", async () => {
    fake.answer("download_model", () => null);
    await models.startModelDownload(recommendedCheckpoint("https://hub.test"));
    expect(fake.callsOf("download_model")[0].args).toMatchObject({
      modelId: 456125,
      url: "https://hub.test/RunDiffusion/Juggernaut-XL-v9/resolve/main/Juggernaut-XL_v9_RunDiffusionPhoto_v2.safetensors?download=true",
      fileName: "Juggernaut_XL_v9.safetensors",
    });
  });

  it("does nothing for an item without a download address", async () => {
    await models.startModelDownload({ id: 1, name: "x", modelVersions: [] });
    expect(fake.calls).toEqual([]);
    expect(models.store.get().downloadProgress).toEqual({});
  });

  it("alerts the back end's text and frees the buttons on failure", async () => {
    fake.answer("download_model", () => {
      throw "invalid args `modelId` for command `download_model`: invalid value: integer `3000000000`, expected i32";
    });
    await models.startModelDownload({ ...catalogueItem, id: 3_000_000_000 });
    expect(window.alert).toHaveBeenCalledWith(
      "Download failed: invalid args `modelId` for command `download_model`: invalid value: integer `3000000000`, expected i32",
    );
    expect(models.store.get().downloadProgress).toEqual({});
  });
});

describe("download-progress events", () => {
  it("follow the percentage and bytes, reload at 100 % and drop the entry 3 s later", async () => {
    models.onDownloadProgress({ model_id: 7, total: 2048, downloaded: 1024, percentage: 50 });
    expect(models.store.get().downloadProgress).toEqual({ 7: 50 });
    expect(models.store.get().downloadBytes).toEqual({ 7: { downloaded: 1024, total: 2048 } });
    expect(fake.callsOf("get_available_models")).toHaveLength(0);
    models.onDownloadProgress({ model_id: 7, total: 2048, downloaded: 2048, percentage: 100 });
    await flush();
    expect(fake.callsOf("get_available_models")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2999);
    expect(models.store.get().downloadProgress).toEqual({ 7: 100 });
    await vi.advanceTimersByTimeAsync(1);
    expect(models.store.get().downloadProgress).toEqual({});
    expect(models.store.get().downloadBytes).toEqual({});
  });
});

describe("a download that has ended", () => {
  const progress = (percentage: number) => ({ model_id: 4201, total: 16e6, downloaded: (16e6 * percentage) / 100, percentage });
  type Arrival = "progress 25" | "progress 50" | "progress 100" | "answer";

  /** The download's command answers (or fails) at "answer"; its events come in the order given. */
  async function arrive(order: Arrival[], outcome: "fails" | "succeeds") {
    const download = deferred<null>();
    fake.answer("download_model", () => download.promise);
    const started = models.startModelDownload(catalogueItem);
    await flush();
    for (const arrival of order) {
      if (arrival === "answer") {
        if (outcome === "fails") download.reject("request or response body error for url (https://catalogue.test/m)");
        else download.resolve(null);
        await started;
      } else {
        models.onDownloadProgress(progress(Number(arrival.split(" ")[1])));
      }
      await flush();
    }
  }

  it.each<[string, Arrival[]]>([
    ["before its failure", ["progress 25", "progress 50", "answer"]],
    ["after its failure", ["answer", "progress 25", "progress 50"]],
    ["around its failure", ["progress 25", "answer", "progress 50"]],
  ])("a failed one's progress %s leaves no entry, at once and later", async (_when, order) => {
    await arrive(order, "fails");
    expect(window.alert).toHaveBeenCalledWith("Download failed: request or response body error for url (https://catalogue.test/m)");
    expect(models.store.get().downloadProgress).toEqual({});
    expect(models.store.get().downloadBytes).toEqual({});
    await vi.advanceTimersByTimeAsync(10_000);
    expect(models.store.get().downloadProgress).toEqual({});
  });

  it.each<[string, Arrival[]]>([
    ["before its answer", ["progress 50", "progress 100", "answer"]],
    ["after its answer", ["answer", "progress 50", "progress 100"]],
    ["around its answer", ["progress 50", "answer", "progress 25"]],
  ])("a finished one's progress %s frees the buttons 3 s later", async (_when, order) => {
    await arrive(order, "succeeds");
    await vi.advanceTimersByTimeAsync(3000);
    expect(models.store.get().downloadProgress).toEqual({});
    expect(models.store.get().downloadBytes).toEqual({});
  });

  it("a new download of the same item is followed again", async () => {
    await arrive(["answer", "progress 50"], "fails");
    fake.answer("download_model", () => new Promise(() => {}));
    void models.startModelDownload(catalogueItem);
    await flush();
    models.onDownloadProgress(progress(25));
    expect(models.store.get().downloadProgress).toEqual({ 4201: 25 });
  });
});

describe("a download another screen runs", () => {
  const progress = (percentage: number) => ({ model_id: 2001, total: 16e6, downloaded: (16e6 * percentage) / 100, percentage });
  const request = { modelId: 2001, url: "https://hub.test/m.safetensors", fileName: "m.safetensors", subFolder: "checkpoints" };

  it.each(["fails", "succeeds"] as const)("ends with its command when it %s, whatever comes after", async (outcome) => {
    const download = deferred<null>();
    fake.answer("download_model", () => download.promise);
    const followed = models.download(request).catch(() => {});
    await flush();
    expect(fake.callsOf("download_model").map((call) => call.args)).toEqual([request]);
    models.onDownloadProgress(progress(50));
    expect(models.store.get().downloadProgress).toEqual({ 2001: 50 });
    if (outcome === "fails") download.reject("Download failed: the server announced conflicting lengths");
    else download.resolve(null);
    await followed;
    models.onDownloadProgress(progress(75));
    expect(models.store.get().downloadProgress).toEqual({});
    expect(models.store.get().downloadBytes).toEqual({});
  });

  it("passes on its command's failure", async () => {
    fake.answer("download_model", new Failure("it broke"));
    await expect(models.download(request)).rejects.toBe("it broke");
  });

  it("hears every progress event, its own and others', until it stops watching", () => {
    const heard: number[] = [];
    const stop = models.watchProgress((event) => heard.push(event.model_id));
    models.onDownloadProgress(progress(10));
    models.onDownloadProgress({ ...progress(10), model_id: 4201 });
    stop();
    models.onDownloadProgress(progress(20));
    expect(heard).toEqual([2001, 4201]);
  });
});

describe("deleteInstalledModel", () => {
  it.each([
    [false, []],
    [true, ["delete_model", "get_available_models"]],
  ])("answered %s sends %j and keeps the selection", async (yes, sent) => {
    plugins.ask.mockImplementation(async () => yes);
    fake.answer("delete_model", () => null);
    models.selectModel("big.safetensors");
    await models.deleteInstalledModel("big.safetensors", "Sure?", "Installed");
    expect(plugins.ask).toHaveBeenCalledWith("Sure?", { title: "Installed", kind: "warning" });
    expect(fake.commands()).toEqual(sent);
    if (yes) expect(fake.callsOf("delete_model")[0].args).toEqual({ name: "big.safetensors" });
    expect(models.store.get().selectedModel).toBe("big.safetensors");
  });
});

describe("searchCatalogue", () => {
  it.each<[unknown, number]>([
    [{ items: [catalogueItem], metadata: {} }, 1],
    [{ metadata: {} }, 0],
  ])("stores the items of %j", async (answer, count) => {
    plugins.fetchJson.mockImplementation(async () => answer);
    models.setSearchQuery("anime girl");
    await models.searchCatalogue();
    expect(plugins.fetchJson).toHaveBeenCalledWith(
      "https://catalogue.test/api/v1/models?limit=12&query=anime%20girl&types=Checkpoint&nsfw=false",
    );
    expect(models.store.get().searchResults).toHaveLength(count);
  });

  it("keeps the checked fields of a hostile answer, and an item without an id or a name downloads nothing", async () => {
    plugins.fetchJson.mockImplementation(async () => ({
      items: [null, { id: { n: 1 }, name: "No Id", modelVersions: [{ downloadUrl: "https://c/d" }] }, { id: 5, name: 5 }],
    }));
    await models.searchCatalogue();
    const [noId, noName] = models.store.get().searchResults;
    expect(models.store.get().searchResults).toStrictEqual([
      { name: "No Id", modelVersions: [{ downloadUrl: "https://c/d" }] },
      { id: 5 },
    ]);
    await models.startModelDownload(noId);
    await models.startModelDownload({ ...noName, modelVersions: [{ downloadUrl: "https://c/d" }] });
    expect(fake.callsOf("download_model")).toEqual([]);
    expect(models.store.get().downloadProgress).toEqual({});
  });

  it("keeps the earlier results when the search fails", async () => {
    plugins.fetchJson.mockImplementation(async () => ({ items: [catalogueItem] }));
    await models.searchCatalogue();
    plugins.fetchJson.mockImplementation(async () => {
      throw "url not allowed on the configured scope: https://catalogue.test/api/v1/models";
    });
    await models.searchCatalogue();
    expect(models.store.get().searchResults).toEqual([catalogueItem]);
    expect(console.error).toHaveBeenCalledWith(
      "Civitai search failed:",
      "url not allowed on the configured scope: https://catalogue.test/api/v1/models",
    );
  });

  it("runs by itself when the marketplace is first shown, not while results are stored", async () => {
    plugins.fetchJson.mockImplementation(async () => ({ items: [catalogueItem] }));
    const page = createPage();
    page.start();
    page.models.setModelsTab("marketplace");
    expect(plugins.fetchJson).not.toHaveBeenCalled();
    page.frame.set({ activeTab: "models" });
    await flush();
    expect(plugins.fetchJson).toHaveBeenCalledTimes(1);
    page.models.setModelsTab("installed");
    page.models.setModelsTab("marketplace");
    await flush();
    expect(plugins.fetchJson).toHaveBeenCalledTimes(1);
    page.stop();
  });
});
