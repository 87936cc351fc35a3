/* What every drawer is made of: backdrop, modal panel, header and Close button. */
import { useId, type ReactNode } from "react";
import { ChevronRight, X, type LucideIcon } from "lucide-react";
import { useModalDialog } from "../lib/useModalDialog";

/** Where a drawer's panel sits: centred over the page, or along its right edge. */
export type DrawerPlacement = "centre" | "right";

interface DrawerLook {
  frame: string;
  backdrop: string;
  panel: string;
  header: string;
  title: string;
  close: LucideIcon;
  closeSize: string;
}

const LOOK: Record<DrawerPlacement, DrawerLook> = {
  centre: {
    frame: "fixed inset-0 z-50 flex items-center justify-center p-6",
    backdrop: "absolute inset-0 bg-black/70",
    panel:
      "relative flex h-[80vh] w-full max-w-[56rem] flex-col rounded-2xl border border-white/10 bg-[#1c1c24] shadow-2xl",
    header: "flex items-center justify-between border-b border-white/5 px-5 py-3",
    title: "flex items-center gap-2 text-sm font-bold text-white",
    close: X,
    closeSize: "h-4 w-4",
  },
  right: {
    frame: "fixed inset-0 z-50 flex justify-end",
    backdrop: "absolute inset-0 bg-black/50",
    panel: "relative flex h-full w-full max-w-[28rem] flex-col border-l border-white/5 bg-[#16161a] shadow-2xl",
    header: "flex items-center justify-between border-b border-white/5 px-5 py-4",
    title: "flex items-center gap-2 font-bold text-white",
    // It closes towards the edge it sits on.
    close: ChevronRight,
    closeSize: "h-5 w-5",
  },
};

interface DrawerFrameProps {
  placement: DrawerPlacement;
  title: string;
  icon: LucideIcon;
  /** The backdrop's test id; a click on the backdrop closes the drawer. */
  backdropTestId: string;
  onClose: () => void;
  /** Buttons of the header before its Close button. */
  actions?: ReactNode;
  children: ReactNode;
}

/**
 * What every drawer is made of: a backdrop, the dialog panel and its header with the Close
 * button. The panel is modal: it takes the focus, Escape closes it, and the focus then goes back.
 */
export function DrawerFrame({
  placement,
  title,
  icon: Icon,
  backdropTestId,
  onClose,
  actions,
  children,
}: DrawerFrameProps) {
  const look = LOOK[placement];
  const modal = useModalDialog(onClose);
  const titleId = useId();
  const CloseIcon = look.close;
  const close = (
    <button
      type="button"
      aria-label="Close"
      onClick={onClose}
      className="rounded-md p-1 text-zinc-400 hover:bg-white/10 hover:text-white"
    >
      <CloseIcon className={look.closeSize} aria-hidden="true" />
    </button>
  );
  return (
    <div ref={modal.layer} className={look.frame} onKeyDown={modal.onKeyDown}>
      <div data-testid={backdropTestId} className={look.backdrop} onClick={onClose} />
      <div
        ref={modal.dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        className={look.panel}
      >
        <div className={look.header}>
          <h2 id={titleId} className={look.title}>
            <Icon className="h-4 w-4 text-indigo-400" aria-hidden="true" />
            {title}
          </h2>
          {actions ? (
            <div className="flex items-center gap-2">
              {actions}
              {close}
            </div>
          ) : (
            close
          )}
        </div>
        {children}
      </div>
    </div>
  );
}
