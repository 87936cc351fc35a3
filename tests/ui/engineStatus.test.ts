import { describe, expect, it } from "vitest";
import { statusText, type EngineStatus } from "../../ui/src/lib/engineStatus";

describe("statusText", () => {
  it.each<[EngineStatus, string]>([
    ["Stopped", "Stopped"],
    ["Starting", "Starting"],
    ["Running", "Running"],
    ["Ready", "Ready"],
    [{ Error: "port 8188 in use" }, "Error: port 8188 in use"],
    [{ Error: "" }, "Error: "],
  ])("%j -> %s", (status, text) => {
    expect(statusText(status)).toBe(text);
  });
});
