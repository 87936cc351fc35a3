import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HistoryDrawer } from "../../ui/src/drawers/HistoryDrawer";
import { HistoryStore, keepHeldItems } from "../../ui/src/history/historyStore";
import { blobOfDataUrl, useObjectUrl, usePlayerSource } from "../../ui/src/lib/mediaUrl";
import type { HistoryItem } from "../../ui/src/lib/types";
import { fakeBridge, settle } from "./fakeBridge";
import { liveObjectUrls, shownSource } from "./shownSource";
import { stubViewObserver } from "./viewObserver";

const clip = (text: string, type = "audio/wav") => `data:${type};base64,${btoa(text)}`;

function Player({ source }: { source: string | null }) {
  const url = useObjectUrl(source);
  return <audio data-testid="player" data-url={url ?? "none"} src={url ?? undefined} />;
}
const player = () => screen.getByTestId("player");

function FallingBackPlayer({ source }: { source: string | null }) {
  const [url, onError] = usePlayerSource(source);
  return <audio data-testid="player" data-url={url ?? "none"} src={url ?? undefined} onError={onError} />;
}

afterEach(() => vi.unstubAllGlobals());

describe("a result's object URL", () => {
  it("gives way to the data URL when the player refuses the Blob, and a new result tries a Blob again", async () => {
    const { rerender } = render(<FallingBackPlayer source={clip("first")} />);
    await waitFor(() => expect(player().dataset.url).toMatch(/^blob:/));
    fireEvent.error(player());
    await waitFor(() => expect(player().dataset.url).toBe(clip("first")));
    // The data URL's own failure is the player's to show: no further fall-back.
    fireEvent.error(player());
    await settle();
    expect(player().dataset.url).toBe(clip("first"));
    rerender(<FallingBackPlayer source={clip("second")} />);
    await waitFor(() => expect(player().dataset.url).toMatch(/^blob:/));
    expect(await shownSource(player())).toBe(clip("second"));
  });

  it("is made once for a data URL, and revoked when the result is replaced or goes", async () => {
    const made = vi.spyOn(URL, "createObjectURL");
    const { rerender, unmount } = render(<Player source={clip("first")} />);
    await waitFor(() => expect(player().dataset.url).toMatch(/^blob:/));
    const first = player().dataset.url!;
    expect(await shownSource(player())).toBe(clip("first"));
    // Drawn again with the same result (a new string of the same text too): the same Blob.
    rerender(<Player source={clip("first")} />);
    rerender(<Player source={`${clip("first")}`} />);
    await settle();
    expect([player().dataset.url, made.mock.calls.length]).toEqual([first, 1]);

    rerender(<Player source={clip("second")} />);
    // Never the old clip under the new result's name.
    expect(player().dataset.url === first && liveObjectUrls.has(first)).toBe(false);
    await waitFor(() => expect(player().dataset.url).toMatch(/^blob:/));
    const second = player().dataset.url!;
    expect([liveObjectUrls.has(first), await shownSource(player())]).toEqual([false, clip("second")]);

    rerender(<Player source={null} />);
    await settle();
    expect([player().dataset.url, liveObjectUrls.has(second)]).toEqual(["none", false]);
    rerender(<Player source={clip("third")} />);
    await waitFor(() => expect(player().dataset.url).toMatch(/^blob:/));
    const third = player().dataset.url!;
    unmount();
    expect(liveObjectUrls.has(third)).toBe(false);
    made.mockRestore();
  });

  it.each([
    ["an address", "https://img.test/11.jpg"],
    ["an empty text", null],
  ])("passes %s through as it is", async (_what, source) => {
    render(<Player source={source ?? ""} />);
    await settle();
    expect(player().dataset.url).toBe(source ?? "none");
  });

  it("decodes a large data URL a piece at a time into the same bytes, and stops when told", async () => {
    const bytes = new Uint8Array(3 << 20);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) & 255;
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    const url = `data:video/mp4;base64,${btoa(text)}`;
    const blob = await blobOfDataUrl(url);
    expect(blob!.type).toBe("video/mp4");
    expect(Buffer.from(await blob!.arrayBuffer()).equals(Buffer.from(bytes))).toBe(true);
    let asked = 0;
    expect(await blobOfDataUrl(url, () => ++asked > 1)).toBeNull();
    // A data URL that is not base64 is read as written.
    expect(await (await blobOfDataUrl("data:text/plain,a%20b"))!.text()).toBe("a b");
  });
});

const entry = (id: string, timestamp: number, extra: Partial<HistoryItem>): HistoryItem => ({
  id,
  prompt: `prompt ${id}`,
  negative_prompt: "",
  timestamp,
  image_url: "",
  width: 512,
  height: 512,
  ...extra,
});

const ITEMS = [
  entry("img-1", 9, { image_url: clip("picture one", "image/png") }),
  entry("img-2", 8, { image_url: clip("picture two", "image/png") }),
  entry("music-1", 7, { item_type: "music", audio_url: clip("music one") }),
  entry("video-1", 6, { item_type: "video", video_url: clip("video one", "video/mp4") }),
];

function drawer(items: HistoryItem[]) {
  return (
    <HistoryDrawer items={items} onClose={() => {}} onRestore={() => {}} onDelete={() => {}} onSave={() => {}} />
  );
}

describe("the history drawer", () => {
  let view: ReturnType<typeof stubViewObserver>;
  beforeEach(() => {
    view = stubViewObserver();
  });
  const tile = (prompt: string) => screen.getByText(prompt).closest("li")!;
  const mediaOf = (prompt: string) => tile(prompt).querySelector("audio, video, img");

  it("loads an entry's media only while it is near the view", async () => {
    render(drawer(ITEMS));
    await settle();
    // Nothing is loaded before the observer has said what is near.
    expect(screen.getByRole("dialog").querySelectorAll("img")).toHaveLength(0);
    for (const tag of ["audio", "video"]) expect(screen.getByRole("dialog").querySelector(tag)).not.toHaveAttribute("src");
    expect(liveObjectUrls.size).toBe(0);

    view.bring(tile("prompt img-1"), true);
    await waitFor(async () => expect(await shownSource(mediaOf("prompt img-1"))).toBe(ITEMS[0].image_url));
    const picture = mediaOf("prompt img-1")!;
    expect([picture.getAttribute("decoding"), picture.getAttribute("width")]).toEqual(["async", "200"]);
    expect(mediaOf("prompt img-2")).toBeNull();

    const video = mediaOf("prompt video-1")!;
    view.bring(video.parentElement!, true);
    await waitFor(async () => expect(await shownSource(mediaOf("prompt video-1"))).toBe(ITEMS[3].video_url));
    expect(video).toHaveAttribute("preload", "metadata");

    // Out of view again: the picture goes and its Blob with it.
    const shown = picture.getAttribute("src")!;
    view.bring(tile("prompt img-1"), false);
    await settle();
    expect([mediaOf("prompt img-1"), liveObjectUrls.has(shown)]).toEqual([null, false]);
  });

  it("keeps a clip that plays loaded when it leaves the view, and lets it go when it stops", async () => {
    render(drawer(ITEMS));
    const audio = mediaOf("prompt music-1")!;
    view.bring(audio.parentElement!, true);
    await waitFor(() => expect(audio.getAttribute("src")).toMatch(/^blob:/));
    fireEvent.play(audio);
    view.bring(audio.parentElement!, false);
    await settle();
    expect(await shownSource(audio)).toBe(ITEMS[2].audio_url);
    fireEvent.pause(audio);
    await settle();
    expect(audio).not.toHaveAttribute("src");
  });

  it("keeps what it shows when the history is loaded again unchanged", async () => {
    const bridge = fakeBridge();
    const copy = () => ITEMS.map((item) => ({ ...item }));
    bridge.answer("get_history", copy(), [entry("img-0", 10, { image_url: clip("picture zero", "image/png") }), ...copy()]);
    const history = new HistoryStore();
    await history.reload();
    const first = history.store.get().historyItems;
    const { rerender } = render(drawer(first));
    view.bring(tile("prompt img-1"), true);
    await waitFor(() => expect(mediaOf("prompt img-1")).not.toBeNull());
    const picture = mediaOf("prompt img-1")!;
    const made = vi.spyOn(URL, "createObjectURL");

    await history.reload();
    const second = history.store.get().historyItems;
    expect(second[0].id).toBe("img-0");
    expect(second.slice(1).every((item, i) => item === first[i])).toBe(true);
    rerender(drawer(second));
    await settle();
    expect([mediaOf("prompt img-1"), made.mock.calls.length]).toEqual([picture, 0]);
    made.mockRestore();
  });
});

describe("keeping the held entries", () => {
  const held = ITEMS.map((item) => ({ ...item }));
  const copies = (items: HistoryItem[]) => items.map((item) => ({ ...item }));
  // Which of the loaded entries come back as the held object (true), and whether the list does.
  it.each<[string, HistoryItem[], boolean[], boolean]>([
    ["the same entries", copies(ITEMS), [true, true, true, true], true],
    ["an entry more", [entry("new", 10, {}), ...copies(ITEMS)], [false, true, true, true, true], false],
    ["an entry fewer", copies(ITEMS.slice(1)), [true, true, true], false],
    ["an entry of the same id at another time", [{ ...ITEMS[0], timestamp: 99 }, ...copies(ITEMS.slice(1))], [false, true, true, true], false],
  ])("%s", (_what, loaded, keptEntries, keptList) => {
    const kept = keepHeldItems(held, loaded);
    expect(kept.map((item) => held.includes(item))).toEqual(keptEntries);
    expect(kept.map((item) => item.id)).toEqual(loaded.map((item) => item.id));
    expect(kept === held).toBe(keptList);
  });
});
