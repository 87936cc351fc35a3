/*
 * What the engine's own output says about extensions it could not import at its start: for each
 * extension folder, the traceback, the "Cannot import" line and the "IMPORT FAILED" line of the
 * import-times summary, as the engine wrote them.
 */
import { withoutControlSequences } from "./controlSequences";

const TRACEBACK_START = "Traceback (most recent call last):";
const CANNOT_IMPORT = /Cannot import (.+) module for custom nodes:/;
const IMPORT_FAILED = /seconds \(IMPORT FAILED\): (.+)$/;

/** Of a traceback the first line and the newest ones are kept: the error is at its end. */
export const TRACEBACK_LINES_KEPT = 40;
/** Lines kept per folder; an engine that keeps failing cannot grow the page's memory. */
export const LINES_PER_FOLDER = 100;

/** The folder a module path of the engine's lines names: its last part, in either separator. */
export function folderOfModulePath(path: string): string {
  const parts = path.trim().split(/[\\/]+/).filter((part) => part !== "");
  return parts[parts.length - 1] ?? "";
}

// Windows folder names differ only in case at most.
const keyOf = (folder: string) => folder.toLowerCase();

export class ImportErrors {
  /** The traceback under way, until the line that names its module. */
  private traceback: string[] | null = null;
  private readonly byFolder = new Map<string, string[]>();

  /** One line of the engine's output, stdout or stderr. */
  hear = (raw: string): void => {
    const line = withoutControlSequences(raw).replace(/\r$/, "");
    if (line.includes(TRACEBACK_START)) {
      this.traceback = [line];
      return;
    }
    const cannot = CANNOT_IMPORT.exec(line);
    if (cannot) {
      const traceback = this.traceback ?? [];
      this.traceback = null;
      while (traceback.length > 0 && traceback[traceback.length - 1].trim() === "") traceback.pop();
      this.add(folderOfModulePath(cannot[1]), [...traceback, line]);
      return;
    }
    const failed = IMPORT_FAILED.exec(line);
    if (failed) {
      this.add(folderOfModulePath(failed[1]), [line]);
      return;
    }
    if (this.traceback) {
      this.traceback.push(line);
      if (this.traceback.length > TRACEBACK_LINES_KEPT) this.traceback.splice(1, 1);
    }
  };

  /** The engine's lines about the folder since its last start, oldest first. */
  linesFor = (folder: string): string[] => [...(this.byFolder.get(keyOf(folder)) ?? [])];

  /** A new engine start: what the last one said no longer holds. */
  clear(): void {
    this.traceback = null;
    this.byFolder.clear();
  }

  private add(folder: string, lines: string[]): void {
    if (folder === "") return;
    const kept = this.byFolder.get(keyOf(folder)) ?? [];
    kept.push(...lines);
    if (kept.length > LINES_PER_FOLDER) kept.splice(0, kept.length - LINES_PER_FOLDER);
    this.byFolder.set(keyOf(folder), kept);
  }
}
