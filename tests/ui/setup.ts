import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { probeImages } from "./imageProbe";
import { recordObjectUrls } from "./shownSource";

// findBy and waitFor give up after 1 s by default, which a loaded machine can exceed while the
// awaited state is still coming.
configure({ asyncUtilTimeout: 15_000 });

recordObjectUrls();
probeImages();

afterEach(() => {
  cleanup();
  delete window.ombrevia;
});
