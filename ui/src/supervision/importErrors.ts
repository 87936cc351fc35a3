/*
 * What the engine's own output says about extensions it could not import at its start: for each
 * extension folder, the traceback, the "Cannot import" line and the "IMPORT FAILED" line of the
 * import-times summary, as the engine wrote them.
 */
import { withoutControlSequences } from "./controlSequences";

const TRACEBACK_START = "Traceback (most recent call last):";
const CANNOT_IMPORT = /Cannot import (.+) module for custom nodes:/;
const IMPORT_FAILED = /seconds \(IMPORT FAILED\): (.+)$/;
// Within a traceback: its frames and code (indented), the exception ("ModuleNotFoundError: ..."),
// and the words that join chained exceptions. The engine's other lines may come in between: its
// standard output and its standard error reach the page as two streams.
const TRACEBACK_LINE = /^(?:\s|$)|^[A-Za-z_][\w.]*(?::|$)/;
// Indented too, but the import-times summary's.
const IMPORT_TIME = /^\s*\d+(?:\.\d+)? seconds/;
const CHAINED = ["During handling of the above exception", "The above exception was the direct cause"];

/** Of a traceback the first line and the newest ones are kept: the error is at its end. */
export const TRACEBACK_LINES_KEPT = 40;
/** Lines kept per folder, of its errors and of its summary lines each: an engine that keeps
 * failing cannot grow the page's memory. */
export const LINES_PER_FOLDER = 100;

/** The folder a module path of the engine's lines names: its last part, in either separator. */
export function folderOfModulePath(path: string): string {
  const parts = path.trim().split(/[\\/]+/).filter((part) => part !== "");
  return parts[parts.length - 1] ?? "";
}

// Windows folder names differ only in case at most.
const keyOf = (folder: string) => folder.toLowerCase();

interface FolderLines {
  /** Tracebacks and "Cannot import" lines, as they came. */
  errors: string[];
  /** The import-times summary's lines. */
  summary: string[];
}

export class ImportErrors {
  /** The traceback under way, until the line that names its module. */
  private traceback: string[] | null = null;
  private readonly byFolder = new Map<string, FolderLines>();

  /** One line of the engine's output, stdout or stderr. */
  hear = (raw: string): void => {
    const line = withoutControlSequences(raw).replace(/\r$/, "");
    if (line.includes(TRACEBACK_START)) {
      // A chained exception's next part carries on the same traceback.
      if (this.traceback && this.chainedLast()) this.keep(line);
      else this.traceback = [line];
      return;
    }
    const cannot = CANNOT_IMPORT.exec(line);
    if (cannot) {
      const traceback = this.traceback ?? [];
      this.traceback = null;
      while (traceback.length > 0 && traceback[traceback.length - 1].trim() === "") traceback.pop();
      this.add(folderOfModulePath(cannot[1]), "errors", [...traceback, line]);
      return;
    }
    const failed = IMPORT_FAILED.exec(line);
    if (failed) {
      this.add(folderOfModulePath(failed[1]), "summary", [line]);
      return;
    }
    const inTraceback = (TRACEBACK_LINE.test(line) && !IMPORT_TIME.test(line)) || CHAINED.some((words) => line.startsWith(words));
    if (this.traceback && inTraceback) {
      this.keep(line);
    }
  };

  private keep(line: string): void {
    if (!this.traceback) return;
    this.traceback.push(line);
    if (this.traceback.length > TRACEBACK_LINES_KEPT) this.traceback.splice(1, 1);
  }

  /** Whether the traceback under way last said that another exception follows. */
  private chainedLast(): boolean {
    const said = (this.traceback ?? []).filter((line) => line.trim() !== "").pop() ?? "";
    return CHAINED.some((words) => said.startsWith(words));
  }

  /** The engine's lines about the folder since its last start: its errors, then the summary's. */
  linesFor = (folder: string): string[] => {
    const lines = this.byFolder.get(keyOf(folder));
    return lines ? [...lines.errors, ...lines.summary] : [];
  };

  /** A new engine start: what the last one said no longer holds. */
  clear(): void {
    this.traceback = null;
    this.byFolder.clear();
  }

  private add(folder: string, part: keyof FolderLines, lines: string[]): void {
    if (folder === "") return;
    const entry = this.byFolder.get(keyOf(folder)) ?? { errors: [], summary: [] };
    const kept = entry[part];
    kept.push(...lines);
    if (kept.length > LINES_PER_FOLDER) kept.splice(0, kept.length - LINES_PER_FOLDER);
    this.byFolder.set(keyOf(folder), entry);
  }
}
