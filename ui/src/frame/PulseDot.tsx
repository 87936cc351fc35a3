/* A small dot that pulses while it is shown (pulse.ts); its look comes from the caller. */
import { useEffect, useRef } from "react";
import { joinClassNames } from "../lib/classNames";
import { startPulse } from "./pulse";

export function PulseDot({ className }: { className: string }) {
  const dot = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const element = dot.current;
    if (!element) return;
    return startPulse((opacity) => {
      element.style.opacity = String(opacity);
    });
  }, []);
  return <span ref={dot} data-pulse="" className={joinClassNames("rounded-full", className)} />;
}
