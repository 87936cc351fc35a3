/*
 * The panel of a feature whose extension is installed but not loaded by the engine: what the
 * engine said about importing it, and the restart, instead of the same install again.
 */
import { PackageX, RefreshCw } from "lucide-react";
import { NoticePanel, OpenEngineButton } from "./NoticePanel";

interface NotLoadedPanelProps {
  t: (key: string) => string;
  extensionNames: readonly string[];
  /** The engine's own lines, as it wrote them. */
  errorLines: readonly string[];
  backLabel: string;
  onOpen(): void;
  onRestart(): void;
  onBack(): void;
}

export function ExtensionNotLoadedPanel(p: NotLoadedPanelProps) {
  const { t } = p;
  return (
    <NoticePanel
      tone="amber"
      heading={
        <>
          <PackageX aria-hidden="true" className="h-5 w-5 text-amber-400" />
          {t("app.extension_not_loaded")}
        </>
      }
      backLabel={p.backLabel}
      onBack={p.onBack}
    >
      <p className="mb-4 text-sm text-zinc-300">{t("app.extension_not_loaded_desc")}</p>
      <div className="mb-3 rounded-lg bg-black/40 px-3 py-2 font-mono text-sm text-zinc-200">
        {p.extensionNames.join(", ")}
      </div>
      {p.errorLines.length > 0 ? (
        <pre
          aria-label={t("app.extension_not_loaded")}
          className="mb-4 max-h-64 overflow-auto rounded-lg bg-black/60 p-3 font-mono text-[11px] leading-relaxed whitespace-pre-wrap break-all text-red-300"
        >
          {p.errorLines.join("\n")}
        </pre>
      ) : (
        <p className="mb-4 text-xs italic text-zinc-400">{t("app.extension_no_import_errors")}</p>
      )}
      <div className="mb-3 flex flex-wrap gap-2">
        <button
          type="button"
          onClick={p.onRestart}
          className="flex items-center gap-2 rounded-lg bg-amber-700 px-4 py-2 font-semibold text-white hover:bg-amber-800"
        >
          <RefreshCw aria-hidden="true" className="h-4 w-4" />
          {t("settings.restart_engine")}
        </button>
        <OpenEngineButton t={t} onOpen={p.onOpen} />
      </div>
    </NoticePanel>
  );
}
