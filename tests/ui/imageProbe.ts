/*
 * Pictures loaded off the page, as the previews' size check loads them: the test document loads
 * no pictures, so each one here "loads" at once with the size the test gave its address (64 × 64
 * by default), or fails when the test said so.
 */

/** The size each address loads with; "error" for one that fails to load. */
export const probeSizes = new Map<string, [number, number] | "error">();

class ProbedImage {
  naturalWidth = 0;
  naturalHeight = 0;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  private address = "";

  get src(): string {
    return this.address;
  }

  set src(address: string) {
    this.address = address;
    if (!address) return;
    queueMicrotask(() => {
      if (this.address !== address) return;
      const size = probeSizes.get(address) ?? [64, 64];
      if (size === "error") {
        this.onerror?.();
        return;
      }
      [this.naturalWidth, this.naturalHeight] = size;
      this.onload?.();
    });
  }
}

/** Makes `new Image()` a ProbedImage; run once by the set-up. */
export function probeImages(): void {
  window.Image = ProbedImage as unknown as typeof Image;
}
