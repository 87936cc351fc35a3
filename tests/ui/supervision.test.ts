import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EngineStatus } from "../../ui/src/lib/engineStatus";
import { createPage, type Page } from "../../ui/src/page";
import { oldGpuNotice, startPausedNotice, TAKE_OVER_QUESTION } from "../../ui/src/supervision/supervisor";
import { deferred, fakeBridge, plugins, resetPlugins, type FakeBridge } from "./fakeBridge";

vi.mock("../../ui/src/lib/plugins", async () => (await import("./fakeBridge")).plugins);

let fake: FakeBridge;

const flush = () => vi.advanceTimersByTimeAsync(0);

interface Backend {
  status?: EngineStatus;
  managed?: boolean;
  root?: string;
  gpu?: string;
}

/** Answers every launch-time command; a test overrides what it looks at. */
function backend({ status = "Stopped", managed = false, root = "/managed/root", gpu = "NVIDIA GeForce RTX 4090" }: Backend = {}) {
  fake.answer("get_engine_status", () => status);
  fake.answer("check_managed_comfyui", () => managed);
  fake.answer("setup_managed_comfyui", () => root);
  fake.answer("update_comfyui_path", () => null);
  fake.answer("get_available_models", () => []);
  fake.answer("refresh_comfyui", () => null);
  fake.answer("get_history", () => []);
  fake.answer("get_hardware_info", () => ({ gpu_name: gpu, recommended_asset: "x.7z" }));
  // Like the back end, report "Starting" at once and answer once the engine is spawned.
  fake.answer("start_comfyui", () => {
    fake.fire("engine-status-changed", "Starting");
    return new Promise((resolve) => setTimeout(() => resolve(null), 500));
  });
  fake.answer("stop_comfyui", () => null);
  fake.answer("reset_comfyui_db", () => null);
}

let page: Page;
const status = () => page.supervisor.store.get().engineStatus;
const logTexts = () => page.log.store.get().lines.map((line) => line.text.replace(/^\[[^\]]*\] /, ""));

function launch() {
  page = createPage();
  page.start();
  return flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  fake = fakeBridge();
  resetPlugins();
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(window, "alert").mockImplementation(() => {});
});

afterEach(() => {
  page?.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("launch", () => {
  it("hands over the stored root, then sends exactly one start, with null arguments", async () => {
    localStorage.setItem("comfyui_path", "C:/engine");
    backend({ managed: true });
    await launch();
    await vi.advanceTimersByTimeAsync(5000);

    expect(fake.commands().slice(0, 8)).toEqual([
      "check_managed_comfyui",
      "update_comfyui_path",
      "get_engine_status",
      "get_available_models",
      "refresh_comfyui",
      "get_history",
      "get_hardware_info",
      "start_comfyui",
    ]);
    expect(fake.callsOf("update_comfyui_path")[0].args).toEqual({ path: "C:/engine" });
    expect(fake.callsOf("start_comfyui")).toEqual([{ cmd: "start_comfyui", args: { args: null } }]);
    expect(fake.listeners("engine-status-changed")).toBe(1);
  });

  it("with no root and no managed install starts nothing and shows Stopped", async () => {
    backend({ managed: false });
    expect((page = createPage()).supervisor.store.get().engineStatus).toBe("Checking");
    page.start();
    await flush();
    await vi.advanceTimersByTimeAsync(5000);
    expect(status()).toBe("Stopped");
    expect(fake.callsOf("start_comfyui")).toEqual([]);
    expect(fake.callsOf("setup_managed_comfyui")).toEqual([]);
  });

  it("adopts the managed root when none is stored, then starts it with the stored arguments", async () => {
    localStorage.setItem("bootArgs", "--lowvram");
    backend({ managed: true, root: "/data/managed_comfyui" });
    await launch();
    await vi.advanceTimersByTimeAsync(100);
    expect(localStorage.getItem("comfyui_path")).toBe("/data/managed_comfyui");
    expect(fake.callsOf("update_comfyui_path").map((call) => call.args)).toContainEqual({ path: "/data/managed_comfyui" });
    expect(fake.callsOf("start_comfyui")).toEqual([{ cmd: "start_comfyui", args: { args: "--lowvram" } }]);
  });

  it("renews the five subscriptions when the root changes", async () => {
    backend();
    await launch();
    page.supervisor.store.set({ comfyuiPath: "/other" });
    await flush();
    for (const event of ["engine-status-changed", "engine-stdout", "engine-stderr", "download-progress", "comfyui-ws-message"] as const) {
      expect(fake.listeners(event)).toBe(1);
    }
  });

  it.each([
    ["NVIDIA GeForce GTX 1060 6GB", "--lowvram", "--cpu", true],
    ["NVIDIA GeForce GTX 970", "", "--cpu", true],
    ["NVIDIA GeForce GTX 1060 6GB", "--cpu --lowvram", "--cpu --lowvram", false],
    ["NVIDIA GeForce RTX 3060", "--lowvram", "--lowvram", false],
  ])("GPU %s with arguments %j ends with %j", async (gpu, stored, expected, noticed) => {
    localStorage.setItem("bootArgs", stored);
    backend({ gpu });
    await launch();
    expect(page.supervisor.store.get().bootArgs).toBe(expected);
    expect(localStorage.getItem("bootArgs")).toBe(expected);
    expect(logTexts().includes(oldGpuNotice(gpu, "--cpu"))).toBe(noticed);
    expect(logTexts()).toContain(`Detected GPU: ${gpu}`);
  });
});

describe("take-over of an engine the page did not start", () => {
  it("asks 2 s after start; No keeps it as Running and asks no more", async () => {
    backend({ status: "Ready" });
    await launch();
    expect(status()).toBe("Checking");
    await vi.advanceTimersByTimeAsync(1999);
    expect(plugins.ask).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(plugins.ask).toHaveBeenCalledTimes(1);
    expect(plugins.ask.mock.calls[0][0]).toBe(TAKE_OVER_QUESTION);
    expect(status()).toBe("Running");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(plugins.ask).toHaveBeenCalledTimes(1);
    expect(fake.callsOf("stop_comfyui")).toEqual([]);
  });

  it("Yes restarts: stop, 2 s, start", async () => {
    backend({ status: "Ready" });
    plugins.ask.mockImplementation(async () => true);
    await launch();
    await vi.advanceTimersByTimeAsync(2000);
    expect(status()).toBe("Starting");
    expect(fake.callsOf("stop_comfyui")).toHaveLength(1);
    expect(fake.callsOf("start_comfyui")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(2000);
    expect(fake.callsOf("start_comfyui")).toEqual([{ cmd: "start_comfyui", args: { args: null } }]);
    await vi.advanceTimersByTimeAsync(500);
    expect(logTexts()).toContain("Restart command sent.");
  });

  it("puts no second question while one is open", async () => {
    backend({ status: "Ready" });
    const answer = deferred<boolean>();
    plugins.ask.mockImplementation(() => answer.promise);
    await launch();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(plugins.ask).toHaveBeenCalledTimes(1);
    answer.resolve(false);
    await flush();
    expect(status()).toBe("Running");
  });

  it("a question that cannot be put goes back to the reported status and is not put again", async () => {
    backend({ status: "Ready" });
    plugins.ask.mockImplementation(async () => {
      throw "plugin:dialog|message not allowed by ACL";
    });
    await launch();
    expect(status()).toBe("Checking");
    await vi.advanceTimersByTimeAsync(2000);
    expect(plugins.ask).toHaveBeenCalledTimes(1);
    expect(status()).toBe("Ready");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(plugins.ask).toHaveBeenCalledTimes(1);
    expect(status()).toBe("Ready");
    expect(fake.callsOf("stop_comfyui")).toEqual([]);
  });
});

describe("starts requested by the page", () => {
  it("sends one start while an earlier one has not answered", async () => {
    backend();
    const start = deferred<null>();
    fake.answer("start_comfyui", () => start.promise);
    await launch();
    void page.supervisor.launchFromOnboarding();
    void page.supervisor.launchFromOnboarding();
    await flush();
    expect(fake.callsOf("start_comfyui")).toEqual([{ cmd: "start_comfyui", args: {} }]);
    start.resolve(null);
    await flush();
    void page.supervisor.launchFromOnboarding();
    await flush();
    expect(fake.callsOf("start_comfyui")).toHaveLength(2);
  });

  it("a restart while one runs does nothing; a failed restart shows Stopped", async () => {
    backend();
    fake.answer("stop_comfyui", () => {
      throw "stop_comfyui is not available yet";
    });
    await launch();
    void page.supervisor.restartEngine();
    void page.supervisor.restartEngine();
    await flush();
    expect(fake.callsOf("stop_comfyui")).toHaveLength(1);
    expect(status()).toBe("Stopped");
    expect(page.supervisor.store.get().restarting).toBe(false);
    expect(logTexts()).toContain("Restart failed: stop_comfyui is not available yet");
  });

  it("keeps the restart flag until Running, Ready or an Error arrives", async () => {
    backend({ managed: true, root: "/r" });
    localStorage.setItem("comfyui_path", "/r");
    await launch();
    void page.supervisor.restartEngine();
    await vi.advanceTimersByTimeAsync(3000);
    expect(page.supervisor.store.get().restarting).toBe(true);
    fake.fire("engine-status-changed", "Running");
    expect(page.supervisor.store.get().restarting).toBe(false);
    expect(status()).toBe("Running");
  });
});

/**
 * Starts that fail the way the back end's do: its stop routine announces "Stopped" first, and a
 * failed spawn leaves the status at "Starting". Answers the times at which the starts came.
 */
function failingStarts(error = "spawn failed", announced = ["Stopped", "Starting"]) {
  const startedAt: number[] = [];
  fake.answer("start_comfyui", () => {
    startedAt.push(Date.now());
    for (const status of announced) fake.fire("engine-status-changed", status);
    throw error;
  });
  return startedAt;
}

const gaps = (times: number[]) => times.slice(1).map((time, i) => time - times[i]);
const count = (text: string) => logTexts().filter((line) => line === text).length;

describe("retries of a start that keeps failing", () => {
  it("waits 2, 4, 8 ... 60 s between starts and logs each failure once, as an error", async () => {
    localStorage.setItem("comfyui_path", "C:/engine");
    backend({ managed: true });
    const startedAt = failingStarts();
    await launch();
    await vi.advanceTimersByTimeAsync(100);
    expect(startedAt).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000 + 4000 + 8000 + 16_000 + 32_000 + 60_000 + 60_000);
    expect(gaps(startedAt)).toEqual([2000, 4000, 8000, 16_000, 32_000, 60_000, 60_000]);
    expect(count("Engine Error: Start failed: spawn failed")).toBe(startedAt.length);
    expect(status()).toBe("Stopped");
  });

  it("stops retrying once the engine reports Running, and forgets the streak", async () => {
    localStorage.setItem("comfyui_path", "C:/engine");
    backend({ managed: true });
    const startedAt = failingStarts();
    await launch();
    await vi.advanceTimersByTimeAsync(2000 + 4000 + 1000);
    expect(startedAt).toHaveLength(3);
    expect(page.supervisor.startPacing).toMatchObject({ phase: "paused", failures: 3 });
    fake.fire("engine-status-changed", "Running");
    await vi.advanceTimersByTimeAsync(120_000);
    expect(startedAt).toHaveLength(3);
    expect(page.supervisor.startPacing).toEqual({ phase: "idle", failures: 0 });
  });

  it("retries the failed start of the status read at launch too", async () => {
    localStorage.setItem("comfyui_path", "C:/engine");
    backend({ managed: false });
    const startedAt = failingStarts("ComfyUI path not set", ["Stopped"]);
    await launch();
    await vi.advanceTimersByTimeAsync(2000 + 4000 + 100);
    expect(gaps(startedAt)).toEqual([2000, 4000]);
    expect(console.error).toHaveBeenCalledWith("Auto-start failed:", "ComfyUI path not set");
  });

  it("makes the onboarding's launch and the header's restart wait for a pending pause", async () => {
    localStorage.setItem("comfyui_path", "C:/engine");
    backend({ managed: true });
    const startedAt = failingStarts();
    await launch();
    await vi.advanceTimersByTimeAsync(500);
    await page.supervisor.launchFromOnboarding();
    await page.supervisor.restartEngine();
    expect(startedAt).toHaveLength(1);
    expect(fake.callsOf("stop_comfyui")).toEqual([]);
    expect(count(startPausedNotice(2))).toBe(2);
    await vi.advanceTimersByTimeAsync(1500);
    expect(startedAt).toHaveLength(2);
  });

  it("does not retry a failed onboarding launch, and logs its failure as an error", async () => {
    backend();
    const startedAt = failingStarts("ComfyUI path not set", ["Stopped"]);
    await launch();
    await page.supervisor.launchFromOnboarding();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(startedAt).toHaveLength(1);
    expect(count("Engine Error: Start failed: ComfyUI path not set")).toBe(1);
  });
});

describe("an announced Stopped is not answered with a start", () => {
  it("while the page's start is outstanding, nor after it answered", async () => {
    localStorage.setItem("comfyui_path", "C:/engine");
    backend({ managed: true });
    const start = deferred<null>();
    fake.answer("start_comfyui", () => {
      fake.fire("engine-status-changed", "Stopped");
      fake.fire("engine-status-changed", "Starting");
      return start.promise;
    });
    await launch();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.callsOf("start_comfyui")).toHaveLength(1);
    start.resolve(null);
    await flush();
    // Someone else's stop_comfyui.
    fake.fire("engine-status-changed", "Stopped");
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fake.callsOf("start_comfyui")).toHaveLength(1);
  });

  it("during a restart, nor after the restart's own stop", async () => {
    localStorage.setItem("comfyui_path", "C:/engine");
    backend({ status: "Running", managed: true });
    fake.answer("stop_comfyui", () => {
      fake.fire("engine-status-changed", "Stopped");
      return null;
    });
    fake.answer("start_comfyui", () => {
      fake.fire("engine-status-changed", "Stopped");
      fake.fire("engine-status-changed", "Starting");
      return null;
    });
    await launch();
    void page.supervisor.restartEngine();
    await vi.advanceTimersByTimeAsync(1000);
    // The restart's own stop is part of it: the page keeps showing Starting.
    expect(status()).toBe("Starting");
    expect(fake.callsOf("start_comfyui")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf("start_comfyui")).toHaveLength(1);
    fake.fire("engine-status-changed", "Running");
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fake.callsOf("start_comfyui")).toHaveLength(1);
  });

  it("after a restart whose start failed", async () => {
    localStorage.setItem("comfyui_path", "C:/engine");
    backend({ status: "Running", managed: true });
    fake.answer("stop_comfyui", () => {
      fake.fire("engine-status-changed", "Stopped");
      return null;
    });
    const startedAt = failingStarts();
    await launch();
    void page.supervisor.restartEngine();
    await vi.advanceTimersByTimeAsync(2100);
    expect(startedAt).toHaveLength(1);
    expect(logTexts()).toContain("Restart failed: spawn failed");
    expect(status()).toBe("Stopped");
    await vi.advanceTimersByTimeAsync(120_000);
    expect(startedAt).toHaveLength(1);
  });

  it("by a managed check whose answer comes after the start's failure", async () => {
    localStorage.setItem("comfyui_path", "C:/engine");
    backend({ managed: true });
    const checks: ReturnType<typeof deferred<boolean>>[] = [];
    fake.answer("check_managed_comfyui", () => {
      const answer = deferred<boolean>();
      checks.push(answer);
      return answer.promise;
    });
    const startedAt = failingStarts();
    await launch();
    expect(startedAt).toHaveLength(1);
    // The checks that the announced Stopped and the failure set off answer only now.
    for (const check of checks) check.resolve(true);
    await vi.advanceTimersByTimeAsync(1999);
    for (const check of checks) check.resolve(true);
    await flush();
    expect(startedAt).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(startedAt).toHaveLength(2);
  });
});

describe("engine errors", () => {
  it("shows an Error and logs its message once, as an error", async () => {
    backend({ managed: true, root: "/r" });
    localStorage.setItem("comfyui_path", "/r");
    await launch();
    const message = "ComfyUI exited with status 1 during start-up: RuntimeError: no CUDA GPUs";
    fake.fire("engine-status-changed", "Starting");
    fake.fire("engine-status-changed", { Error: message });
    fake.fire("engine-status-changed", { Error: message });
    await vi.advanceTimersByTimeAsync(5000);
    expect(status()).toEqual({ Error: message });
    expect(count(`Engine Error: ${message}`)).toBe(1);
  });

  it("logs an Error read at launch", async () => {
    backend({ status: { Error: "ComfyUI failed to start within 60 seconds" }, managed: true });
    await launch();
    expect(count("Engine Error: ComfyUI failed to start within 60 seconds")).toBe(1);
  });
});

describe("the managed setup", () => {
  it("is sent once for overlapping managed checks", async () => {
    backend({ managed: true, root: "/data/managed_comfyui" });
    const setup = deferred<string>();
    fake.answer("setup_managed_comfyui", () => setup.promise);
    await launch();
    void page.supervisor.checkManagedEngine();
    await vi.advanceTimersByTimeAsync(3000);
    expect(fake.callsOf("check_managed_comfyui").length).toBeGreaterThan(1);
    expect(fake.callsOf("setup_managed_comfyui")).toHaveLength(1);
    setup.resolve("/data/managed_comfyui");
    await vi.advanceTimersByTimeAsync(100);
    expect(page.supervisor.store.get().comfyuiPath).toBe("/data/managed_comfyui");
    expect(fake.callsOf("start_comfyui")).toHaveLength(1);
  });

  it("is sent once for a managed check and the onboarding's setup", async () => {
    backend({ managed: true, root: "/data/managed_comfyui" });
    const setup = deferred<string>();
    fake.answer("setup_managed_comfyui", () => setup.promise);
    await launch();
    const onboarding = page.supervisor.runManagedSetup();
    await flush();
    expect(fake.callsOf("setup_managed_comfyui")).toHaveLength(1);
    setup.resolve("/data/managed_comfyui");
    expect(await onboarding).toBe("succeeded");
    expect(logTexts()).toContain("Managed ComfyUI setup successful!");
    await vi.advanceTimersByTimeAsync(3000);
    expect(fake.callsOf("setup_managed_comfyui")).toHaveLength(1);
    expect(fake.callsOf("stop_comfyui")).toHaveLength(1);
    expect(fake.callsOf("start_comfyui")).toHaveLength(1);
  });

  it("that fails leaves an error line in the log beside the alert", async () => {
    backend();
    fake.answer("setup_managed_comfyui", () => {
      throw "Download failed: no network";
    });
    await launch();
    expect(await page.supervisor.runManagedSetup()).toBe("failed");
    expect(window.alert).toHaveBeenCalledWith("Setup failed: Download failed: no network");
    expect(count("Engine Error: Setup failed: Download failed: no network")).toBe(1);
  });
});

describe("repairs", () => {
  it("resets the database and restarts on the stale-table line", async () => {
    backend();
    await launch();
    fake.fire("engine-stderr", "sqlite3.OperationalError: table alembic_version already exists");
    await flush();
    expect(logTexts().slice(0, 3)).toEqual([
      "Force restarting engine...",
      "データベースの不整合を検出しました。自動修復を試みます...",
      "Engine Error: sqlite3.OperationalError: table alembic_version already exists",
    ]);
    expect(fake.callsOf("reset_comfyui_db")).toHaveLength(1);
    expect(fake.callsOf("stop_comfyui")).toHaveLength(1);
  });

  it("sets up the managed engine once per page load on an Error with no usable root", async () => {
    localStorage.setItem("comfyui_path", "/broken");
    backend({ managed: false, root: "/managed" });
    const setup = deferred<string>();
    fake.answer("setup_managed_comfyui", () => setup.promise);
    await launch();
    fake.fire("engine-status-changed", "Starting");
    fake.fire("engine-status-changed", { Error: "ComfyUI failed to start within 60 seconds" });
    await flush();
    const notice = logTexts().indexOf("エンジン起動エラーまたはクラッシュを検出しました。全自動修復セットアップをキックします...");
    expect(notice).toBeGreaterThan(logTexts().indexOf("Starting automated ComfyUI setup..."));
    expect(page.supervisor.store.get().comfyuiPath).toBe("");
    expect(localStorage.getItem("comfyui_path")).toBe("/broken");
    expect(page.models.store.get().downloadProgress).toEqual({ [-1]: 0 });

    fake.fire("engine-status-changed", { Error: "again" });
    await flush();
    expect(fake.callsOf("setup_managed_comfyui")).toHaveLength(1);

    setup.resolve("/managed");
    await flush();
    expect(localStorage.getItem("comfyui_path")).toBe("/managed");
    expect(page.models.store.get().downloadProgress).toEqual({});
    expect(fake.callsOf("stop_comfyui")).toHaveLength(1);
  });

  it("repairs again after a failed repair setup", async () => {
    backend({ managed: false });
    fake.answer("setup_managed_comfyui", () => {
      throw "Download failed: no network";
    });
    await launch();
    fake.fire("engine-status-changed", { Error: "crash" });
    await flush();
    expect(window.alert).toHaveBeenCalledWith("Setup failed: Download failed: no network");
    expect(page.supervisor.store.get().managedSetupRunning).toBe(false);
    fake.fire("engine-status-changed", { Error: "crash again" });
    await flush();
    expect(fake.callsOf("setup_managed_comfyui")).toHaveLength(2);
  });

  it("the onboarding's setup does nothing while Starting", async () => {
    backend();
    await launch();
    fake.fire("engine-status-changed", "Starting");
    await page.supervisor.runManagedSetup();
    expect(fake.callsOf("setup_managed_comfyui")).toEqual([]);
  });
});

describe("engine lines", () => {
  it.each([
    ["KSampler:  45%|████▌     | 9/20", [45], "KSampler:  45%|████▌     | 9/20"],
    ["odd 150% line", [], "odd 150% line"],
    ["no percentage", [], "no percentage"],
    // The console shows what a terminal would; the line itself is read as it came.
    ["\x1b[32m 60%\x1b[0m|██████    | 12/20\x1b[K", [60], " 60%|██████    | 12/20"],
    ["\x1b]0;ComfyUI\x07\x1b[1;31mno percentage\x1b[0m", [], "no percentage"],
  ])("%j emits engine-progress %j", async (line, values, shown) => {
    backend();
    await launch();
    fake.fire("engine-stdout", line);
    await flush();
    expect(fake.emitted).toEqual(values.map((payload) => ({ event: "engine-progress", payload })));
    expect(logTexts()[0]).toBe(`Engine: ${shown}`);
  });
});
