/*
 * What a picture or player shows, as a data URL: the page loads results from Blobs made from
 * their data URLs, so a test reads the Blob back to compare it with the result it expects. The
 * test document's own object URLs lose the bytes, so the Blobs are kept here as they are made.
 */
import { waitFor } from "@testing-library/react";
import { expect } from "vitest";

/** The Blobs behind the object URLs made and not yet revoked. */
export const liveObjectUrls = new Map<string, Blob>();

let made = 0;

/** Makes URL.createObjectURL and revokeObjectURL keep `liveObjectUrls`; run once by the set-up. */
export function recordObjectUrls(): void {
  URL.createObjectURL = (blob: Blob | MediaSource) => {
    const url = `blob:test/${++made}`;
    liveObjectUrls.set(url, blob as Blob);
    return url;
  };
  URL.revokeObjectURL = (url: string) => {
    liveObjectUrls.delete(url);
  };
}

export async function shownSource(element: Element | null | undefined): Promise<string | null> {
  const src = element?.getAttribute("src") ?? null;
  if (src === null || !src.startsWith("blob:")) return src;
  const blob = liveObjectUrls.get(src);
  if (blob === undefined) return "revoked";
  const bytes = Buffer.from(await blob.arrayBuffer());
  return `data:${blob.type};base64,${bytes.toString("base64")}`;
}

/** Waits until `read()`'s element shows `expected`. */
export async function expectShown(read: () => Element | null | undefined, expected: string | null | undefined) {
  await waitFor(async () => expect(await shownSource(read())).toBe(expected));
}

/** Waits until each of `read()`'s elements shows its entry of `expected`. */
export async function expectAllShown(read: () => (Element | null | undefined)[], expected: (string | null)[]) {
  await waitFor(async () => expect(await Promise.all(read().map(shownSource))).toEqual(expected));
}
