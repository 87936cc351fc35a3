import type { ComponentProps } from "react";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../ui/src/i18n";
import MainApp from "../../ui/src/MainApp";
import { fakeBridge, resetPlugins, type FakeBridge } from "./fakeBridge";

vi.mock("../../ui/src/lib/plugins", async () => (await import("./fakeBridge")).plugins);

// A plain stand-in around the header renders whenever the app's top level does.
const probe = vi.hoisted(() => ({ headerRenders: 0 }));
vi.mock("../../ui/src/frame/Header", async (importOriginal) => {
  const { Header } = await importOriginal<typeof import("../../ui/src/frame/Header")>();
  return {
    Header(props: ComponentProps<typeof Header>) {
      probe.headerRenders += 1;
      return <Header {...props} />;
    },
  };
});

let fake: FakeBridge;

beforeAll(() => i18n.changeLanguage("en"));

beforeEach(() => {
  fake = fakeBridge();
  resetPlugins();
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  fake.answer("get_engine_status", () => "Running");
  fake.answer("check_managed_comfyui", () => false);
  fake.answer("get_available_models", () => []);
  fake.answer("refresh_comfyui", () => null);
  fake.answer("get_history", () => []);
  fake.answer("get_hardware_info", () => ({ gpu_name: "NVIDIA GeForce RTX 4090", recommended_asset: "x.7z" }));
});

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__app_logs;
});

async function openConsole() {
  render(<MainApp />);
  await act(async () => {});
  fireEvent.click(screen.getByRole("button", { name: "Debug Console" }));
  return screen.getByRole("dialog", { name: "Debug Console" });
}

const rows = (drawer: HTMLElement) => [...drawer.querySelectorAll("[data-tone]")];
const engineText = (row: Element) => row.textContent!.replace(/^\[[^\]]*\] Engine: /, "");

describe("engine lines in the console", () => {
  it("shows a burst newest first, every line, without redrawing the rest of the app", async () => {
    const drawer = await openConsole();
    await waitFor(() => expect(rows(drawer).length).toBeGreaterThan(0));
    const before = probe.headerRenders;
    const lines = Array.from({ length: 60 }, (_, i) => `sampling ${i} at ${i}%`);
    await act(async () => {
      for (const line of lines) fake.fire("engine-stdout", line);
    });
    await within(drawer).findByText((text) => text.endsWith("sampling 59 at 59%"));
    expect(rows(drawer).slice(0, 60).map(engineText)).toEqual([...lines].reverse());
    expect(probe.headerRenders).toBe(before);
    // The supervision still hears each line as it comes, progress included.
    const progress = fake.emitted.filter((e) => e.event === "engine-progress").map((e) => e.payload);
    expect(progress).toEqual(lines.map((_, i) => i));
  });

  it("shows lines without their terminal control sequences", async () => {
    const drawer = await openConsole();
    await act(async () => fake.fire("engine-stderr", "\x1b[1;33mWARNING\x1b[0m: \x1b]8;;https://x.test\x1b\\docs\x1b]8;;\x1b\\ moved"));
    const row = await within(drawer).findByText((text) => text.endsWith("WARNING: docs moved"));
    expect(row.textContent).not.toMatch(/[\x1b\x07]/);
  });

  it("keeps each shown row when a newer line arrives", async () => {
    const drawer = await openConsole();
    await act(async () => fake.fire("engine-stdout", "older line"));
    const older = await within(drawer).findByText((text) => text.endsWith("older line"));
    const count = rows(drawer).length;
    await act(async () => fake.fire("engine-stdout", "newer line"));
    await within(drawer).findByText((text) => text.endsWith("newer line"));
    const shown = rows(drawer);
    expect(shown).toHaveLength(count + 1);
    expect(shown[1]).toBe(older);
    expect(older).toHaveTextContent(/older line$/);
  });

  it("draws the newest hundred rows of a full log, and more as the reader scrolls to the end", async () => {
    // An observer the test moves: `reach()` says the mark at the end of the drawn rows is near.
    const watched = new Set<{ callback: IntersectionObserverCallback; element?: Element }>();
    class NearObserver {
      private readonly entry: { callback: IntersectionObserverCallback; element?: Element };
      constructor(callback: IntersectionObserverCallback) {
        this.entry = { callback };
        watched.add(this.entry);
      }
      observe(element: Element) {
        this.entry.element = element;
      }
      disconnect() {
        watched.delete(this.entry);
      }
    }
    const reach = () =>
      act(() => {
        for (const { callback, element } of [...watched])
          callback([{ isIntersecting: true, target: element! } as IntersectionObserverEntry], {} as IntersectionObserver);
      });
    vi.stubGlobal("IntersectionObserver", NearObserver);
    try {
      const drawer = await openConsole();
      await act(async () => {
        for (let i = 0; i < 700; i++) fake.fire("engine-stdout", `line ${i}`);
      });
      await within(drawer).findByText((text) => text.endsWith("line 699"));
      const texts = () => rows(drawer).map(engineText);
      expect(texts()).toEqual(Array.from({ length: 100 }, (_, i) => `line ${699 - i}`));
      for (const drawn of [200, 300, 400, 500]) {
        reach();
        expect(texts()).toHaveLength(drawn);
      }
      expect(texts().at(-1)).toBe("line 200");
      expect(drawer.querySelector("[data-testid=console-more]")).toBeNull();
      // Copying takes every line the console keeps, drawn or not.
      const writeText = vi.fn(async (_text: string) => {});
      Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
      await reach();
      expect(texts()).toHaveLength(500);
      fireEvent.click(within(drawer).getByRole("button", { name: "COPY LOGS" }));
      expect(writeText.mock.calls[0][0].split("\n")).toHaveLength(500);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
