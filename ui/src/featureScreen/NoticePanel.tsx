/*
 * The frame the feature screens' notices share (an extension missing, or installed and not
 * loaded): a tinted alert with its heading, the notice's own body, and the way back; and the
 * button that opens the engine's own page.
 */
import type { ReactNode } from "react";
import { Globe } from "lucide-react";

const TONES = {
  red: "border-red-500/30 bg-red-500/10",
  amber: "border-amber-500/30 bg-amber-500/10",
} as const;

interface NoticePanelProps {
  tone: keyof typeof TONES;
  /** The heading's icon and text. */
  heading: ReactNode;
  backLabel: string;
  onBack(): void;
  children: ReactNode;
}

export function NoticePanel({ tone, heading, backLabel, onBack, children }: NoticePanelProps) {
  return (
    <div role="alert" className={`rounded-xl border ${TONES[tone]} p-5`}>
      <h3 className="mb-2 flex items-center gap-2 font-semibold text-zinc-100">{heading}</h3>
      {children}
      <button type="button" onClick={onBack} className="text-sm text-zinc-400 hover:text-zinc-100">
        {backLabel}
      </button>
    </div>
  );
}

export function OpenEngineButton({ t, onOpen }: { t: (key: string) => string; onOpen(): void }) {
  return (
    <button
      type="button"
      onClick={onOpen}
      className="flex items-center gap-2 rounded-lg bg-white/10 px-4 py-2 text-zinc-100 hover:bg-white/20"
    >
      <Globe aria-hidden="true" className="h-4 w-4" />
      {t("app.open_comfyui")}
    </button>
  );
}
