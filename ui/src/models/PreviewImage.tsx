/**
 * A model's preview picture, shown only once its size is known to be within a bound. The web view
 * decodes a picture whole, at its own size, when it first draws it, whatever size it is drawn
 * at: one 20,000 × 20,000 picture of 1 MB would take 1.6 GB. Loaded off the page, a picture's
 * size is read from its header and nothing is decoded, so a picture above the bound is never
 * drawn; the card keeps its placeholder.
 */
import { useEffect, useState, type ReactNode } from "react";

/** The most pixels a preview may have: 36 megapixels, 144 MB once decoded. */
export const PREVIEW_PIXEL_LIMIT = 36_000_000;

export type PreviewCheck = "checking" | "shown" | "refused";

/** Whether a picture of this size may be drawn. */
export function previewFits(width: number, height: number, limit = PREVIEW_PIXEL_LIMIT): boolean {
  return width > 0 && height > 0 && width * height <= limit;
}

/** Loads the picture off the page and tells whether it may be drawn; "refused" when it cannot load. */
export function usePreviewCheck(src: string, limit = PREVIEW_PIXEL_LIMIT): PreviewCheck {
  const [check, setCheck] = useState<{ src: string; state: PreviewCheck }>({ src, state: "checking" });
  useEffect(() => {
    let current = true;
    const probe = new Image();
    probe.onload = () => {
      if (current) setCheck({ src, state: previewFits(probe.naturalWidth, probe.naturalHeight, limit) ? "shown" : "refused" });
    };
    probe.onerror = () => {
      if (current) setCheck({ src, state: "refused" });
    };
    probe.src = src;
    return () => {
      current = false;
      probe.onload = null;
      probe.onerror = null;
      probe.src = "";
    };
  }, [src, limit]);
  return check.src === src ? check.state : "checking";
}

interface PreviewImageProps {
  src: string;
  alt: string;
  /** The card's size for the picture, in CSS pixels. */
  width: number;
  height: number;
  className?: string;
  /** What the card shows while the picture is checked or when it is refused. */
  placeholder?: ReactNode;
}

export function PreviewImage({ src, alt, width, height, className, placeholder = null }: PreviewImageProps) {
  const check = usePreviewCheck(src);
  if (check !== "shown") return <>{placeholder}</>;
  return (
    <img src={src} alt={alt} width={width} height={height} loading="lazy" decoding="async" className={className} />
  );
}
