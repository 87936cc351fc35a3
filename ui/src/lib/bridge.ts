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

export async function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return (await bridge().invoke(cmd, args ?? {})) as T;
}

export async function listen<T>(
  event: string,
  handler: (e: OmbreviaEvent<T>) => void,
): Promise<() => void> {
  return bridge().listen(event, handler as (e: OmbreviaEvent<unknown>) => void);
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await bridge().invoke("plugin:event|emit", { event, payload });
}
