import type { ArgsOf, BareCommand, CommandCall, CommandName, ReplyOf } from "./commands";
import type { PluginArgs, PluginCallName, PluginReply } from "./pluginCalls";

export interface OmbreviaEvent<T> {
  event: string;
  payload: T;
}

export interface OmbreviaBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: OmbreviaEvent<unknown>) => void): Promise<() => void>;
}

// The native shell defines window.ombrevia before any page script runs; the bundle never does.
declare global {
  interface Window {
    ombrevia?: OmbreviaBridge;
  }
}

// Looked up at every call, so a page opened in a plain browser fails per call instead of at load.
function bridge(): OmbreviaBridge {
  const found = typeof window === "undefined" ? undefined : window.ombrevia;
  if (!found) throw new Error("Ombrevia bridge not available");
  return found;
}

// The one place where an answer is taken to be of its call's type: the native side is trusted
// to keep the contract that commands.ts and pluginCalls.ts write down.
async function call(name: string, args: object | undefined): Promise<unknown> {
  return bridge().invoke(name, (args ?? {}) as Record<string, unknown>);
}

/** Sends one of the back end's commands; it answers its reply or fails with the error text. */
export function invoke<K extends BareCommand>(command: K, args?: ArgsOf<K>): Promise<ReplyOf<K>>;
export function invoke<K extends CommandName>(command: K, args: ArgsOf<K>): Promise<ReplyOf<K>>;
export function invoke(command: CommandName, args?: object): Promise<unknown> {
  return call(command, args);
}

/** Sends a command that was decided on earlier; its reply is looked at by whoever decided. */
export function invokeCall(command: CommandCall): Promise<unknown> {
  return call(command.command, command.args);
}

/** Calls an operation of one of the shell's plug-ins. */
export function invokePlugin<K extends PluginCallName>(name: K, args: PluginArgs<K>): Promise<PluginReply<K>> {
  return call(name, args) as Promise<PluginReply<K>>;
}

export async function listen<T>(
  event: string,
  handler: (e: OmbreviaEvent<T>) => void,
): Promise<() => void> {
  return bridge().listen(event, handler as (e: OmbreviaEvent<unknown>) => void);
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invokePlugin("plugin:event|emit", { event, payload });
}
