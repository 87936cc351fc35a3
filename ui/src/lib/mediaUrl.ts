/*
 * What a player or picture loads for a result: a Blob made once from the result's data URL.
 * The web view takes seconds to make a 20 MB data URL playable, a Blob of the same bytes a
 * fraction of that. The data URL stays what the page keeps, stores and saves; the Blob's address
 * is given back when the result is replaced or its element goes.
 */
import { useCallback, useEffect, useState } from "react";

// Base64 decoded this much at a time (a multiple of four), the page answering in between.
const PIECE_CHARS = 1 << 21;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The bytes of a data URL, decoded a piece at a time; `gone` stops it early with null. */
export async function blobOfDataUrl(dataUrl: string, gone: () => boolean = () => false): Promise<Blob | null> {
  const comma = dataUrl.indexOf(",");
  const head = dataUrl.slice(5, comma);
  if (!dataUrl.startsWith("data:") || comma < 0) throw new Error("not a data URL");
  if (!head.endsWith(";base64")) return (await fetch(dataUrl)).blob();
  const type = head.slice(0, -";base64".length).split(";")[0];
  const pieces: Uint8Array<ArrayBuffer>[] = [];
  for (let at = comma + 1; at < dataUrl.length; at += PIECE_CHARS) {
    if (at > comma + 1) await nextTask();
    if (gone()) return null;
    const text = atob(dataUrl.slice(at, Math.min(at + PIECE_CHARS, dataUrl.length)));
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    pieces.push(bytes);
  }
  return new Blob(pieces, { type });
}

/**
 * A picture shrunk so that it covers `side` × `side` (twice that, for sharp screens), as a PNG:
 * a tile drawn from the whole picture holds its full decoded size, 16 MB for 2048², for as long
 * as it is shown. Without a way to decode off the page (a test's document) the picture itself.
 */
export async function thumbnailOf(picture: Blob, side: number): Promise<Blob> {
  if (typeof createImageBitmap !== "function") return picture;
  const bitmap = await createImageBitmap(picture);
  try {
    const scale = Math.min(1, (2 * side) / Math.min(bitmap.width, bitmap.height));
    if (scale === 1) return picture;
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(bitmap.width * scale);
    canvas.height = Math.round(bitmap.height * scale);
    const context = canvas.getContext("2d");
    if (context === null) return picture;
    context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    const small = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    canvas.width = canvas.height = 0;
    return small ?? picture;
  } finally {
    bitmap.close();
  }
}

/** Without object URLs (a test's document) the data URL itself is shown. */
const canMakeObjectUrls = () => typeof URL.createObjectURL === "function";

/**
 * The address to load for `source`: for a data URL a Blob's, made once for it and revoked when
 * `source` changes or the component goes; null until it is made. Any other address as it is.
 * With `thumbnailSide`, a picture's Blob holds a thumbnail of that side (thumbnailOf).
 */
export function useObjectUrl(source: string | null | undefined, thumbnailSide?: number): string | null {
  const [made, setMade] = useState<{ from: string; url: string } | null>(null);
  const wanted = source ? source : null;
  const converted = wanted !== null && wanted.startsWith("data:") && canMakeObjectUrls();
  useEffect(() => {
    if (!converted || wanted === null) return;
    let stopped = false;
    let url: string | null = null;
    const shrink = (blob: Blob | null) =>
      blob !== null && thumbnailSide !== undefined && !stopped ? thumbnailOf(blob, thumbnailSide) : blob;
    blobOfDataUrl(wanted, () => stopped)
      .then(shrink)
      .then(
        (blob) => {
          if (stopped || blob === null) return;
          url = URL.createObjectURL(blob);
          setMade({ from: wanted, url });
        },
        // A data URL the page cannot read is left for the element to try.
        () => !stopped && setMade({ from: wanted, url: wanted }),
      );
    return () => {
      stopped = true;
      if (url !== null) URL.revokeObjectURL(url);
    };
  }, [wanted, converted, thumbnailSide]);
  if (!converted) return wanted;
  return made !== null && made.from === wanted ? made.url : null;
}

/**
 * A player's source for `source` (useObjectUrl), and the handler for its error event: the web
 * view's media stack refuses a Blob's clip now and then (MEDIA_ERR_SRC_NOT_SUPPORTED for a clip
 * it plays from the data URL), so a player that fails on the Blob falls back to the data URL.
 */
export function usePlayerSource(source: string | null | undefined): [string | null, () => void] {
  const url = useObjectUrl(source);
  const [refused, setRefused] = useState<string | null>(null);
  const onError = useCallback(() => {
    if (url !== null && url !== source && url.startsWith("blob:")) setRefused(url);
  }, [url, source]);
  if (url !== null && url === refused && source) return [source, onError];
  return [url, onError];
}
