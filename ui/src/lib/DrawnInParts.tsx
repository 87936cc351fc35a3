/*
 * A long list drawn a part at a time: the first part at once, the next whenever the end of
 * what is drawn comes near the view. Ten thousand cards drawn in one go held the window for
 * seconds; a part is drawn within a frame.
 */
import { useEffect, useRef, useState, type ReactNode } from "react";
import { canWatchView, watchNear } from "./nearView";

/** Sits after the last drawn item and says when it comes near the view. */
function MoreMark({ onNear }: { onNear: () => void }) {
  const mark = useRef<HTMLLIElement>(null);
  const near = useRef(onNear);
  near.current = onNear;
  useEffect(() => {
    const element = mark.current;
    if (!element) return;
    return watchNear(element, (isNear) => isNear && near.current());
  }, []);
  return <li ref={mark} aria-hidden="true" data-testid="more-mark" className="col-span-full h-px list-none" />;
}

/**
 * How many of `total` items to draw, and the mark to put after them (null once all are drawn).
 * A new `list` (another search) starts again from the first part.
 */
export function useDrawnInParts(
  list: unknown,
  total: number,
  part: number,
): { count: number; mark: ReactNode } {
  const [drawn, setDrawn] = useState(() => ({
    list,
    count: canWatchView() ? part : Number.POSITIVE_INFINITY,
  }));
  const count = drawn.list === list ? drawn.count : canWatchView() ? part : Number.POSITIVE_INFINITY;
  if (total <= count) return { count: total, mark: null };
  const more = () => setDrawn((now) => ({ list, count: (now.list === list ? now.count : part) + part }));
  return { count, mark: <MoreMark key={count} onNear={more} /> };
}
