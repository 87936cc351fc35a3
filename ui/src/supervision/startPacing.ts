/* When the page may start the engine by itself. */
/**
 * When the page may start the engine by itself. At launch it may start it once; after that only a
 * retry of a failed automatic start does, and each retry waits longer than the one before, so an
 * engine that cannot start is not hammered (a failed start used to be answered by the next at once).
 */
export type StartPacing =
  /** Nothing has been started yet: the launch's automatic start may still be sent. */
  | { phase: "launch" }
  /** No automatic start is owed; `failures` counts the automatic starts that failed in a row. */
  | { phase: "idle"; failures: number }
  /** An automatic start failed: the next one waits until `until` (a time in ms). */
  | { phase: "paused"; failures: number; until: number };

export type PacingEvent =
  /** The page sent a start or began a restart: the launch's own start is no longer due. */
  | { type: "start-requested" }
  /** A start the page made by itself failed (the launch's start or a retry). */
  | { type: "automatic-start-failed"; now: number }
  /** The pause ran out; the retry is made now or not at all. */
  | { type: "pause-over" }
  /** The engine reported Running or Ready. */
  | { type: "engine-up" };

export const FIRST_RETRY_PAUSE_MS = 2000;
export const LONGEST_RETRY_PAUSE_MS = 60_000;

export const INITIAL_PACING: StartPacing = { phase: "launch" };

/** The pause before the next automatic start after `failures` failed ones in a row. */
export function retryPause(failures: number): number {
  if (failures <= 0) return 0;
  // Past the cap the exact power no longer matters, and a large exponent would overflow.
  const doubled = FIRST_RETRY_PAUSE_MS * 2 ** Math.min(failures - 1, 16);
  return Math.min(doubled, LONGEST_RETRY_PAUSE_MS);
}

export function nextPacing(pacing: StartPacing, event: PacingEvent): StartPacing {
  switch (event.type) {
    case "start-requested":
      return pacing.phase === "launch" ? { phase: "idle", failures: 0 } : pacing;
    case "automatic-start-failed": {
      const failures = (pacing.phase === "launch" ? 0 : pacing.failures) + 1;
      return { phase: "paused", failures, until: event.now + retryPause(failures) };
    }
    case "pause-over":
      return pacing.phase === "paused" ? { phase: "idle", failures: pacing.failures } : pacing;
    case "engine-up":
      return { phase: "idle", failures: 0 };
  }
}

/** Milliseconds left of a pending pause, 0 when none is pending. */
export function pauseLeft(pacing: StartPacing, now: number): number {
  return pacing.phase === "paused" ? Math.max(0, pacing.until - now) : 0;
}
