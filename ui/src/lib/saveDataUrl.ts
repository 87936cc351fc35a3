/* Saving a result the page holds as a data URL to a file the user picks. */
import { invoke } from "./bridge";
import { errorText } from "./errors";
import { save, type FileFilter } from "./plugins";

export interface DataUrlSave {
  /** The save dialog's one file-type filter and its default file name. */
  filter: FileFilter;
  defaultPath: string;
  /** The developer-console line of a failure, followed there by the error. */
  failure: string;
  /** The alert of a failure; the console line and the error text when not given. */
  failureAlert?: string;
  /** Hears the failure's text ("{failure} {error}") too, for a screen that logs it. */
  logFailure?(text: string): void;
}

/**
 * Asks the user where to save the data URL and writes its bytes there. Answers the path written
 * to, or null when nothing was: no data URL, a cancelled dialog, or a failure of the dialog or
 * the write, which the developer console and an alert report (and the caller's log, if it asks).
 */
export async function saveDataUrl(dataUrl: string | null | undefined, how: DataUrlSave): Promise<string | null> {
  if (!dataUrl) return null;
  try {
    const path = await save({ filters: [how.filter], defaultPath: how.defaultPath });
    if (!path) return null;
    await invoke("write_base64_to_file", { base64Data: dataUrl, path });
    return path;
  } catch (error) {
    console.error(how.failure, error);
    const text = `${how.failure} ${errorText(error)}`;
    how.logFailure?.(text);
    alert(how.failureAlert ?? text);
    return null;
  }
}
