/* Where an image generation's picture is in the engine's history answer. */
/** One file the engine wrote, as its history names it. */
export interface OutputFileRef {
  filename: string;
  subfolder: string;
  type: string;
}

export type OutputNodes = Record<string, { images?: OutputFileRef[] } | null | undefined>;

/** The engine's history answer as the page reads it, keyed by prompt id. */
export type HistoryAnswer = Record<string, { outputs?: OutputNodes | null } | null | undefined> | null;

function fieldOf(value: unknown, key: string): unknown {
  return value !== null && typeof value === "object" ? (value as Record<string, unknown>)[key] : undefined;
}

/** The outputs of one prompt's history entry, or null while the engine has none for it. */
export function outputsOf(history: unknown, promptId: string): OutputNodes | null {
  const outputs = fieldOf(fieldOf(history, promptId), "outputs");
  return outputs && typeof outputs === "object" ? (outputs as OutputNodes) : null;
}

/** Whether an image entry of the history names a file the page can ask for. */
function isImageRef(value: unknown): value is OutputFileRef {
  return value !== null && typeof value === "object" && typeof (value as { filename?: unknown }).filename === "string";
}

/** The first image of the lowest-numbered output node that has one naming a file. */
export function firstImage(outputs: OutputNodes): OutputFileRef | undefined {
  const nodeIds = Object.keys(outputs).sort((a, b) => Number(a) - Number(b));
  for (const nodeId of nodeIds) {
    const images: unknown = fieldOf(outputs[nodeId], "images");
    if (Array.isArray(images) && isImageRef(images[0])) return images[0];
  }
  return undefined;
}
