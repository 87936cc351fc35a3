/* An IntersectionObserver the test moves: `bring(element, near)` says an element came near the view or left it. */
import { act } from "@testing-library/react";
import { vi } from "vitest";

interface Watch {
  callback: IntersectionObserverCallback;
  elements: Set<Element>;
}

export function stubViewObserver() {
  const watches = new Set<Watch>();
  class TestObserver {
    private readonly watch: Watch;
    constructor(callback: IntersectionObserverCallback) {
      this.watch = { callback, elements: new Set() };
      watches.add(this.watch);
    }
    observe(element: Element) {
      this.watch.elements.add(element);
    }
    disconnect() {
      watches.delete(this.watch);
    }
  }
  vi.stubGlobal("IntersectionObserver", TestObserver);
  const bring = (element: Element, near: boolean) =>
    act(() => {
      for (const watch of [...watches])
        if (watch.elements.has(element))
          watch.callback([{ isIntersecting: near, target: element } as IntersectionObserverEntry], {} as IntersectionObserver);
    });
  const watched = () => [...watches].flatMap((watch) => [...watch.elements]);
  return { bring, watched };
}
