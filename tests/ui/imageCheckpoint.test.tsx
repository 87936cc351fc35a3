import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../ui/src/i18n";
import MainApp from "../../ui/src/MainApp";
import type { ModelInfo } from "../../ui/src/lib/types";
import { fakeBridge, resetPlugins, type FakeBridge } from "./fakeBridge";

vi.mock("../../ui/src/lib/plugins", async () => (await import("./fakeBridge")).plugins);

let fake: FakeBridge;

const GB = 1024 ** 3;
const settle = () => act(async () => {});
const model = (name: string, size: number): ModelInfo => ({ name, size, preview_url: null });

let installed: ModelInfo[] = [];

async function renderApp() {
  fake.answer("get_engine_status", () => "Running");
  fake.answer("check_managed_comfyui", () => true);
  fake.answer("update_comfyui_path", () => null);
  fake.answer("get_available_models", () => installed);
  fake.answer("refresh_comfyui", () => null);
  fake.answer("get_history", () => []);
  fake.answer("get_hardware_info", () => ({ gpu_name: "NVIDIA GeForce RTX 4090", recommended_asset: "x.7z" }));
  fake.answer("send_prompt", () => ({ prompt_id: `p${fake.callsOf("send_prompt").length}` }));
  localStorage.setItem("comfyui_path", "/engine");
  render(<MainApp />);
  await settle();
  await act(async () => fake.fire("engine-status-changed", "Running"));
}

/** Presses Generate and answers which checkpoint the graph names. */
async function generatedWith(): Promise<unknown> {
  fireEvent.change(screen.getByPlaceholderText("Enter your prompt here (English only)..."), { target: { value: "fox" } });
  fireEvent.click(screen.getByRole("button", { name: "Generate Image" }));
  await settle();
  const sent = fake.callsOf("send_prompt");
  const graph = sent[sent.length - 1].args.prompt;
  return graph["4"].inputs.ckpt_name;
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

describe("the checkpoint a generation uses is the one the list shows", () => {
  it("with the video checkpoint as the largest file", async () => {
    installed = [
      model("b.safetensors", 2 * GB),
      model("realisticVisionV60B1_v51VAE.safetensors", 9 * GB),
      model("c_XL.safetensors", 3 * GB),
    ];
    await renderApp();
    const list = screen.getByRole("combobox");
    expect(list).toHaveValue("b.safetensors");
    expect(await generatedWith()).toBe("b.safetensors");
    expect(fake.callsOf("send_prompt")[0].args!.prompt).toMatchObject({ "5": { inputs: { width: 512, height: 512 } } });
  });

  it("after the chosen checkpoint is gone from the list", async () => {
    installed = [model("b.safetensors", 2 * GB), model("c_XL.safetensors", 3 * GB)];
    await renderApp();
    expect(screen.getByRole("combobox")).toHaveValue("c_XL.safetensors");
    installed = [model("b.safetensors", 2 * GB)];
    await act(async () => fake.fire("engine-status-changed", "Running"));
    expect(screen.getByRole("combobox")).toHaveValue("b.safetensors");
    expect(await generatedWith()).toBe("b.safetensors");
  });

  it("a choice made in the list is used", async () => {
    installed = [model("b.safetensors", 2 * GB), model("c_XL.safetensors", 3 * GB)];
    await renderApp();
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "b.safetensors" } });
    expect(screen.getByRole("combobox")).toHaveValue("b.safetensors");
    expect(await generatedWith()).toBe("b.safetensors");
  });
});
