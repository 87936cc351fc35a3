import { beforeEach, describe, expect, it, vi } from "vitest";
import { enginePercentage, isOldGpu, logPrefix, PageLog } from "../../ui/src/supervision/log";
import type { LogLevel } from "../../ui/src/lib/types";

describe("logPrefix", () => {
  it.each<[string, LogLevel, string]>([
    ["anything", "info", ""],
    ["Traceback (most recent call last)", "info", ""],
    ["plain failure", "error", "Engine Error: "],
    ["all good", "error", "Engine Error: "],
    ["Starting server", "engine", "Engine: "],
    ["RuntimeError: CUDA out of memory", "engine", "Engine Error: "],
    ["An EXCEPTION occurred", "engine", "Engine Error: "],
    ["TRACEBACK follows", "engine", "Engine Error: "],
    ["download failed", "engine", "Engine Error: "],
    // An exclusion wins over an error word.
    ["failed, then Requested to load SDXL", "engine", "Engine: "],
    ["error while loaded completely", "engine", "Engine: "],
    ["got prompt (error handler ready)", "engine", "Engine: "],
    ["Device: cuda:0 error-free", "engine", "Engine: "],
    ["Starting server after error", "engine", "Engine: "],
  ])("%j at %s -> %j", (text, level, prefix) => {
    expect(logPrefix(text, level)).toBe(prefix);
  });
});

describe("enginePercentage", () => {
  it.each<[string, number | null]>([
    [" 45%|████      | 9/20", 45],
    ["100%|██████████| 20/20", 100],
    ["0% done", 0],
    ["150% is no percentage", null],
    ["step 3 of 20 at 15%, then 30%", 15],
    ["50 % with a blank", null],
    ["no number", null],
  ])("%j -> %s", (line, value) => {
    expect(enginePercentage(line)).toBe(value);
  });
});

describe("isOldGpu", () => {
  it.each<[string, boolean]>([
    ["NVIDIA GeForce GTX 1060 6GB", true],
    ["NVIDIA GeForce GTX 980", true],
    ["NVIDIA GeForce RTX 3060", false],
    ["nvidia geforce gtx 1060", false],
    ["Other/CPU", false],
  ])("%s -> %s", (name, old) => {
    expect(isOldGpu(name)).toBe(old);
  });
});

describe("PageLog", () => {
  beforeEach(() => {
    delete window.__app_logs;
    vi.spyOn(console, "log").mockImplementation(() => {});
  });

  it("writes time, prefix and text, newest first, and mirrors the line on the console", () => {
    const log = new PageLog();
    log.addLog("first");
    log.addLog("Traceback: boom", "engine");
    const [newest, oldest] = log.store.get().lines.map((line) => line.text);
    expect(newest).toMatch(/^\[.+\] Engine Error: Traceback: boom$/);
    expect(oldest).toMatch(/^\[.+\] first$/);
    expect(console.log).toHaveBeenLastCalledWith("[App Log] Engine Error: Traceback: boom");
    expect(window.__app_logs).toEqual([oldest, newest]);
  });

  it("keeps an engine line's colour codes out of the console, the window-level array and the developer console", () => {
    const log = new PageLog();
    log.addLog("[AnimateDiffEvo] - \x1b[0;31mERROR\x1b[0m - no motion module", "engine");
    const [line] = log.store.get().lines.map((l) => l.text);
    expect(line).toMatch(/^\[.+\] Engine Error: \[AnimateDiffEvo\] - ERROR - no motion module$/);
    expect(window.__app_logs).toEqual([line]);
    expect(console.log).toHaveBeenLastCalledWith("[App Log] Engine Error: [AnimateDiffEvo] - ERROR - no motion module");
  });

  it("keeps 500 lines while the window-level array keeps all, also after clearing", () => {
    const log = new PageLog();
    for (let n = 1; n <= 501; n++) log.addLog(`line ${n}`);
    const lines = log.store.get().lines.map((line) => line.text);
    expect(lines).toHaveLength(500);
    expect(lines[0]).toMatch(/line 501$/);
    expect(lines[499]).toMatch(/line 2$/);
    log.clear();
    expect(log.store.get().lines).toEqual([]);
    expect(window.__app_logs).toHaveLength(501);
  });

  it("reports the stale database phrase after logging the line", () => {
    const log = new PageLog();
    const seen: string[][] = [];
    log.onStaleDatabase = () => seen.push(log.store.get().lines.map((line) => line.text));
    log.addLog("sqlite3.OperationalError: table alembic_version already exists", "engine");
    log.addLog("table alembic_version", "engine");
    expect(seen).toHaveLength(1);
    expect(seen[0][0]).toMatch(/Engine Error: sqlite3.OperationalError/);
  });
});
