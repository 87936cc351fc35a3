import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../ui/src/i18n";
import MainApp from "../../ui/src/MainApp";
import type { HistoryItem, ModelInfo } from "../../ui/src/lib/types";
import { deferred, fakeBridge, plugins, resetPlugins, type FakeBridge } from "./fakeBridge";
import { expectShown } from "./shownSource";

vi.mock("../../ui/src/lib/plugins", async () => (await import("./fakeBridge")).plugins);

let fake: FakeBridge;

const GB = 1024 ** 3;
const settle = () => act(async () => {});

function backend(models: ModelInfo[], history: HistoryItem[] = []) {
  fake.answer("get_engine_status", () => "Running");
  fake.answer("check_managed_comfyui", () => true);
  fake.answer("update_comfyui_path", () => null);
  fake.answer("get_available_models", () => models);
  fake.answer("refresh_comfyui", () => null);
  fake.answer("get_history", () => history);
  fake.answer("get_hardware_info", () => ({ gpu_name: "NVIDIA GeForce RTX 4090", recommended_asset: "x.7z" }));
}

async function renderApp() {
  localStorage.setItem("comfyui_path", "/engine");
  render(<MainApp />);
  await settle();
  await act(async () => fake.fire("engine-status-changed", "Running"));
}

beforeAll(() => i18n.changeLanguage("en"));

beforeEach(() => {
  fake = fakeBridge();
  resetPlugins();
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(window, "alert").mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

describe("image tab", () => {
  it("shows the model-required panel while no usable checkpoint is installed", async () => {
    backend([{ name: "tiny.safetensors", size: 1000, preview_url: null }]);
    await renderApp();
    expect(screen.getByText("Model Required")).toBeInTheDocument();
    expect(screen.queryByPlaceholderText("Enter your prompt here (English only)...")).toBeNull();
  });

  it("shows the recommended download's progress and locks the other buttons", async () => {
    backend([]);
    const download = deferred<null>();
    fake.answer("download_model", () => download.promise);
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "Download Recommended Model" }));
    await settle();
    const button = screen.getByRole("button", { name: /0%/ });
    expect(button).toBeDisabled();
    await act(async () =>
      fake.fire("download-progress", { model_id: 456125, total: 6_938_040_682, downloaded: 1_048_576, percentage: 0.0151 }),
    );
    expect(button).toHaveTextContent("0%1 MB / 6.46 GB");
    await act(async () =>
      fake.fire("download-progress", { model_id: 456125, total: 6_938_040_682, downloaded: 3_469_020_341, percentage: 50 }),
    );
    expect(button).toHaveTextContent("50%");
  });

  it("opens the catalogue from the panel", async () => {
    backend([]);
    plugins.fetchJson.mockImplementation(async () => ({ items: [] }));
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: /Search for other models/ }));
    await settle();
    expect(screen.getByPlaceholderText("Search checkpoints from Civitai...")).toBeInTheDocument();
    expect(plugins.fetchJson).toHaveBeenCalledTimes(1);
  });

  it("restores an image from the history drawer without changing the tab", async () => {
    const restored: HistoryItem = {
      id: "p9",
      prompt: "a lighthouse at dusk",
      negative_prompt: "fog",
      timestamp: 5,
      image_url: "data:image/png;base64,AA==",
      width: 1024,
      height: 1024,
      item_type: "image",
    };
    backend([{ name: "Juggernaut_XL_v9.safetensors", size: 7 * GB, preview_url: null }], [restored]);
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "History" })).getByRole("button", { name: "a lighthouse at dusk" }));
    expect(screen.queryByRole("dialog", { name: "History" })).toBeNull();
    expect(screen.getByPlaceholderText("Enter your prompt here (English only)...")).toHaveValue("a lighthouse at dusk");
    await expectShown(() => within(screen.getByTestId("image-preview")).queryByRole("img"), restored.image_url);
  });

  it("generates with the selected checkpoint and shows the progress in the preview and the bar", async () => {
    backend([
      { name: "small.safetensors", size: 2 * GB, preview_url: null },
      { name: "Juggernaut_XL_v9.safetensors", size: 7 * GB, preview_url: null },
    ]);
    fake.answer("send_prompt", () => ({ prompt_id: "p1" }));
    await renderApp();
    expect(screen.getByRole("combobox")).toHaveValue("Juggernaut_XL_v9.safetensors");
    fireEvent.change(screen.getByPlaceholderText("Enter your prompt here (English only)..."), { target: { value: "fox" } });
    fireEvent.click(screen.getByRole("button", { name: /Horizontal/ }));
    fireEvent.click(screen.getByRole("button", { name: "Generate Image" }));
    await settle();
    const graph = fake.callsOf("send_prompt")[0].args.prompt;
    expect(graph["5"].inputs).toMatchObject({ width: 1024, height: 675 });
    expect(graph["4"].inputs.ckpt_name).toBe("Juggernaut_XL_v9.safetensors");
    await act(async () => fake.fire("comfyui-ws-message", { type: "progress", data: { value: 3, max: 20, prompt_id: "p1" } }));
    expect(within(screen.getByTestId("image-preview")).getByText("15%")).toBeInTheDocument();
    expect(screen.getByTestId("progress-bar")).toHaveAttribute("data-form", "image");
    expect(screen.getByRole("button", { name: "Generating..." })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeInTheDocument();
  });
});

describe("models tab", () => {
  const installed = [
    { name: "a.safetensors", size: 104_857_600, preview_url: null },
    { name: "b.safetensors", size: 2.5 * GB, preview_url: "data:image/png;base64,AA==" },
    { name: "realisticVisionV60B1_v51VAE.safetensors", size: 4 * GB, preview_url: null },
    { name: "c.safetensors", size: 3 * GB, preview_url: null },
  ];

  async function openModels() {
    backend(installed);
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "Image Models" }));
  }

  it("lists the usable checkpoints with size and selection", async () => {
    await openModels();
    const cards = screen.getAllByRole("listitem");
    expect(cards.map((card) => within(card).getAllByText(/\.safetensors$/)[0].textContent)).toEqual([
      "b.safetensors",
      "c.safetensors",
    ]);
    expect(within(cards[0]).getByText("2.50 GB")).toBeInTheDocument();
    // The largest file is stored as selected, but it is the video checkpoint and not listed: the
    // card marked is the one the image screen uses.
    expect(screen.getAllByText("Selected")).toHaveLength(1);
    expect(within(cards[0]).getByText("Selected")).toBeInTheDocument();
    fireEvent.click(within(cards[1]).getByRole("button", { name: "Use Model" }));
    expect(within(cards[1]).getByText("Selected")).toBeInTheDocument();
  });

  it("asks before deleting", async () => {
    plugins.ask.mockImplementation(async () => true);
    fake.answer("delete_model", () => null);
    await openModels();
    fireEvent.click(within(screen.getAllByRole("listitem")[0]).getByRole("button", { name: "Delete" }));
    await settle();
    expect(plugins.ask).toHaveBeenCalledWith("Are you sure you want to delete this model?", {
      title: "Installed",
      kind: "warning",
    });
    expect(fake.callsOf("delete_model")[0].args).toEqual({ name: "b.safetensors" });
  });

  it.each<[string, unknown, number]>([
    ["a name that is an object", { items: [{ id: 1, name: { en: "Fox" } }, { id: 2, name: "Kept" }] }, 2],
    ["a numeric description", { items: [{ id: 1, name: "Fox", description: 5 }, { id: 2, name: "Kept" }] }, 2],
    ["items as an object", { items: { 0: { id: 2, name: "Kept" } } }, 0],
    ["items as a string", { items: "Kept" }, 0],
    ["a null item", { items: [null, { id: 2, name: "Kept" }] }, 1],
  ])("draws the marketplace from a catalogue answer with %s", async (_, answer, cards) => {
    plugins.fetchJson.mockImplementation(async () => answer);
    await openModels();
    fireEvent.click(screen.getByRole("button", { name: "Marketplace" }));
    await settle();
    expect(plugins.fetchJson).toHaveBeenCalledTimes(1);
    expect(screen.getByPlaceholderText("Search checkpoints from Civitai...")).toBeInTheDocument();
    expect(screen.queryAllByRole("listitem")).toHaveLength(cards);
    if (cards > 0) expect(screen.getByText("Kept")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Image" })).toBeEnabled();
  });

  it("searches on Enter and shows the cleaned description and the download state", async () => {
    plugins.fetchJson.mockImplementation(async () => ({
      items: [
        {
          id: 11,
          name: "Fox Mix",
          description: "<p>Fast &amp; sharp</p>",
          modelVersions: [{ downloadUrl: "https://catalogue.test/d/11", images: [{ url: "https://img/11.jpg" }] }],
        },
        { id: 12, name: "No Versions" },
      ],
    }));
    const download = deferred<null>();
    fake.answer("download_model", () => download.promise);
    await openModels();
    fireEvent.click(screen.getByRole("button", { name: "Marketplace" }));
    await settle();
    const search = screen.getByPlaceholderText("Search checkpoints from Civitai...");
    fireEvent.change(search, { target: { value: "fox" } });
    fireEvent.keyDown(search, { key: "Enter" });
    await settle();
    expect(plugins.fetchJson).toHaveBeenLastCalledWith(
      "https://catalogue.test/api/v1/models?limit=12&query=fox&types=Checkpoint&nsfw=false",
    );
    expect(screen.getByText("Fast & sharp")).toBeInTheDocument();
    expect(screen.getByText("Description (English)")).toBeInTheDocument();

    const [fox, other] = screen.getAllByRole("listitem");
    fireEvent.click(within(fox).getByRole("button", { name: "Download" }));
    await settle();
    expect(within(fox).getByText("MB...")).toBeInTheDocument();
    expect(within(fox).getByRole("button", { name: "Downloading..." })).toBeDisabled();
    expect(within(other).getByRole("button", { name: "Download" })).toBeDisabled();
    await act(async () => fake.fire("download-progress", { model_id: 11, total: 100, downloaded: 42, percentage: 42.4 }));
    expect(within(fox).getByText("42%")).toBeInTheDocument();
    await act(async () => download.resolve(null));
    expect(screen.getByRole("button", { name: "Installed" })).toHaveAttribute("aria-pressed", "true");
  });
});
