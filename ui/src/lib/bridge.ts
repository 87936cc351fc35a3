/*
 * The page's side of the native bridge: commands, plug-in calls and events, each typed by its
 * table (commands.ts, pluginCalls.ts, events.ts), over the window.ombrevia object the shell puts in.
 */
import type { ArgsOf, BareCommand, CommandCall, CommandName, ReplyOf } from "./commands";
import type { EventName, PayloadOf } from "./events";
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

/** Hears one of the bridge's events; the payload is taken to be of the type events.ts gives it. */
export async function listen<E extends EventName>(
  event: E,
  handler: (e: OmbreviaEvent<PayloadOf<E>>) => void,
): Promise<() => void> {
  return bridge().listen(event, handler as (e: OmbreviaEvent<unknown>) => void);
}

export async function emit<E extends EventName>(event: E, payload: PayloadOf<E>): Promise<void> {
  await invokePlugin("plugin:event|emit", { event, payload });
}
