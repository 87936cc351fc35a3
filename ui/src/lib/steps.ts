/*
 * What the page's step functions share (the supervision, the image run, the feature runs): the
 * effects on the page that any of them may ask for, carried out in one place, and the queue
 * that feeds a step function one event at a time.
 */
import type { AddLog, LogLevel } from "./types";

/** A line in the log console, an alert, or a line on the developer console followed by the error. */
export type PageEffect =
  | { type: "log"; text: string; level?: LogLevel }
  | { type: "alert"; text: string }
  | { type: "console"; text: string; error: unknown };

export function performPageEffect(effect: PageEffect, addLog: AddLog): void {
  switch (effect.type) {
    case "log":
      if (effect.level) addLog(effect.text, effect.level);
      else addLog(effect.text);
      return;
    case "alert":
      alert(effect.text);
      return;
    case "console":
      console.error(effect.text, effect.error);
      return;
  }
}

/**
 * Hands events to `handle` one at a time: an event set off while another is handled (by an
 * action carried out synchronously) waits until that one is done.
 */
export function eventQueue<E>(handle: (event: E) => void): (event: E) => void {
  const queue: E[] = [];
  let handling = false;
  return (event: E) => {
    queue.push(event);
    if (handling) return;
    handling = true;
    try {
      for (let next = queue.shift(); next !== undefined; next = queue.shift()) handle(next);
    } finally {
      handling = false;
    }
  };
}
