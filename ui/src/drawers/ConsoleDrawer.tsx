/* The debug console drawer: the log's lines, coloured by tone, drawn a part at a time. */
import { Terminal } from "lucide-react";
import { memo, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { canWatchView, watchNear } from "../lib/nearView";
import { useStore, type Observable } from "../lib/store";
import type { LogState } from "../supervision/logStore";
import { DrawerFrame } from "./DrawerFrame";

export type LogTone = "error" | "engine" | "plain";

/** Markers are matched as written: "Failed" alone is not an error line. */
export function logLineTone(line: string): LogTone {
  if (line.includes("Error") || line.includes("Exception") || line.includes("failed")) return "error";
  if (line.includes("Engine Output")) return "engine";
  return "plain";
}

const TONE_CLASSES: Record<LogTone, string> = {
  error: "rounded px-2 py-0.5 bg-red-500/10 text-red-400",
  engine: "rounded px-2 py-0.5 text-indigo-300",
  plain: "rounded px-2 py-0.5 text-white/60",
};

// A row never changes once shown: a new line adds one row and leaves the others as they are.
const LogRow = memo(function LogRow({ text }: { text: string }) {
  const tone = logLineTone(text);
  return (
    <div data-tone={tone} className={TONE_CLASSES[tone]}>
      {text}
    </div>
  );
});

// Rows drawn from the newest down; more follow as the reader scrolls towards the end. A burst
// then never adds more than this many rows to a frame: five hundred at once held it.
const ROWS_AT_FIRST = 100;
const ROWS_MORE = 100;

/** Draws more rows when the end of those drawn comes near the list's visible part. */
function MoreRows({ onNear }: { onNear: () => void }) {
  const mark = useRef<HTMLDivElement>(null);
  const near = useRef(onNear);
  near.current = onNear;
  useEffect(() => {
    const element = mark.current;
    if (!element) return;
    return watchNear(element, (isNear) => isNear && near.current(), "400px 0px");
  }, []);
  return <div ref={mark} data-testid="console-more" className="h-px" />;
}

/** Only this part follows the log, so a burst of lines redraws the list and nothing else. */
function ConsoleLines({ log }: { log: Observable<LogState> }) {
  const { lines } = useStore(log);
  // Without a way to see what is in view (no observer), every row is drawn.
  const [drawn, setDrawn] = useState(() => (canWatchView() ? ROWS_AT_FIRST : Number.POSITIVE_INFINITY));
  if (lines.length === 0)
    return (
      <p lang="en" className="text-zinc-400 italic">
        No logs recorded yet.
      </p>
    );
  const rows = lines.slice(0, drawn).map((line) => <LogRow key={line.id} text={line.text} />);
  if (lines.length <= drawn) return rows;
  return (
    <>
      {rows}
      <MoreRows key={drawn} onNear={() => setDrawn((count) => count + ROWS_MORE)} />
    </>
  );
}

interface ConsoleDrawerProps {
  log: Observable<LogState>;
  onCopy: () => void;
  onClear: () => void;
  onClose: () => void;
}

export function ConsoleDrawer({ log, onCopy, onClear, onClose }: ConsoleDrawerProps) {
  const { t } = useTranslation();
  return (
    <DrawerFrame
      placement="centre"
      title={t("settings.debug_console")}
      icon={Terminal}
      backdropTestId="console-backdrop"
      onClose={onClose}
      actions={
        <>
          <button
            type="button"
            onClick={onCopy}
            className="rounded-md bg-white/5 px-3 py-1 text-[11px] font-bold text-zinc-300 hover:bg-white/10"
          >
            {t("settings.copy_logs")}
          </button>
          <button
            type="button"
            onClick={onClear}
            className="rounded-md bg-red-500/10 px-3 py-1 text-[11px] font-bold text-red-400 hover:bg-red-500/20"
          >
            {t("settings.clear_logs")}
          </button>
        </>
      }
    >
      {/* The list rounds its own corners: a rounded clip on the panel around a scrolling list makes
          every frame that adds a line repaint the whole panel. It takes the focus, so that the
          keyboard can scroll it; it is not read out as lines arrive. */}
      <div
        role="log"
        aria-live="off"
        aria-label={t("settings.debug_console")}
        tabIndex={0}
        className="scrollbar-hide flex-1 overflow-y-auto rounded-b-2xl bg-black/40 p-4 font-mono text-[11px] break-all focus-visible:outline-offset-[-2px]"
      >
        <ConsoleLines log={log} />
      </div>
    </DrawerFrame>
  );
}
