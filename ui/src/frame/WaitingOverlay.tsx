/* The card shown over the page while the engine starts or restarts. */
import { LoaderCircle } from "lucide-react";
import { memo } from "react";
import { useTranslation } from "react-i18next";

interface WaitingOverlayProps {
  restarting: boolean;
  starting: boolean;
}

/** Dims the page lightly; only the card takes pointer input, so the page stays usable. */
export const WaitingOverlay = memo(function WaitingOverlay({ restarting, starting }: WaitingOverlayProps) {
  const { t } = useTranslation();
  if (!restarting && !starting) return null;
  return (
    <div className="pointer-events-none fixed inset-0 z-30 flex items-center justify-center bg-black/20">
      <div
        role="status"
        className="pointer-events-auto flex max-w-sm flex-col items-center gap-4 rounded-2xl border border-white/10 bg-[#1c1c24] p-8 text-center shadow-2xl"
      >
        <LoaderCircle className="h-10 w-10 animate-spin text-indigo-400" aria-hidden="true" />
        {/* The fixed lines are in one language whatever the page's is. */}
        <h2 lang={restarting ? undefined : "ja"} className="text-lg font-bold text-white">
          {restarting ? t("settings.restart_engine") : "AIエンジンを準備中"}...
        </h2>
        <p lang={starting ? "ja" : "en"} className="text-sm text-zinc-400">
          {starting
            ? "ライブラリの整合性をチェックしています。初回や更新時は最大60秒かかる場合があります。"
            : "Please wait while the engine initializes."}
        </p>
      </div>
    </div>
  );
});
