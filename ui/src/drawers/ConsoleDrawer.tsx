import { Terminal, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { mergeClassNames } from "../lib/classNames";

export type LogTone = "error" | "engine" | "plain";

/** Markers are matched as written: "Failed" alone is not an error line. */
export function logLineTone(line: string): LogTone {
  if (line.includes("Error") || line.includes("Exception") || line.includes("failed")) return "error";
  if (line.includes("Engine Output")) return "engine";
  return "plain";
}

interface ConsoleDrawerProps {
  logLines: string[];
  onCopy: () => void;
  onClear: () => void;
  onClose: () => void;
}

export function ConsoleDrawer({ logLines, onCopy, onClear, onClose }: ConsoleDrawerProps) {
  const { t } = useTranslation();
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center p-6">
      <div data-testid="console-backdrop" className="absolute inset-0 bg-black/70" onClick={onClose} />
      <section
        role="dialog"
        aria-label={t("settings.debug_console")}
        className="relative flex h-[80vh] w-full max-w-[56rem] flex-col overflow-hidden rounded-2xl border border-white/10 bg-[#1c1c24] shadow-2xl"
      >
        <div className="flex items-center justify-between border-b border-white/5 px-5 py-3">
          <div className="flex items-center gap-2 text-sm font-bold text-white">
            <Terminal className="h-4 w-4 text-indigo-400" aria-hidden="true" />
            {t("settings.debug_console")}
          </div>
          <div className="flex items-center gap-2">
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
            <button
              type="button"
              aria-label="Close"
              onClick={onClose}
              className="rounded-md p-1 text-zinc-400 hover:bg-white/10 hover:text-white"
            >
              <X className="h-4 w-4" aria-hidden="true" />
            </button>
          </div>
        </div>
        <div className="scrollbar-hide flex-1 overflow-y-auto bg-black/40 p-4 font-mono text-[11px] break-all">
          {logLines.length === 0 ? (
            <p className="text-zinc-600 italic">No logs recorded yet.</p>
          ) : (
            logLines.map((line, index) => {
              const tone = logLineTone(line);
              return (
                <div
                  key={index}
                  data-tone={tone}
                  className={mergeClassNames(
                    "rounded px-2 py-0.5",
                    tone === "error" && "bg-red-500/10 text-red-400",
                    tone === "engine" && "text-indigo-300",
                    tone === "plain" && "text-white/60",
                  )}
                >
                  {line}
                </div>
              );
            })
          )}
        </div>
      </section>
    </div>
  );
}
