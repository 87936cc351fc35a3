import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import i18next from "i18next";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../ui/src/i18n";
import MainApp from "../../ui/src/MainApp";
import en from "../../ui/src/locales/en";
import ja from "../../ui/src/locales/ja";
import { followShownLanguage } from "../../ui/src/lib/shownLanguage";
import type { HistoryItem, ModelInfo } from "../../ui/src/lib/types";
import { tabStops } from "../../ui/src/lib/useModalDialog";
import { fakeBridge, resetPlugins, type FakeBridge } from "./fakeBridge";

vi.mock("../../ui/src/lib/plugins", async () => (await import("./fakeBridge")).plugins);

let fake: FakeBridge;

const GB = 1024 ** 3;
const CHECKPOINT: ModelInfo = { name: "Juggernaut_XL_v9.safetensors", size: 7 * GB, preview_url: null };
const PICTURE: HistoryItem = {
  id: "p1",
  prompt: "a lighthouse at dusk",
  negative_prompt: "",
  timestamp: 9,
  image_url: "data:image/png;base64,AA==",
  width: 1024,
  height: 1024,
  item_type: "image",
};
const CLIP: HistoryItem = {
  id: "m1",
  prompt: "calm piano over rain",
  negative_prompt: "",
  timestamp: 5,
  image_url: "",
  width: 0,
  height: 0,
  audio_url: "data:audio/wav;base64,AA==",
  item_type: "music",
};

const settle = () => act(async () => {});

async function renderApp(models: ModelInfo[] = [CHECKPOINT]) {
  fake.answer("get_engine_status", () => "Running");
  fake.answer("check_managed_comfyui", () => false);
  fake.answer("get_available_models", () => models);
  fake.answer("refresh_comfyui", () => null);
  fake.answer("get_history", () => [PICTURE, CLIP]);
  fake.answer("get_hardware_info", () => ({ gpu_name: "NVIDIA GeForce RTX 4090", recommended_asset: "x.7z" }));
  render(<MainApp />);
  await settle();
  await act(async () => fake.fire("engine-status-changed", "Running"));
}

const button = (name: string | RegExp, within_: HTMLElement = document.body) =>
  within(within_).getByRole("button", { name });

function press(key: string, shiftKey = false) {
  fireEvent.keyDown(document.activeElement ?? document.body, { key, shiftKey });
}

/** An image shown in the preview: restored from the history drawer. */
async function showPicture() {
  fireEvent.click(button("History"));
  fireEvent.click(button("a lighthouse at dusk", screen.getByRole("dialog", { name: "History" })));
  await settle();
}

beforeAll(() => i18n.changeLanguage("en"));

beforeEach(() => {
  fake = fakeBridge();
  resetPlugins();
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(async () => {
  vi.restoreAllMocks();
  await i18n.changeLanguage("en");
});

describe("dialogs", () => {
  // [dialog, what opens it, the state it needs first]
  const dialogs: [string, string, () => Promise<void>][] = [
    ["History", "History", async () => {}],
    ["Debug Console", "Debug Console", async () => {}],
    ["Zoom", "Zoom", showPicture],
  ];

  async function open(dialogName: string, openerName: string, before: () => Promise<void>) {
    await renderApp();
    await before();
    const opener = button(openerName);
    opener.focus();
    fireEvent.click(opener);
    await settle();
    return { opener, dialog: screen.getByRole("dialog", { name: dialogName }) };
  }

  it.each(dialogs)("%s is modal and takes the focus when it opens", async (name, opener, before) => {
    const { opener: control, dialog } = await open(name, opener, before);
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    expect(document.activeElement).toBe(tabStops(dialog)[0]);
    // The page behind is out of reach, pointer and keyboard alike.
    expect(control.closest("[inert]")).not.toBeNull();
    expect(screen.getByRole("navigation").closest("[inert]")).not.toBeNull();
    expect(dialog.closest("[inert]")).toBeNull();
  });

  it.each(dialogs)("%s keeps Tab and Shift+Tab inside", async (name, opener, before) => {
    const { dialog } = await open(name, opener, before);
    const stops = tabStops(dialog);
    expect(stops.length).toBeGreaterThan(1);
    stops[stops.length - 1].focus();
    press("Tab");
    expect(document.activeElement).toBe(stops[0]);
    press("Tab", true);
    expect(document.activeElement).toBe(stops[stops.length - 1]);
    // The dialog itself holding the focus (a click beside its controls) goes round too.
    dialog.focus();
    press("Tab");
    expect(document.activeElement).toBe(stops[0]);
  });

  it.each(dialogs)("%s closes on Escape and gives the focus back", async (name, opener, before) => {
    const { opener: control } = await open(name, opener, before);
    press("Escape");
    await settle();
    expect(screen.queryByRole("dialog", { name })).toBeNull();
    expect(document.activeElement).toBe(control);
    expect(document.querySelector("[inert]")).toBeNull();
  });

  it("gives the focus back to the drawer's button after an image is restored from it", async () => {
    await renderApp();
    const opener = button("History");
    opener.focus();
    fireEvent.click(opener);
    fireEvent.click(button("a lighthouse at dusk", screen.getByRole("dialog", { name: "History" })));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe("controls that show on hover", () => {
  // [what, the control, found once the state is there]
  const controls: [string, () => Promise<HTMLElement>][] = [
    ["history image tile", async () => {
      fireEvent.click(button("History"));
      return button("a lighthouse at dusk", screen.getByRole("dialog"));
    }],
    ...(["image", "music"] as const).map((group): [string, () => Promise<HTMLElement>] => [
      `history ${group} delete`,
      async () => {
        fireEvent.click(button("History"));
        const section = screen.getByRole("dialog").querySelector<HTMLElement>(`section[data-group=${group}]`)!;
        return button("Delete", section);
      },
    ]),
    ...["Copy", "Save Image", "Zoom"].map((name): [string, () => Promise<HTMLElement>] => [
      `image overlay ${name}`,
      async () => {
        await showPicture();
        return button(name, screen.getByTestId("image-preview"));
      },
    ]),
    ["model delete", async () => {
      fireEvent.click(button("Image Models"));
      await settle();
      return button("Delete", screen.getByRole("main"));
    }],
  ];

  it.each(controls)("%s is a button that Tab stops at", async (_what, find) => {
    await renderApp();
    const control = await find();
    expect(control.tagName).toBe("BUTTON");
    expect(control).not.toBeDisabled();
    const root = (control.closest("[role=dialog]") as HTMLElement | null) ?? document.body;
    expect(tabStops(root)).toContain(control);
    control.focus();
    expect(document.activeElement).toBe(control);
  });

  it("restores an image with the tile's button, named once by its prompt", async () => {
    await renderApp();
    fireEvent.click(button("History"));
    const drawer = screen.getByRole("dialog", { name: "History" });
    const tile = button("a lighthouse at dusk", drawer);
    // The picture does not repeat the prompt written under it.
    expect(within(tile).queryByRole("img")).toBeNull();
    await waitFor(() => expect(tile.querySelector("img")).toHaveAttribute("alt", ""));
    fireEvent.click(tile);
    expect(screen.getByPlaceholderText("Enter your prompt here (English only)...")).toHaveValue("a lighthouse at dusk");
  });

  it("lets the keyboard reach and scroll the console's log", async () => {
    await renderApp();
    fireEvent.click(button("Debug Console"));
    const log = within(screen.getByRole("dialog", { name: "Debug Console" })).getByRole("log", { name: "Debug Console" });
    expect(log).toHaveAttribute("tabindex", "0");
    expect(log).toHaveAttribute("aria-live", "off");
    expect(tabStops(screen.getByRole("dialog"))).toContain(log);
  });
});

describe("language", () => {
  it("marks the document with the shown language, at every switch", async () => {
    await renderApp();
    expect(document.documentElement.lang).toBe("en");
    fireEvent.click(button("Language: 日本語, JA"));
    await settle();
    expect(document.documentElement.lang).toBe("ja");
    fireEvent.click(button("設定"));
    fireEvent.change(screen.getByRole("combobox", { name: "言語" }), { target: { value: "en" } });
    await settle();
    expect(document.documentElement.lang).toBe("en");
  });

  it.each([
    ["en-US", "en"],
    ["ja-JP", "ja"],
    ["ja", "ja"],
    // A language without texts of its own shows the Japanese ones.
    ["de", "ja"],
  ])("a page detected as %s says %s from the start", async (detected, shown) => {
    const root = document.createElement("html");
    root.lang = "en";
    const instance = i18next.createInstance();
    await instance.init({
      lng: detected,
      resources: { en: { translation: en }, ja: { translation: ja } },
      fallbackLng: "ja",
    });
    const stop = followShownLanguage(instance, root);
    expect(root.lang).toBe(shown);
    await instance.changeLanguage(shown === "ja" ? "en" : "ja");
    expect(root.lang).toBe(shown === "ja" ? "en" : "ja");
    stop();
  });

  it.each<[string, () => Promise<HTMLElement>]>([
    ["a history heading", async () => {
      fireEvent.click(button("History"));
      return within(screen.getByRole("dialog")).getByRole("heading", { name: /画像生成/ });
    }],
    ["the history save button", async () => {
      fireEvent.click(button("History"));
      return button(/ダウンロード/, screen.getByRole("dialog"));
    }],
  ])("%s, Japanese in both languages, says so in an English page", async (_what, find) => {
    await renderApp();
    expect((await find()).closest("[lang]")).toHaveAttribute("lang", "ja");
  });
});

describe("headings", () => {
  it("go down one level at a time in the history drawer", async () => {
    await renderApp();
    fireEvent.click(button("History"));
    const drawer = screen.getByRole("dialog", { name: "History" });
    const levels = within(drawer)
      .getAllByRole("heading")
      .map((heading) => Number(heading.tagName.slice(1)));
    expect(levels).toEqual([2, 3, 3]);
    expect(within(drawer).getByRole("heading", { level: 2 })).toHaveTextContent("History");
  });
});
