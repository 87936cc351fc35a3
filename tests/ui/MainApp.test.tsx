import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../ui/src/i18n";
import MainApp from "../../ui/src/MainApp";
import { logLineTone, type LogTone } from "../../ui/src/drawers/ConsoleDrawer";
import type { EngineStatus } from "../../ui/src/lib/engineStatus";
import type { HistoryItem } from "../../ui/src/lib/types";
import { Failure, fakeBridge, plugins, resetPlugins, type FakeBridge } from "./fakeBridge";
import { expectAllShown } from "./shownSource";
import type { EventName } from "../../ui/src/lib/events";

vi.mock("../../ui/src/lib/plugins", async () => (await import("./fakeBridge")).plugins);

let fake: FakeBridge;

function backend(status: EngineStatus = "Stopped", history: HistoryItem[] = []) {
  fake.answer("get_engine_status", () => status);
  fake.answer("check_managed_comfyui", () => false);
  fake.answer("get_available_models", () => []);
  fake.answer("refresh_comfyui", () => null);
  fake.answer("get_history", () => history);
  fake.answer("get_hardware_info", () => ({ gpu_name: "NVIDIA GeForce RTX 4090", recommended_asset: "x.7z" }));
}

const settle = () => act(async () => {});

async function renderApp() {
  const view = render(<MainApp />);
  await settle();
  return view;
}

async function fire(event: EventName, payload: unknown) {
  await act(async () => fake.fire(event, payload));
}

const tab = (name: string) => screen.getByRole("button", { name });

beforeAll(() => i18n.changeLanguage("en"));

beforeEach(() => {
  fake = fakeBridge();
  resetPlugins();
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(window, "alert").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__app_logs;
});

describe("frame", () => {
  it.each<[string, unknown, boolean]>([
    ["Stopped", "Stopped", true],
    ["Starting", "Starting", true],
    ["an Error", { Error: "boom" }, true],
    ["Running", "Running", false],
    ["Ready", "Ready", false],
  ])("while %s (%j) the other tabs are disabled: %s; the settings never", async (_name, status, disabled) => {
    backend();
    await renderApp();
    await fire("engine-status-changed", status);
    for (const name of ["Music", "Voice", "Video", "Image Models"]) {
      expect(tab(name).hasAttribute("disabled")).toBe(disabled);
    }
    expect(tab("Settings")).not.toBeDisabled();
    expect(tab("Image")).not.toBeDisabled();
    expect(tab("Image")).toHaveAttribute("aria-current", "page");
  });

  it("opens the settings while Stopped, to fix the start arguments, and leads back to the onboarding", async () => {
    backend();
    await renderApp();
    fireEvent.click(tab("Settings"));
    expect(screen.getByRole("heading", { name: "Settings" })).toBeInTheDocument();
    fireEvent.change(screen.getByRole("textbox", { name: "ComfyUI Boot Arguments (Advanced)" }), { target: { value: "--cpu" } });
    expect(localStorage.getItem("bootArgs")).toBe("--cpu");
    for (const name of ["Music", "Voice", "Video", "Image Models"]) expect(tab(name)).toBeDisabled();
    fireEvent.click(tab("Image"));
    expect(screen.getByText("Welcome to Ombrevia")).toBeInTheDocument();
  });

  it("keeps the current tab reachable and the others locked after the engine goes down", async () => {
    backend("Running");
    await renderApp();
    fireEvent.click(tab("Music"));
    await fire("engine-status-changed", "Stopped");
    expect(tab("Music")).not.toBeDisabled();
    for (const name of ["Image", "Voice", "Video", "Image Models"]) expect(tab(name)).toBeDisabled();
    expect(tab("Settings")).not.toBeDisabled();
  });

  it.each<[unknown, string, string, string]>([
    ["Stopped", "OFFLINE", "Stopped", "idle"],
    [{ Error: "exited" }, "OFFLINE", "Error: exited", "error"],
    ["Starting", "AI Engine is warming up...", "Starting", "starting"],
    ["Running", "Ready", "Running", "idle"],
    ["Ready", "Ready", "Ready", "idle"],
  ])("status %j shows only %s in the pill and carries %s", async (status, label, held, bar) => {
    backend();
    await renderApp();
    await fire("engine-status-changed", status);
    const pill = screen.getByTestId("status-pill");
    expect(pill).toHaveTextContent(new RegExp(`^${label}$`));
    expect(pill).toHaveAttribute("data-status", held);
    expect(screen.getByTestId("progress-bar")).toHaveAttribute("data-form", bar);
  });

  it("holds Checking until the status is read, then the status, with OFFLINE shown for both", async () => {
    backend("Stopped");
    render(<MainApp />);
    const pill = screen.getByTestId("status-pill");
    expect(pill).toHaveAttribute("data-status", "Checking");
    expect(pill).toHaveTextContent(/^OFFLINE$/);
    await settle();
    expect(pill).toHaveAttribute("data-status", "Stopped");
    expect(pill).toHaveTextContent(/^OFFLINE$/);
  });

  it("covers the page with the waiting card while starting and restarting", async () => {
    backend();
    fake.answer("stop_comfyui", () => new Promise(() => {}));
    await renderApp();
    await fire("engine-status-changed", "Starting");
    expect(screen.getByRole("status")).toHaveTextContent("AIエンジンを準備中...");
    expect(screen.getByRole("status")).toHaveTextContent("ライブラリの整合性をチェックしています。");
    fireEvent.click(screen.getByRole("button", { name: /Restart Engine/ }));
    await settle();
    expect(screen.getByRole("status")).toHaveTextContent("Restart Engine...");
  });

  it("turns the restart button amber once the start arguments hold --cpu", async () => {
    backend("Running");
    await renderApp();
    expect(screen.queryByText("※Running in CPU mode")).toBeNull();
    fireEvent.click(tab("Settings"));
    fireEvent.change(screen.getByPlaceholderText("--lowvram --force-fp16"), { target: { value: "--cpu" } });
    expect(localStorage.getItem("bootArgs")).toBe("--cpu");
    expect(screen.getByText("※Running in CPU mode")).toBeInTheDocument();
    fireEvent.change(screen.getByPlaceholderText("--lowvram --force-fp16"), { target: { value: "" } });
    expect(localStorage.getItem("bootArgs")).toBe("");
  });

  it("switches the language from the header and from the settings", async () => {
    backend("Running");
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "Language: 日本語, JA" }));
    await settle();
    expect(i18n.language).toBe("ja");
    expect(screen.getByRole("button", { name: "言語: English, EN" })).toHaveTextContent(/^EN$/);
    fireEvent.click(tab("設定"));
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "en" } });
    await settle();
    expect(i18n.language).toBe("en");
    expect(localStorage.getItem("i18nextLng")).toBe("en");
  });

  it("offers English when a language without texts of its own falls back to Japanese", async () => {
    backend("Running");
    await i18n.changeLanguage("fr");
    await renderApp();
    expect(tab("設定")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "言語: English, EN" }));
    await settle();
    expect(i18n.language).toBe("en");
    expect(tab("Settings")).toBeInTheDocument();
  });
});

describe("onboarding", () => {
  it("runs the managed setup with a disabled button until the back end answers", async () => {
    backend();
    let finish!: (root: string) => void;
    fake.answer("setup_managed_comfyui", () => new Promise<string>((resolve) => (finish = resolve)));
    fake.answer("stop_comfyui", () => new Promise(() => {}));
    await renderApp();
    expect(screen.getByText("Welcome to Ombrevia")).toBeInTheDocument();
    expect(screen.getByText("NVIDIA GeForce RTX 4090")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Start Automated Setup" }));
    await settle();
    const busy = screen.getByRole("button", { name: "Setting up..." });
    expect(busy).toBeDisabled();
    await act(async () => finish("/managed"));
    expect(localStorage.getItem("comfyui_path")).toBe("/managed");
    expect(fake.callsOf("stop_comfyui")).toHaveLength(1);
    expect(screen.getByRole("status")).toHaveTextContent("Restart Engine...");
    await fire("engine-status-changed", "Starting");
    expect(screen.queryByText("Welcome to Ombrevia")).toBeNull();
  });

  it("leaves by itself when an engine that missed the start's limit answers after all", async () => {
    backend();
    localStorage.setItem("comfyui_path", "/managed");
    fake.answer("check_managed_comfyui", () => true);
    fake.answer("update_comfyui_path", () => null);
    fake.answer("start_comfyui", () => null);
    await renderApp();
    await fire("engine-status-changed", "Starting");
    await fire("engine-status-changed", { Error: "ComfyUI failed to start within 60 seconds" });
    expect(screen.getByText("Welcome to Ombrevia")).toBeInTheDocument();
    expect(screen.getByTestId("status-pill")).toHaveTextContent(/^OFFLINE$/);
    const starts = fake.callsOf("start_comfyui").length;
    await fire("engine-status-changed", "Running");
    expect(screen.queryByText("Welcome to Ombrevia")).toBeNull();
    expect(screen.getByTestId("status-pill")).toHaveTextContent(/^Ready$/);
    expect(tab("Music")).not.toBeDisabled();
    // Nothing is started or set up again for it.
    expect(fake.callsOf("start_comfyui")).toHaveLength(starts);
    expect(fake.callsOf("setup_managed_comfyui")).toEqual([]);
  });

  it("sends one start without arguments for two quick presses of the launch button", async () => {
    backend();
    fake.answer("start_comfyui", () => new Promise(() => {}));
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "Launch Engine" }));
    fireEvent.click(screen.getByRole("button", { name: "Launch Engine" }));
    await settle();
    expect(fake.callsOf("start_comfyui")).toEqual([{ cmd: "start_comfyui", args: {} }]);
  });
});

const item = (id: string, timestamp: number, extra: Partial<HistoryItem> = {}): HistoryItem => ({
  id,
  prompt: `prompt ${id}`,
  negative_prompt: "",
  timestamp,
  image_url: "",
  width: 512,
  height: 512,
  ...extra,
});

describe("history drawer", () => {
  const items = [
    item("img-old", 1, { item_type: "image", image_url: "data:image/png;base64,AA==" }),
    item("video_1712345678901", 5, { item_type: "video", video_url: "data:video/mp4;base64,AA==" }),
    item("img-new", 9, { image_url: "data:image/png;base64,AQ==" }),
    item("music-1", 3, { item_type: "music", audio_url: "" }),
    item("threed-1", 4, { item_type: "threed" }),
  ];

  async function openDrawer() {
    backend("Running", items);
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    return screen.getByRole("dialog", { name: "History" });
  }

  it("groups items by kind, newest first, and leaves unknown kinds out", async () => {
    const drawer = await openDrawer();
    const groups = [...drawer.querySelectorAll("section[data-group]")].map((group) => group.getAttribute("data-group"));
    expect(groups).toEqual(["image", "music", "video"]);
    // Each image is a button named by the prompt under it.
    const imageGroup = drawer.querySelector<HTMLElement>("section[data-group=image]")!;
    const tiles = within(imageGroup).getAllByRole("button", { name: /^prompt img-/ });
    expect(tiles.map((tile) => tile.textContent)).toEqual(["prompt img-new", "prompt img-old"]);
    await expectAllShown(() => tiles.map((tile) => tile.querySelector("img")), [
      "data:image/png;base64,AQ==",
      "data:image/png;base64,AA==",
    ]);
    expect(within(drawer).getByText("画像生成")).toBeInTheDocument();
    expect(within(drawer).queryByText("prompt threed-1")).toBeNull();
    // A music item without audio has no player and no save button.
    const music = within(drawer).getByText("prompt music-1").closest("li")!;
    expect(within(music).queryByText("ダウンロード")).toBeNull();
  });

  it("saves a video through the save dialog with its default name", async () => {
    plugins.save.mockImplementation(async () => "/home/u/clip.mp4");
    fake.answer("write_base64_to_file", () => null);
    const drawer = await openDrawer();
    fireEvent.click(within(drawer).getByText("ダウンロード"));
    await settle();
    expect(plugins.save).toHaveBeenCalledWith({
      filters: [{ name: "Video", extensions: ["mp4"] }],
      defaultPath: "video_video_17.mp4",
    });
    expect(fake.callsOf("write_base64_to_file")[0].args).toEqual({
      base64Data: "data:video/mp4;base64,AA==",
      path: "/home/u/clip.mp4",
    });
  });

  it("tells of a failed save in an alert and on the console", async () => {
    plugins.save.mockImplementation(async () => "/home/u/clip.mp4");
    fake.answer("write_base64_to_file", new Failure("Permission denied (os error 13)"));
    const drawer = await openDrawer();
    fireEvent.click(within(drawer).getByText("ダウンロード"));
    await settle();
    expect(console.error).toHaveBeenCalledWith("Failed to save video from history:", "Permission denied (os error 13)");
    expect(window.alert).toHaveBeenCalledWith("Failed to save video from history: Permission denied (os error 13)");
  });

  it.each([
    [false, 4],
    [true, 3],
  ])("delete answered %s leaves %i items", async (yes, left) => {
    plugins.ask.mockImplementation(async () => yes);
    fake.answer("delete_from_history", () => null);
    const drawer = await openDrawer();
    const entry = within(drawer).getByRole("button", { name: "prompt img-new" }).closest("li")!;
    fireEvent.click(within(entry).getByRole("button", { name: "Delete" }));
    await settle();
    expect(plugins.ask).toHaveBeenCalledWith("Delete this history item?", { title: "History", kind: "warning" });
    expect(fake.callsOf("delete_from_history")).toHaveLength(yes ? 1 : 0);
    expect(drawer.querySelectorAll("li")).toHaveLength(left);
    // The click on the trash button does not restore the item.
    expect(screen.getByRole("dialog", { name: "History" })).toBeInTheDocument();
  });

  it("closes on its backdrop", async () => {
    await openDrawer();
    fireEvent.click(screen.getByTestId("history-backdrop"));
    expect(screen.queryByRole("dialog", { name: "History" })).toBeNull();
  });
});

describe("console drawer", () => {
  beforeEach(() => {
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: vi.fn(async () => {}), write: vi.fn(async () => {}) },
    });
  });

  async function openConsole() {
    backend("Running");
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "Debug Console" }));
    return screen.getByRole("dialog", { name: "Debug Console" });
  }

  it.each<[string, LogTone]>([
    ["[10:00:00] Engine Error: CUDA out of memory", "error"],
    ["[10:00:00] Exception in thread", "error"],
    ["[10:00:00] download failed", "error"],
    ["[10:00:00] Download Failed", "plain"],
    ["[10:00:00] Engine Output: hello", "engine"],
    ["[10:00:00] Engine: got prompt", "plain"],
  ])("colours %j as %s", (line, tone) => {
    expect(logLineTone(line)).toBe(tone);
  });

  it("shows each line with its colour", async () => {
    const drawer = await openConsole();
    await fire("engine-stderr", "Traceback (most recent call last):");
    // Lines join the drawer with the next frame.
    const row = await within(drawer).findByText((text) => text.endsWith("Traceback (most recent call last):"));
    expect(row).toHaveAttribute("data-tone", "error");
  });

  it("copies the lines newest first, then logs the copy; clearing keeps the window array", async () => {
    const drawer = await openConsole();
    const lines = [...drawer.querySelectorAll("[data-tone]")].map((row) => row.textContent);
    fireEvent.click(within(drawer).getByRole("button", { name: "COPY LOGS" }));
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith(lines.join("\n"));
    await waitFor(() => expect(drawer.querySelector("[data-tone]")).toHaveTextContent(/Logs copied to clipboard!$/));
    const kept = window.__app_logs!.length;
    fireEvent.click(within(drawer).getByRole("button", { name: "CLEAR" }));
    expect(within(drawer).getByText("No logs recorded yet.")).toBeInTheDocument();
    expect(window.__app_logs).toHaveLength(kept);
    fireEvent.click(within(drawer).getByRole("button", { name: "COPY LOGS" }));
    expect(navigator.clipboard.writeText).toHaveBeenLastCalledWith("");
  });
});
