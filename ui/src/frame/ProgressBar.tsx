/* The thin bar along the page's top: the engine starting, an error, or the image's progress. */
import { memo } from "react";
import { joinClassNames } from "../lib/classNames";
import { isErrorStatus, type ShownStatus } from "../supervision/supervisor";

interface ProgressBarProps {
  status: ShownStatus;
  /** The image progress while an image generation runs, else null. */
  imageProgress: number | null;
}

export const ProgressBar = memo(function ProgressBar({ status, imageProgress }: ProgressBarProps) {
  let form: "image" | "starting" | "error" | "idle";
  if (imageProgress !== null) form = "image";
  else if (status === "Starting") form = "starting";
  else if (isErrorStatus(status)) form = "error";
  else form = "idle";

  return (
    <div className="absolute top-0 right-0 left-0 z-40 h-1 overflow-hidden" data-testid="progress-bar" data-form={form}>
      <div
        className={joinClassNames(
          "h-full transition-all duration-300",
          form === "image" && "bg-indigo-500 shadow-[0_0_10px_rgba(99,102,241,0.8)]",
          form === "starting" && "animate-loading w-2/5 bg-amber-500",
          form === "error" && "w-full bg-red-500",
          form === "idle" && "w-full bg-emerald-500/20",
        )}
        style={form === "image" ? { width: `${imageProgress}%` } : undefined}
      />
    </div>
  );
});
