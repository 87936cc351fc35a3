/* A small observable store and its React hook, so that page logic lives outside components. */
import { useSyncExternalStore } from "react";

type Listener = () => void;

/** What a component can follow: a current value and a way to hear that it changed. */
export interface Observable<T> {
  get(): T;
  subscribe(listener: Listener): () => void;
}

/** A small observable state holder, so page logic lives outside components and can be tested alone. */
export class Store<T extends object> implements Observable<T> {
  private state: T;
  private readonly listeners = new Set<Listener>();

  constructor(initial: T) {
    this.state = initial;
  }

  get = (): T => this.state;

  set(patch: Partial<T> | ((state: T) => Partial<T>)): void {
    const changes = typeof patch === "function" ? patch(this.state) : patch;
    const keys = Object.keys(changes) as (keyof T)[];
    if (keys.every((key) => Object.is(this.state[key], changes[key]))) return;
    this.state = { ...this.state, ...changes };
    for (const listener of [...this.listeners]) listener();
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };
}

export function useStore<T>(store: Observable<T>): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
