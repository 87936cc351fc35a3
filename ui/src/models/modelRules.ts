/* Which installed models the image screen can use, and which it uses. */
import type { ModelInfo } from "../lib/types";

/** Checkpoints up to this size are stubs or broken downloads. */
export const MIN_USABLE_BYTES = 100 * 1024 * 1024;
/** The video screen's checkpoint, which cannot make still images. */
export const VIDEO_CHECKPOINT = "realisticVisionV60B1_v51VAE.safetensors";

export function usableModels(models: ModelInfo[]): ModelInfo[] {
  return models.filter((model) => model.size > MIN_USABLE_BYTES && model.name !== VIDEO_CHECKPOINT);
}

/**
 * The checkpoint that image generations use: the selection while it is usable, else the entry that
 * a list of the usable checkpoints shows in its place (the first), else "".
 */
export function checkpointInUse(usable: ModelInfo[], selected: string): string {
  if (usable.some((model) => model.name === selected)) return selected;
  return usable[0]?.name ?? "";
}

/** The largest entry; on equal sizes the later one. */
export function largestModel(models: ModelInfo[]): ModelInfo | undefined {
  return models.reduce<ModelInfo | undefined>(
    (best, model) => (best === undefined || model.size >= best.size ? model : best),
    undefined,
  );
}

/**
 * One entry of the catalogue's search answer as the page keeps it (readCatalogueItems): every
 * field may be missing, and one that is there has its type. Of the versions only the first is
 * kept, and of its images only the first.
 */
export interface CatalogueItem {
  id?: number;
  name?: string;
  /** HTML text. */
  description?: string;
  modelVersions?: { downloadUrl?: string; images?: { url?: string }[] }[];
}

type Fields = Record<string, unknown>;

/** An object that is not a list; anything else has no fields to read. */
function fieldsOf(value: unknown): Fields | undefined {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Fields) : undefined;
}

function firstFields(list: unknown): Fields | undefined {
  return Array.isArray(list) ? fieldsOf(list[0]) : undefined;
}

const textOf = (value: unknown) => (typeof value === "string" ? value : undefined);

function readCatalogueItem(fields: Fields): CatalogueItem {
  const item: CatalogueItem = {};
  if (typeof fields.id === "number") item.id = fields.id;
  const name = textOf(fields.name);
  if (name !== undefined) item.name = name;
  const description = textOf(fields.description);
  if (description !== undefined) item.description = description;
  const version = firstFields(fields.modelVersions);
  if (version) {
    const kept: NonNullable<CatalogueItem["modelVersions"]>[number] = {};
    const downloadUrl = textOf(version.downloadUrl);
    if (downloadUrl !== undefined) kept.downloadUrl = downloadUrl;
    const image = firstFields(version.images);
    if (image) {
      const url = textOf(image.url);
      kept.images = [url === undefined ? {} : { url }];
    }
    item.modelVersions = [kept];
  }
  return item;
}

/**
 * The items of the catalogue's search answer, checked field by field: a field of another type
 * counts as missing, "items" that is not a list as absent, and an entry that is not an object
 * is dropped. The answer comes from outside and may be anything.
 */
export function readCatalogueItems(answer: unknown): CatalogueItem[] {
  const items = fieldsOf(answer)?.items;
  if (!Array.isArray(items)) return [];
  return items.flatMap((entry) => {
    const fields = fieldsOf(entry);
    return fields ? [readCatalogueItem(fields)] : [];
  });
}

/** A checkpoint offered with its own address instead of a catalogue version. */
export interface DirectDownload {
  id: number;
  name: string;
  url: string;
}

export const RECOMMENDED_CHECKPOINT_ID = 456125;
export const RECOMMENDED_CHECKPOINT_PATH =
  "/RunDiffusion/Juggernaut-XL-v9/resolve/main/Juggernaut-XL_v9_RunDiffusionPhoto_v2.safetensors";

export function recommendedCheckpoint(modelHub: string): DirectDownload {
  return {
    id: RECOMMENDED_CHECKPOINT_ID,
    name: "Juggernaut XL v9",
    url: `${modelHub}${RECOMMENDED_CHECKPOINT_PATH}?download=true`,
  };
}

/** Letters and digits stay; every other character, one by one, becomes "_". */
export function modelFileName(name: string): string {
  return `${name.replace(/[^a-zA-Z0-9]/g, "_")}.safetensors`;
}

export function downloadUrlOf(item: CatalogueItem | DirectDownload): string | undefined {
  if ("url" in item) return item.url;
  return item.modelVersions?.[0]?.downloadUrl;
}

export function previewUrlOf(item: CatalogueItem): string | undefined {
  return item.modelVersions?.[0]?.images?.[0]?.url;
}

export function catalogueSearchUrl(base: string, query: string): string {
  return `${base}/api/v1/models?limit=12&query=${encodeURIComponent(query)}&types=Checkpoint&nsfw=false`;
}

const UNITS = ["B", "KB", "MB", "GB", "TB"];

/** The unit is chosen before rounding, so 1,048,575 bytes read "1024 KB". */
export function formatBytes(bytes: number, decimals = 2): string {
  if (bytes === 0) return "0 B";
  const digits = decimals < 0 ? 0 : decimals;
  const unit = Math.floor(Math.log(bytes) / Math.log(1024));
  return `${parseFloat((bytes / Math.pow(1024, unit)).toFixed(digits))} ${UNITS[unit]}`;
}

/**
 * Drops every tag, and an unclosed one to the end, so that what remains can be shown as markup
 * (for its character references) without any element forming.
 */
export function cleanDescription(html: string): string {
  return html.replace(/<[^>]*>?/g, "");
}
