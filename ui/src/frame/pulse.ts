/*
 * The status dot's pulse, stepped by a timer. Each change of the dot is a new frame of the whole
 * window, which a software-rendered window pays for with some 30 ms of CPU whatever the page
 * holds (under an open drawer several times that): a CSS pulse, or a finer timer, kept a tenth of
 * a core busy for as long as the engine ran. So the dot changes once a second, and not at all while
 * the page is hidden or a modal dialog covers it.
 */

/** One two-second cycle of the usual pulse, taken at its ends and its midpoint. */
export const PULSE_OPACITIES = [1, 0.5] as const;
export const PULSE_STEP_MS = 1000;

const covered = (doc: Document) => doc.querySelector("[aria-modal=true]") !== null;

/**
 * Steps `show` through the cycle, from the top, while `doc` is visible; answers the stop. While
 * hidden no timer is left running; while hidden or covered the dot stays fully shown.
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
      step = covered(doc) ? 0 : (step + 1) % PULSE_OPACITIES.length;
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
