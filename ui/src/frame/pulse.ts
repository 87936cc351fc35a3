/*
 * The status dot's pulse, stepped by a timer: a CSS animation keeps the web view's frame loop
 * running for as long as it lasts, which a software-rendered window pays for with a tenth of a
 * core or more; four changes a second cost next to nothing. Nothing runs while the page is hidden.
 */

/** One two-second cycle, as the usual pulse: full, down to half at the midpoint, full again. */
export const PULSE_OPACITIES = [1, 0.83, 0.66, 0.5, 0.5, 0.66, 0.83, 1] as const;
export const PULSE_STEP_MS = 250;

/**
 * Steps `show` through the cycle, from the top, while `doc` is visible; answers the stop. Once
 * stopped, or while hidden, no timer is left running; the dot is left fully shown.
 */
export function startPulse(show: (opacity: number) => void, doc: Document = document): () => void {
  let step = 0;
  let shown: number | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  const showOnce = (opacity: number) => {
    if (opacity === shown) return;
    shown = opacity;
    show(opacity);
  };
  const halt = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const follow = () => {
    halt();
    step = 0;
    showOnce(PULSE_OPACITIES[0]);
    if (doc.hidden) return;
    timer = setInterval(() => {
      step = (step + 1) % PULSE_OPACITIES.length;
      showOnce(PULSE_OPACITIES[step]);
    }, PULSE_STEP_MS);
  };
  follow();
  doc.addEventListener("visibilitychange", follow);
  return () => {
    doc.removeEventListener("visibilitychange", follow);
    halt();
  };
}
