/* The video models' download progress as the video screen shows and logs it. */
import type { DownloadProgress } from "../lib/types";

export const VIDEO_MODEL_IDS: readonly number[] = [2001, 2002];

export interface DownloadProgressStep {
  percent: number;
  /** The log line to write, when this step reaches a new multiple of 5. */
  line: string | null;
  lastLogged: number;
}

/**
 * One "download-progress" event of the video models: the whole percent to show, and a log
 * line every 5 %. One last-logged value serves both downloads. Other models give null.
 */
export function downloadProgressStep(lastLogged: number, event: DownloadProgress): DownloadProgressStep | null {
  if (!VIDEO_MODEL_IDS.includes(event.model_id)) return null;
  const percent = Math.round(event.percentage);
  if (percent % 5 === 0 && percent !== lastLogged)
    return { percent, line: `Model download progress (${event.model_id}): ${percent}%`, lastLogged: percent };
  return { percent, line: null, lastLogged };
}
