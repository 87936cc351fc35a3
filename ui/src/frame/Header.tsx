/* The page's header: the engine's status, the start arguments, restart, console and history. */
import { History, RefreshCw, Terminal } from "lucide-react";
import { memo } from "react";
import { useTranslation } from "react-i18next";
import { joinClassNames } from "../lib/classNames";
import { LANGUAGE_NAMES, shownLanguage } from "../lib/shownLanguage";
import { PulseDot } from "./PulseDot";
import { isEngineReady, shownStatusText, type ShownStatus } from "../supervision/shownStatus";

interface HeaderProps {
  status: ShownStatus;
  bootArgs: string;
  onRestart: () => void;
  onOpenConsole: () => void;
  onOpenHistory: () => void;
}

/** The label only; the status as the page holds it rides along in data-status, for tests. */
function StatusPill({ status }: { status: ShownStatus }) {
  const { t } = useTranslation();
  const ready = isEngineReady(status);
  const starting = status === "Starting";
  const tone = ready
    ? "border-emerald-500/30 bg-emerald-500/10 text-emerald-400"
    : starting
      ? "border-amber-500/30 bg-amber-500/10 text-amber-400"
      : "border-red-500/30 bg-red-500/10 text-red-400";
  return (
    <div
      data-testid="status-pill"
      data-status={shownStatusText(status)}
      className={joinClassNames("flex items-center gap-2 rounded-full border px-3 py-1 text-[11px] font-bold", tone)}
    >
      {(ready || starting) && <PulseDot className={joinClassNames("h-2 w-2", ready ? "bg-emerald-400" : "bg-amber-400")} />}
      {ready || starting ? (
        <span>{ready ? t("settings.engine_ready") : t("settings.engine_starting")}</span>
      ) : (
        <span lang="en">OFFLINE</span>
      )}
    </div>
  );
}

export const Header = memo(function Header({
  status,
  bootArgs,
  onRestart,
  onOpenConsole,
  onOpenHistory,
}: HeaderProps) {
  const { t, i18n } = useTranslation();
  const cpuMode = bootArgs.includes("--cpu");
  const japanese = shownLanguage(i18n) === "ja";
  // The switch shows the code of the language it leads to; its name says so in full.
  const other = japanese ? "en" : "ja";
  return (
    <header className="flex h-16 shrink-0 items-center justify-between border-b border-white/5 px-6">
      <div className="flex items-center gap-4">
        <h1 className="text-sm font-bold tracking-widest text-white uppercase">{t("app.title")}</h1>
        <StatusPill status={status} />
        <button
          type="button"
          onClick={onRestart}
          className={joinClassNames(
            "flex items-center gap-2 rounded-lg border px-3 py-1 text-xs transition-colors",
            cpuMode
              ? "border-amber-500/40 bg-amber-500/10 text-amber-300 hover:bg-amber-500/20"
              : "border-white/10 bg-white/5 text-zinc-300 hover:bg-white/10",
          )}
        >
          <RefreshCw
            className={joinClassNames("h-3.5 w-3.5", status === "Starting" && "animate-spin")}
            aria-hidden="true"
          />
          <span className="flex flex-col items-start leading-tight">
            <span>{t("settings.restart_engine")}</span>
            {cpuMode && <span className="text-[10px]">※{t("settings.cpu_mode_active")}</span>}
          </span>
        </button>
      </div>
      <div className="flex items-center gap-3">
        <button
          type="button"
          aria-label={`${t("settings.language")}: ${LANGUAGE_NAMES[other]}, ${other.toUpperCase()}`}
          onClick={() => void i18n.changeLanguage(other)}
          className="rounded-md px-2 py-1 text-xs font-bold text-zinc-400 hover:bg-white/5 hover:text-white"
        >
          {other.toUpperCase()}
        </button>
        <span className="h-5 w-px bg-white/10" />
        <button
          type="button"
          aria-label={t("settings.debug_console")}
          onClick={onOpenConsole}
          className="rounded-lg p-2 text-zinc-400 hover:bg-white/5 hover:text-white"
        >
          <Terminal className="h-4 w-4" aria-hidden="true" />
        </button>
        <button
          type="button"
          aria-label={t("history.title")}
          onClick={onOpenHistory}
          className="rounded-lg p-2 text-zinc-400 hover:bg-white/5 hover:text-white"
        >
          <History className="h-4 w-4" aria-hidden="true" />
        </button>
      </div>
    </header>
  );
});
