/* The history of results: loaded from the back end, grouped by kind, saved and deleted. */
import { invoke } from "../lib/bridge";
import { ask } from "../lib/plugins";
import { saveDataUrl } from "../lib/saveDataUrl";
import { Store } from "../lib/store";
import type { HistoryItem } from "../lib/types";

export const HISTORY_LIMIT = 100;

export type HistoryGroupId = "image" | "music" | "voice" | "video";

export interface HistoryGroup {
  id: HistoryGroupId;
  heading: string;
  items: HistoryItem[];
}

interface MediaGroup {
  field: "audio_url" | "video_url";
  filterName: string;
  extension: string;
  failure: string;
}

export const MEDIA_GROUPS: Record<Exclude<HistoryGroupId, "image">, MediaGroup> = {
  music: { field: "audio_url", filterName: "Audio", extension: "wav", failure: "Failed to save audio from history:" },
  voice: { field: "audio_url", filterName: "Audio", extension: "wav", failure: "Failed to save voice from history:" },
  video: { field: "video_url", filterName: "Video", extension: "mp4", failure: "Failed to save video from history:" },
};

const HEADINGS: Record<HistoryGroupId, string> = {
  image: "画像生成",
  music: "音楽生成",
  voice: "音声合成",
  video: "動画生成",
};

const GROUP_ORDER: HistoryGroupId[] = ["image", "music", "voice", "video"];

export function groupOf(item: HistoryItem): HistoryGroupId | null {
  const type = item.item_type;
  if (type === undefined || type === null || type === "" || type === "image") return "image";
  return type === "music" || type === "voice" || type === "video" ? type : null;
}

/** Newest first within each group; empty groups and unknown kinds are left out. */
export function groupHistory(items: HistoryItem[]): HistoryGroup[] {
  const sorted = [...items].sort((a, b) => b.timestamp - a.timestamp);
  return GROUP_ORDER.map((id) => ({
    id,
    heading: HEADINGS[id],
    items: sorted.filter((item) => groupOf(item) === id),
  })).filter((group) => group.items.length > 0);
}

export function mediaFileName(group: Exclude<HistoryGroupId, "image">, id: string): string {
  return `${group}_${id.slice(0, 8)}.${MEDIA_GROUPS[group].extension}`;
}

/**
 * The reloaded list, with the entries already held (same id and time) kept as they are, and the
 * list itself if nothing changed: what is shown of them is neither drawn nor loaded again.
 */
export function keepHeldItems(held: HistoryItem[], loaded: HistoryItem[]): HistoryItem[] {
  const byKey = new Map(held.map((item) => [`${item.id}-${item.timestamp}`, item]));
  const kept = loaded.map((item) => byKey.get(`${item.id}-${item.timestamp}`) ?? item);
  const same = kept.length === held.length && kept.every((item, index) => item === held[index]);
  return same ? held : kept;
}

export interface HistoryState {
  historyItems: HistoryItem[];
}

export class HistoryStore {
  readonly store = new Store<HistoryState>({ historyItems: [] });

  reload = async (): Promise<void> => {
    try {
      const items = await invoke("get_history");
      const held = this.store.get().historyItems;
      const kept = keepHeldItems(held, items);
      if (kept !== held) this.store.set({ historyItems: kept });
    } catch (e) {
      console.error("Failed to load history:", e);
    }
  };

  /** An item the back end has just stored goes in front, keeping the store's limit. */
  addSaved(item: HistoryItem): void {
    this.store.set((state) => ({ historyItems: [item, ...state.historyItems].slice(0, HISTORY_LIMIT) }));
  }

  deleteEntry = async (id: string, deleteConfirm: string, title: string): Promise<void> => {
    try {
      const yes = await ask(deleteConfirm, { title, kind: "warning" });
      if (!yes) return;
      await invoke("delete_from_history", { id });
      this.store.set((state) => ({ historyItems: state.historyItems.filter((item) => item.id !== id) }));
    } catch (e) {
      console.error("Failed to delete history item:", e);
    }
  };

  saveMedia = async (item: HistoryItem, group: Exclude<HistoryGroupId, "image">): Promise<void> => {
    const media = MEDIA_GROUPS[group];
    await saveDataUrl(item[media.field], {
      filter: { name: media.filterName, extensions: [media.extension] },
      defaultPath: mediaFileName(group, item.id),
      failure: media.failure,
    });
  };
}
