/* The shape of a typed table of native calls (commands, plug-in calls). */
/** What one call of the native side takes and answers. */
export interface Contract<Args extends object, Reply> {
  readonly args: Args;
  readonly reply: Reply;
}

/**
 * An entry of a table of calls. The value is empty: the entry is there so that the names are
 * known at run time, and its type says what the call takes and answers.
 */
export function contract<Args extends object, Reply>(): Contract<Args, Reply> {
  return {} as Contract<Args, Reply>;
}

/** A call that takes no arguments: any key given is refused. */
export type NoArgs = Record<string, never>;

export type ContractTable = Record<string, Contract<object, unknown>>;

/** Names of the table whose calls can be made without an argument object: none is required. */
export type BareName<T extends ContractTable> = {
  [K in keyof T & string]: Record<never, never> extends T[K]["args"] ? K : never;
}[keyof T & string];
