/* A way to run something before the next frame, which tests can replace. */
/** Asks for `callback` to run once before the next frame is drawn. */
export type FrameRequest = (callback: () => void) => void;

// Without frames (a page outside a window) the next turn of the event loop stands in.
export const nextAnimationFrame: FrameRequest = (callback) => {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => callback());
  else setTimeout(callback, 0);
};
