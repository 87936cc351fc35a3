/*
 * Whether an element is in, or near, the visible part of the panel it scrolls in: what the page
 * draws or loads only there follows it. Without an IntersectionObserver (a test's document)
 * everything counts as near.
 */
import { useCallback, useEffect, useState } from "react";

/** How far beyond the visible part "near" reaches, above and below. */
export const NEAR_MARGIN = "600px 0px";

/** The nearest ancestor that scrolls, whose visible part is what "in view" means. */
export function scrollingAncestor(element: Element): Element | null {
  for (let at = element.parentElement; at !== null; at = at.parentElement) {
    const { overflowY } = getComputedStyle(at);
    if (overflowY === "auto" || overflowY === "scroll") return at;
  }
  return null;
}

export const canWatchView = () => typeof IntersectionObserver === "function";

/** Calls `onChange` whenever `element` comes near the view or leaves it; answers the stop. */
export function watchNear(element: Element, onChange: (near: boolean) => void, margin = NEAR_MARGIN): () => void {
  const watch = new IntersectionObserver((entries) => onChange(entries[entries.length - 1].isIntersecting), {
    root: scrollingAncestor(element),
    rootMargin: margin,
  });
  watch.observe(element);
  return () => watch.disconnect();
}

/** A ref for the element to follow, and whether it is near the view now. */
export function useNear<T extends Element>(margin = NEAR_MARGIN): [(element: T | null) => void, boolean] {
  const [element, setElement] = useState<T | null>(null);
  const [near, setNear] = useState(() => !canWatchView());
  useEffect(() => {
    if (element === null || !canWatchView()) return;
    return watchNear(element, setNear, margin);
  }, [element, margin]);
  return [useCallback((e: T | null) => setElement(e), []), near];
}
