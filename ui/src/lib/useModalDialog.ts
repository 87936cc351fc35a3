/*
 * The keyboard and focus rules of a modal dialog: Tab stays inside, Escape closes it, and the
 * focus goes back.
 */
import { useEffect, useRef, type KeyboardEvent, type RefObject } from "react";

// What Tab may stop at, before the ones that are switched off, hidden or inert are left out.
const FOCUSABLE = [
  "a[href]",
  "button",
  "input:not([type=hidden])",
  "select",
  "textarea",
  "audio[controls]",
  "video[controls]",
  "[tabindex]",
].join(",");

function shown(element: HTMLElement): boolean {
  // Without layout (a test's document) every element counts as shown.
  return typeof element.checkVisibility !== "function" || element.checkVisibility({ visibilityProperty: true });
}

/** The elements inside `root` that Tab stops at, in document order. */
export function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !(element as HTMLButtonElement).disabled &&
      element.closest("[inert]") === null &&
      shown(element),
  );
}

/** Makes everything outside `layer` inert, below the body; answers what it changed. */
function quietOutside(layer: HTMLElement): HTMLElement[] {
  const quieted: HTMLElement[] = [];
  let inside = layer;
  while (inside.parentElement && inside.parentElement !== document.body) {
    const outer: HTMLElement = inside.parentElement;
    for (const sibling of outer.children) {
      if (sibling === inside || !(sibling instanceof HTMLElement) || sibling.hasAttribute("inert")) continue;
      sibling.setAttribute("inert", "");
      quieted.push(sibling);
    }
    inside = outer;
  }
  return quieted;
}

export interface ModalDialog {
  /** The part that covers the page: everything outside it is inert while the dialog is open. */
  layer: RefObject<HTMLDivElement | null>;
  /** The part that holds the focus; the layer itself when nothing is attached here. */
  dialog: RefObject<HTMLDivElement | null>;
  /** For the layer: Escape closes, Tab and Shift+Tab go round inside. */
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
}

/**
 * A modal dialog for the keyboard, for as long as the component that calls it is mounted: the
 * focus moves into it, the page behind cannot be reached, Escape closes it, and the focus goes
 * back to the control that had it before.
 */
export function useModalDialog(onClose: () => void): ModalDialog {
  const layer = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });

  useEffect(() => {
    const cover = layer.current;
    const holder = dialog.current ?? cover;
    if (!cover || !holder) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const quieted = quietOutside(cover);
    (tabStops(holder)[0] ?? holder).focus();
    return () => {
      // Inert first, or the opener could not take the focus back.
      for (const element of quieted) element.removeAttribute("inert");
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key === "Escape") {
      // Only the innermost dialog closes.
      event.stopPropagation();
      event.preventDefault();
      close.current();
      return;
    }
    const holder = dialog.current ?? layer.current;
    if (event.key !== "Tab" || !holder) return;
    const stops = tabStops(holder);
    const at = stops.indexOf(document.activeElement as HTMLElement);
    // Between the first and the last stop the browser moves on by itself.
    const wrapTo = event.shiftKey ? (at <= 0 ? stops.length - 1 : null) : at === -1 || at === stops.length - 1 ? 0 : null;
    if (wrapTo === null) return;
    event.preventDefault();
    stops[wrapTo]?.focus();
  };

  return { layer, dialog, onKeyDown };
}
