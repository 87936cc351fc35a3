/*
 * The desktop shell's plug-ins as the screens use them. Every call goes through the bridge and
 * the main window's permission set.
 */
import { invokePlugin } from "./bridge";
import { parseJsonWithin } from "./jsonDepth";

export type MessageKind = "info" | "warning" | "error";

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface SaveOptions {
  filters?: FileFilter[];
  defaultPath?: string;
}

export interface OutsideAddresses {
  modelCatalogue: string;
  modelHub: string;
  translator: string;
}

const DEFAULT_ADDRESSES: OutsideAddresses = {
  modelCatalogue: "https://civitai.com",
  modelHub: "https://huggingface.co",
  translator: "https://translate.google.com",
};

function messageArgs(text: string, options: MessageOptions, buttons: "Ok" | "YesNo") {
  return { message: text, title: options.title ?? null, kind: options.kind ?? "info", buttons };
}

// A native message box; resolves when it is closed (alerts do not wait for that).
export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  await invokePlugin("plugin:dialog|message", messageArgs(text, options, "Ok"));
}

// A native question with the buttons "Yes" and "No"; true when "Yes" was pressed.
export async function ask(text: string, options: MessageOptions = {}): Promise<boolean> {
  return (await invokePlugin("plugin:dialog|message", messageArgs(text, options, "YesNo"))) === true;
}

// The native save dialog; the chosen path, or null when it was cancelled.
export async function save(options: SaveOptions = {}): Promise<string | null> {
  const path = await invokePlugin("plugin:dialog|save", {
    filters: options.filters ?? [],
    defaultPath: options.defaultPath ?? null,
  });
  return path ?? null;
}

// One GET through the HTTP plug-in, within its allow-list; the answer's body read as JSON,
// whatever its status, and refused when it nests deeper than the page walks.
export async function fetchJson<T>(url: string): Promise<T> {
  const rid = await invokePlugin("plugin:http|fetch", { method: "GET", url });
  await invokePlugin("plugin:http|fetch_send", { rid });
  const body = await invokePlugin("plugin:http|fetch_read_body", { rid });
  return parseJsonWithin(body) as T;
}

// Opens the address in the system's default handler; a failure reaches the caller.
export async function openUrl(url: string, openWith?: string): Promise<void> {
  await invokePlugin("plugin:opener|open_url", { url, with: openWith ?? null });
}

interface ShellConfig {
  addresses?: Partial<OutsideAddresses>;
  /** Repository address of each extension, by its folder name. */
  extensionRepos?: Record<string, unknown>;
}

function shellConfig(): ShellConfig | undefined {
  return typeof window === "undefined"
    ? undefined
    : (window.ombrevia as { config?: ShellConfig } | undefined)?.config;
}

// The addresses the shell was configured with (the same that its allow-list names); the public
// ones when the page runs without the shell.
export function outsideAddresses(): OutsideAddresses {
  const given = shellConfig()?.addresses ?? {};
  const pick = (key: keyof OutsideAddresses) =>
    typeof given[key] === "string" && given[key] !== "" ? (given[key] as string) : DEFAULT_ADDRESSES[key];
  return { modelCatalogue: pick("modelCatalogue"), modelHub: pick("modelHub"), translator: pick("translator") };
}

// The repository the shell was configured with for the extension in `folder` (the one its
// managed setup uses too); `fallback`, the public one, when it names none.
export function extensionRepository(folder: string, fallback: string): string {
  const given = shellConfig()?.extensionRepos?.[folder];
  return typeof given === "string" && given !== "" ? given : fallback;
}
