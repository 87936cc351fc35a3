import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Header } from "../../ui/src/frame/Header";
import { PULSE_OPACITIES, PULSE_STEP_MS, startPulse } from "../../ui/src/frame/pulse";
import type { ShownStatus } from "../../ui/src/supervision/shownStatus";

let hidden = false;
const setHidden = (value: boolean) => {
  hidden = value;
  document.dispatchEvent(new Event("visibilitychange"));
};

beforeEach(() => {
  vi.useFakeTimers();
  hidden = false;
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
});

afterEach(() => {
  vi.useRealTimers();
  Reflect.deleteProperty(document, "hidden");
});

describe("the pulse", () => {
  it("changes once a step, full and half in turn", () => {
    const shown: number[] = [];
    const stop = startPulse((opacity) => shown.push(opacity));
    vi.advanceTimersByTime(PULSE_STEP_MS * 4);
    expect(shown).toEqual([1, 0.5, 1, 0.5, 1]);
    vi.advanceTimersByTime(PULSE_STEP_MS - 1);
    expect(shown).toHaveLength(5);
    stop();
  });

  it("holds the dot full while a modal dialog covers the page, and goes on after", () => {
    const shown: number[] = [];
    const stop = startPulse((opacity) => shown.push(opacity));
    vi.advanceTimersByTime(PULSE_STEP_MS);
    const dialog = document.createElement("div");
    dialog.setAttribute("aria-modal", "true");
    document.body.append(dialog);
    vi.advanceTimersByTime(PULSE_STEP_MS * 5);
    expect(shown).toEqual([1, 0.5, 1]);
    dialog.remove();
    vi.advanceTimersByTime(PULSE_STEP_MS);
    expect(shown).toEqual([1, 0.5, 1, 0.5]);
    stop();
  });

  it("leaves no timer while the page is hidden, shows the dot full, and goes on when it shows", () => {
    const shown: number[] = [];
    const stop = startPulse((opacity) => shown.push(opacity));
    vi.advanceTimersByTime(PULSE_STEP_MS * 3);
    expect(shown.at(-1)).toBe(0.5);
    setHidden(true);
    expect(shown.at(-1)).toBe(1);
    expect(vi.getTimerCount()).toBe(0);
    const whileHidden = shown.length;
    vi.advanceTimersByTime(PULSE_STEP_MS * 10);
    expect(shown).toHaveLength(whileHidden);
    setHidden(false);
    vi.advanceTimersByTime(PULSE_STEP_MS);
    expect(shown.at(-1)).toBe(0.5);
    stop();
    expect(vi.getTimerCount()).toBe(0);
    setHidden(true);
    setHidden(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("starts hidden without a timer", () => {
    hidden = true;
    const shown: number[] = [];
    const stop = startPulse((opacity) => shown.push(opacity));
    vi.advanceTimersByTime(PULSE_STEP_MS * 4);
    expect([shown, vi.getTimerCount()]).toEqual([[1], 0]);
    stop();
  });
});

describe("the status pill's dot", () => {
  const pill = (status: ShownStatus) => (
    <Header status={status} bootArgs="" onRestart={() => {}} onOpenConsole={() => {}} onOpenHistory={() => {}} />
  );
  const dot = () => screen.getByTestId("status-pill").querySelector<HTMLElement>("[data-pulse]");

  it.each<[ShownStatus, string | null]>([
    ["Starting", "bg-amber-400"],
    ["Running", "bg-emerald-400"],
    ["Ready", "bg-emerald-400"],
    ["Stopped", null],
    ["Checking", null],
    [{ Error: "boom" }, null],
  ])("with the status %j pulses %s", (status, colour) => {
    const { unmount } = render(pill(status));
    if (colour === null) {
      expect(dot()).toBeNull();
      expect(vi.getTimerCount()).toBe(0);
      return;
    }
    expect(dot()).toHaveClass(colour);
    expect(dot()!.className).not.toMatch(/animate-/);
    const seen = new Set<string>();
    for (let i = 0; i < PULSE_OPACITIES.length; i++) {
      act(() => vi.advanceTimersByTime(PULSE_STEP_MS));
      seen.add(dot()!.style.opacity);
    }
    expect([...seen].sort()).toEqual(["0.5", "1"]);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("keeps pulsing, one timer, when Starting becomes Running", () => {
    const { rerender, unmount } = render(pill("Starting"));
    rerender(pill("Running"));
    expect(dot()).toHaveClass("bg-emerald-400");
    expect(vi.getTimerCount()).toBe(1);
    unmount();
  });
});
