import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../ui/src/i18n";
import MainApp from "../../ui/src/MainApp";
import { fakeBridge, resetPlugins, type FakeBridge } from "./fakeBridge";
import type { EventName } from "../../ui/src/lib/events";

vi.mock("../../ui/src/lib/plugins", async () => (await import("./fakeBridge")).plugins);

let fake: FakeBridge;

// The whole page: the engine dies during a run, the status event says why, and the run ends.

const settle = () => act(async () => {});
const fire = (event: EventName, payload: unknown) => act(async () => fake.fire(event, payload));
const killed = { Error: "ComfyUI was ended by signal 9" };

function backend() {
  fake.answer("get_engine_status", () => "Running");
  fake.answer("check_managed_comfyui", () => true);
  fake.answer("update_comfyui_path", () => null);
  fake.answer("get_available_models", () => [{ name: "Juggernaut_XL_v9.safetensors", size: 7e9, preview_url: null }]);
  fake.answer("refresh_comfyui", () => null);
  fake.answer("get_history", () => []);
  fake.answer("get_hardware_info", () => ({ gpu_name: "NVIDIA GeForce RTX 4090", recommended_asset: "x.7z" }));
  fake.answer("check_node_registered", () => true);
  fake.answer("check_extension_installed", () => true);
  fake.answer("check_music_model_ready", () => true);
  fake.answer("send_prompt", () => ({ prompt_id: `p${fake.callsOf("send_prompt").length}`, number: 1 }));
  fake.answer("get_comfyui_history", () => ({}));
}

async function renderApp() {
  localStorage.setItem("comfyui_path", "/engine");
  localStorage.setItem("music_setup_done", "true");
  render(<MainApp />);
  await settle();
  await fire("engine-status-changed", "Running");
}

async function startMusicRun() {
  backend();
  await renderApp();
  fireEvent.click(screen.getByRole("button", { name: "Music" }));
  await settle();
  fireEvent.change(screen.getByPlaceholderText("Describe the music you want to create..."), { target: { value: "calm piano" } });
  fireEvent.click(screen.getByRole("button", { name: /Generate Music/ }));
  await settle();
}

beforeAll(() => i18n.changeLanguage("en"));

beforeEach(() => {
  localStorage.clear();
  fake = fakeBridge();
  resetPlugins();
  localStorage.clear();
  vi.useFakeTimers({ shouldAdvanceTime: true });
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(window, "alert").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__app_logs;
});

describe("the engine killed during a run", () => {
  it("ends the image run at once with the reason, and the next Generate after the restart works", async () => {
    backend();
    await renderApp();
    fireEvent.change(screen.getByPlaceholderText("Enter your prompt here (English only)..."), { target: { value: "fox" } });
    fireEvent.click(screen.getByRole("button", { name: "Generate Image" }));
    await settle();
    await fire("comfyui-ws-message", { type: "progress", data: { value: 19, max: 20, prompt_id: "p1", node: "3" } });
    expect(screen.getByText("95%")).toBeInTheDocument();

    await fire("engine-status-changed", killed);
    expect(window.alert).toHaveBeenCalledWith("Generation failed: The engine stopped: ComfyUI was ended by signal 9");
    // What the old engine left comes to nothing: no fetch for its prompt, no misleading alert.
    await fire("engine-status-changed", "Running");
    await fire("comfyui-ws-message", { type: "status", data: { status: { exec_info: { queue_remaining: 0 } } } });
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(fake.callsOf("get_comfyui_history")).toEqual([]);
    expect(window.alert).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("95%")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Generate Image" }));
    await settle();
    expect(fake.callsOf("send_prompt")).toHaveLength(2);
  });

  it("ends a music run at once with the reason", async () => {
    await startMusicRun();
    expect(fake.callsOf("send_prompt")).toHaveLength(1);

    await fire("engine-status-changed", killed);
    expect(window.alert).toHaveBeenCalledWith("Music generation failed: The engine stopped: ComfyUI was ended by signal 9");
    expect(window.__app_logs?.some((line) => line.includes("Music generation failed: The engine stopped"))).toBe(true);
  });

  it("switching tabs during a music run only stops following it, as before", async () => {
    await startMusicRun();
    fireEvent.click(screen.getByRole("button", { name: "Image" }));
    await settle();
    expect(window.alert).not.toHaveBeenCalled();
  });
});
