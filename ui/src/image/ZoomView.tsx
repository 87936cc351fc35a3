/* The shown image over the whole window, as a modal dialog. */
import type { MouseEvent } from "react";
import { useModalDialog } from "../lib/useModalDialog";

interface ZoomViewProps {
  src: string;
  alt: string;
  label: string;
  copied: boolean;
  onCopy: () => void;
  onSave: () => void;
  onClose: () => void;
}

const BUTTON = "rounded-lg bg-white/10 px-4 py-2 text-sm text-white hover:bg-white/20";

/** The shown image over the whole window, as a modal dialog; a click beside the image closes it. */
export function ZoomView({ src, alt, label, copied, onCopy, onSave, onClose }: ZoomViewProps) {
  const modal = useModalDialog(onClose);
  const keep = (event: MouseEvent) => event.stopPropagation();
  return (
    <div
      ref={modal.layer}
      role="dialog"
      aria-modal="true"
      aria-label={label}
      tabIndex={-1}
      data-testid="zoom-backdrop"
      className="fixed inset-0 z-50 flex flex-col items-center justify-center gap-4 bg-black/95"
      onClick={onClose}
      onKeyDown={modal.onKeyDown}
    >
      <img src={src} alt={alt} className="max-h-[90vh] max-w-[95vw] object-contain" onClick={keep} />
      {/* These labels are English in both languages. */}
      <div lang="en" className="flex gap-3" onClick={keep}>
        <button type="button" onClick={onCopy} className={BUTTON}>
          {copied ? "Copied!" : "Copy"}
        </button>
        <button type="button" onClick={onSave} className={BUTTON}>
          Download
        </button>
        <button type="button" onClick={onClose} className={BUTTON}>
          Close
        </button>
      </div>
    </div>
  );
}
