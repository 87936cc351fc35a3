/* The shell's plug-in operations the page calls, with their arguments and answers. */
import { contract } from "./contract";
import type { FileFilter, MessageKind } from "./plugins";

/** The plug-in operations that the page calls, with the arguments and answers it uses. */
export const pluginCalls = {
  /** With the buttons "YesNo", true when "Yes" was pressed. */
  "plugin:dialog|message": contract<
    { message: string; title: string | null; kind: MessageKind; buttons: "Ok" | "YesNo" },
    boolean
  >(),
  /** The chosen path; null when the dialog was cancelled. */
  "plugin:dialog|save": contract<{ filters: FileFilter[]; defaultPath: string | null }, string | null>(),
  /** Answers the request's id. */
  "plugin:http|fetch": contract<{ method: string; url: string }, number>(),
  "plugin:http|fetch_send": contract<{ rid: number }, unknown>(),
  "plugin:http|fetch_read_body": contract<{ rid: number }, string>(),
  "plugin:opener|open_url": contract<{ url: string; with: string | null }, null>(),
  "plugin:event|emit": contract<{ event: string; payload: unknown }, null>(),
};

export type PluginCalls = typeof pluginCalls;
export type PluginCallName = keyof PluginCalls;
export type PluginArgs<K extends PluginCallName> = PluginCalls[K]["args"];
export type PluginReply<K extends PluginCallName> = PluginCalls[K]["reply"];
