import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../ui/src/i18n";
import MainApp from "../../ui/src/MainApp";
import type { ModelInfo } from "../../ui/src/lib/types";
import { fakeBridge, plugins, resetPlugins, type FakeBridge } from "./fakeBridge";
import { stubViewObserver } from "./viewObserver";

vi.mock("../../ui/src/lib/plugins", async () => (await import("./fakeBridge")).plugins);

const GB = 1024 ** 3;
const PART = 48;
const settle = () => act(async () => {});
let fake: FakeBridge;
let view: ReturnType<typeof stubViewObserver>;

const checkpoints = (count: number): ModelInfo[] =>
  Array.from({ length: count }, (_, i) => ({
    name: `model-${String(i).padStart(5, "0")}.safetensors`,
    size: 2 * GB,
    preview_url: i % 2 ? "data:image/png;base64,AA==" : null,
  }));

async function openModels(installed: ModelInfo[]) {
  fake.answer("get_engine_status", () => "Running");
  fake.answer("check_managed_comfyui", () => true);
  fake.answer("update_comfyui_path", () => null);
  fake.answer("get_available_models", () => installed);
  fake.answer("refresh_comfyui", () => null);
  fake.answer("get_history", () => []);
  fake.answer("get_hardware_info", () => ({ gpu_name: "NVIDIA GeForce RTX 4090", recommended_asset: "x.7z" }));
  localStorage.setItem("comfyui_path", "/engine");
  render(<MainApp />);
  await settle();
  await act(async () => fake.fire("engine-status-changed", "Running"));
  fireEvent.click(screen.getByRole("button", { name: "Image Models" }));
  await settle();
}

// Read without role queries, which weigh every element of a large document.
const cards = () => [...document.querySelectorAll<HTMLElement>("main ul > li:not([aria-hidden])")];
const mark = () => screen.queryByTestId("more-mark");
const names = () => cards().map((card) => within(card).getAllByText(/\.safetensors$|^Model /)[0].textContent);

beforeAll(() => i18n.changeLanguage("en"));

beforeEach(() => {
  fake = fakeBridge();
  resetPlugins();
  localStorage.clear();
  view = stubViewObserver();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("a long list of models", () => {
  it("draws the first part of thousands of checkpoints, and the next as the end comes near", async () => {
    const installed = checkpoints(3_000);
    await openModels(installed);
    expect(names()).toEqual(installed.slice(0, PART).map((model) => model.name));
    for (const drawn of [2 * PART, 3 * PART]) {
      view.bring(mark()!, true);
      expect(cards()).toHaveLength(drawn);
    }
    expect(names().at(-1)).toBe(installed[3 * PART - 1].name);
    // The previews are drawn at card size, and only when they come near.
    const preview = within(cards()[1]).getByRole("img");
    expect([preview.getAttribute("loading"), preview.getAttribute("decoding")]).toEqual(["lazy", "async"]);
    expect([preview.getAttribute("width"), preview.getAttribute("height")]).toEqual(["400", "300"]);
  });

  it("draws a short list whole, with no mark after it", async () => {
    await openModels(checkpoints(PART - 1));
    expect([cards().length, mark()]).toEqual([PART - 1, null]);
  });

  it("starts a new search's results again from the first part", async () => {
    const results = (query: string) =>
      Array.from({ length: 3 * PART }, (_, i) => ({
        id: i + 1,
        name: `Model ${query} ${i}`,
        modelVersions: [{ downloadUrl: `https://catalogue.test/d/${i}`, images: [{ url: `https://img.test/${i}.jpg` }] }],
      }));
    plugins.fetchJson.mockImplementation(async (url: string) => ({ items: results(new URL(url).searchParams.get("query") ?? "") }));
    await openModels(checkpoints(1));
    fireEvent.click(screen.getByRole("button", { name: "Marketplace" }));
    await settle();
    const search = screen.getByPlaceholderText("Search checkpoints from Civitai...");
    const find = async (query: string) => {
      fireEvent.change(search, { target: { value: query } });
      fireEvent.keyDown(search, { key: "Enter" });
      await settle();
    };
    await find("fox");
    expect(cards()).toHaveLength(PART);
    view.bring(mark()!, true);
    view.bring(mark()!, true);
    expect([cards().length, mark()]).toEqual([3 * PART, null]);
    await find("owl");
    expect(names()).toEqual(results("owl").slice(0, PART).map((item) => item.name));
    const preview = within(cards()[0]).getByRole("img");
    expect([preview.getAttribute("loading"), preview.getAttribute("width"), preview.getAttribute("height")]).toEqual([
      "lazy",
      "300",
      "400",
    ]);
  });
});
