import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../ui/src/i18n";
import MainApp from "../../ui/src/MainApp";
import { screenFaultText } from "../../ui/src/frame/ScreenBoundary";
import { fakeBridge, resetPlugins, type FakeBridge } from "./fakeBridge";

vi.mock("../../ui/src/lib/plugins", async () => (await import("./fakeBridge")).plugins);

// The settings screen stands for any screen that fails while it draws.
const failure = vi.hoisted(() => ({ on: true }));
vi.mock("../../ui/src/screens/Settings", () => ({
  Settings: () => {
    if (failure.on) throw new TypeError("html.replace is not a function");
    return <p>Settings drawn</p>;
  },
}));

let fake: FakeBridge;
const settle = () => act(async () => {});

async function renderApp() {
  render(<MainApp />);
  await settle();
  await act(async () => fake.fire("engine-status-changed", "Running"));
}

beforeAll(() => i18n.changeLanguage("en"));

beforeEach(() => {
  fake = fakeBridge();
  resetPlugins();
  localStorage.clear();
  failure.on = true;
  fake.answer("get_engine_status", () => "Running");
  fake.answer("check_managed_comfyui", () => true);
  fake.answer("refresh_comfyui", () => null);
  fake.answer("get_available_models", () => []);
  fake.answer("get_history", () => []);
  fake.answer("get_hardware_info", () => ({ gpu_name: "NVIDIA GeForce RTX 4090", recommended_asset: "x.7z" }));
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__app_logs;
});

describe("a screen that fails", () => {
  it("leaves the side bar, the header and the log, tells of the fault in its place and logs it as an error", async () => {
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await settle();

    const notice = screen.getByRole("alert");
    expect(within(notice).getByText("This screen stopped working")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Image Models" })).toBeEnabled();
    expect(window.__app_logs?.filter((line) => line.includes("The screen failed"))).toEqual([
      expect.stringMatching(/\] Engine Error: The screen failed: TypeError: html\.replace is not a function$/),
    ]);

    fireEvent.click(screen.getByRole("button", { name: "Debug Console" }));
    const drawer = screen.getByRole("dialog", { name: "Debug Console" });
    expect(await within(drawer).findByText(/The screen failed: TypeError/)).toHaveAttribute("data-tone", "error");
  });

  it("recovers with a change of tab, and with Try Again once the fault is gone", async () => {
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await settle();
    expect(screen.getByText("This screen stopped working")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Image Models" }));
    await settle();
    expect(screen.queryByText("This screen stopped working")).toBeNull();
    expect(screen.getByRole("button", { name: "Marketplace" })).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await settle();
    expect(screen.getByText("This screen stopped working")).toBeInTheDocument();
    failure.on = false;
    fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
    expect(screen.getByText("Settings drawn")).toBeInTheDocument();
  });

  it.each<[unknown, string]>([
    [new RangeError("too deep"), "The screen failed: RangeError: too deep"],
    ["a thrown text", "The screen failed: a thrown text"],
    [null, "The screen failed: null"],
  ])("writes %s as a log line", (error, line) => {
    expect(screenFaultText(error)).toBe(line);
  });
});
