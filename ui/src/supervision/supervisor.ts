import { emit, invoke, listen } from "../lib/bridge";
import type { EngineStatus } from "../lib/engineStatus";
import { errorText } from "../lib/errors";
import { ask } from "../lib/plugins";
import { Store } from "../lib/store";
import type { AddLog, DownloadProgress, EngineMessage, GpuInfo } from "../lib/types";
import { enginePercentage, isOldGpu } from "./log";
import { INITIAL_PACING, nextPacing, pauseLeft, type PacingEvent, type StartPacing } from "./startPacing";

/** What the page shows: the back end's status, or "Checking" while the page has not decided yet. */
export type ShownStatus = EngineStatus | "Checking";

export function isEngineReady(status: ShownStatus): boolean {
  return status === "Running" || status === "Ready";
}

export function isErrorStatus(status: ShownStatus): status is { Error: string } {
  return typeof status === "object" && status !== null;
}

export const TAKE_OVER_DELAY_MS = 2000;
export const RESTART_PAUSE_MS = 2000;

export const TAKE_OVER_QUESTION =
  "既に起動中のComfyUIが検出されました。\n" +
  "このままだと進捗状況やエラー内容をアプリから確認できません。再起動して制御を有効にしますか？";
export const STALE_DATABASE_NOTICE = "データベースの不整合を検出しました。自動修復を試みます...";
export const AUTO_REPAIR_NOTICE =
  "エンジン起動エラーまたはクラッシュを検出しました。全自動修復セットアップをキックします...";

export function startPausedNotice(seconds: number): string {
  return `Engine start paused after repeated failures; next attempt in ${seconds} s.`;
}

export function oldGpuNotice(gpuName: string, mode: string): string {
  return `旧世代GPU (${gpuName}) を検出しました。PyTorchの互換性制約により、安全なCPUモード (${mode}) を自動適用しました。`;
}

export interface SupervisionState {
  engineStatus: ShownStatus;
  bootArgs: string;
  comfyuiPath: string;
  usableRootKnown: boolean;
  managedSetupRunning: boolean;
  restarting: boolean;
  gpuInfo: GpuInfo | null;
}

/** The rest of the page, as far as supervision drives it. */
export interface SupervisorHooks {
  addLog: AddLog;
  loadModels(): void;
  refreshCheckpoints(): void;
  loadHistory(): void;
  /** Marks a managed setup in progress, which locks the model downloads and deletions. */
  setManagedSetupMarker(active: boolean): void;
  onDownloadProgress(progress: DownloadProgress): void;
  onEngineMessage(message: EngineMessage): void;
  onEnginePercent(percent: number): void;
}

type SetupOutcome = "skipped" | "succeeded" | "failed";

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function storedText(key: string): string {
  return localStorage.getItem(key) ?? "";
}

/**
 * Starts, watches and repairs the engine for the page. The reactions to changes of the status,
 * the root and the managed-root answer run once per batch of changes, after the change, and in a
 * fixed order: managed check, take-over timer, launch sequence. Only the launch's first start and
 * the paced retries of a failed automatic start start the engine by themselves.
 */
export class EngineSupervisor {
  readonly store: Store<SupervisionState>;

  // Marks that redraw nothing and last until the page is reloaded.
  private startedByPage = false;
  private autoRepairDone = false;

  private startsOutstanding = 0;
  private pacing: StartPacing = INITIAL_PACING;
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  private setupCall: Promise<string> | undefined;
  private questionOpen = false;
  private takeOverTimer: ReturnType<typeof setTimeout> | undefined;
  private subscriptions: Promise<(() => void) | undefined>[] = [];
  private subscriptionGeneration = 0;
  private seen: SupervisionState;
  private flushQueued = false;
  private unwatch: (() => void) | undefined;
  private active = false;

  constructor(private readonly hooks: SupervisorHooks) {
    this.store = new Store<SupervisionState>({
      engineStatus: "Checking",
      bootArgs: storedText("bootArgs"),
      comfyuiPath: storedText("comfyui_path"),
      usableRootKnown: false,
      managedSetupRunning: false,
      restarting: false,
      gpuInfo: null,
    });
    this.seen = this.store.get();
  }

  private get state(): SupervisionState {
    return this.store.get();
  }

  /** When the page may start the engine by itself. */
  get startPacing(): StartPacing {
    return this.pacing;
  }

  private show(status: ShownStatus): void {
    this.store.set({ engineStatus: status });
  }

  /** Shows what the back end reported; a new Error's message goes to the log, so it says why. */
  private showReported(status: ShownStatus): void {
    const before = this.state.engineStatus;
    this.show(status);
    if (!isErrorStatus(status)) return;
    if (isErrorStatus(before) && before.Error === status.Error) return;
    this.hooks.addLog(String(status.Error), "error");
  }

  private startArgs(): { args: string | null } {
    return { args: this.state.bootArgs === "" ? null : this.state.bootArgs };
  }

  start(): void {
    if (this.active) return;
    this.active = true;
    this.seen = this.state;
    this.unwatch = this.store.subscribe(() => this.queueReactions());
    void this.checkManagedEngine();
    this.armTakeOverCheck();
    this.runLaunchSequence();
  }

  stop(): void {
    this.active = false;
    this.unwatch?.();
    this.unwatch = undefined;
    clearTimeout(this.takeOverTimer);
    this.takeOverTimer = undefined;
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    this.unsubscribeEvents();
  }

  private queueReactions(): void {
    if (this.flushQueued) return;
    this.flushQueued = true;
    void Promise.resolve().then(() => {
      this.flushQueued = false;
      if (!this.active) return;
      const before = this.seen;
      const now = this.state;
      this.seen = now;
      const statusChanged = !Object.is(before.engineStatus, now.engineStatus);
      const pathChanged = before.comfyuiPath !== now.comfyuiPath;
      if (statusChanged || pathChanged || before.usableRootKnown !== now.usableRootKnown) {
        void this.checkManagedEngine();
      }
      if (statusChanged) this.armTakeOverCheck();
      if (pathChanged) this.runLaunchSequence();
    });
  }

  // ---- launch ----

  runLaunchSequence(): void {
    const path = this.state.comfyuiPath;
    if (path !== "") {
      invoke("update_comfyui_path", { path }).catch((e) => console.error("Failed to update ComfyUI path:", e));
    }
    void this.readEngineStatus();
    this.hooks.loadModels();
    this.hooks.refreshCheckpoints();
    this.hooks.loadHistory();
    invoke<GpuInfo>("get_hardware_info").then(
      (gpu) => {
        this.store.set({ gpuInfo: gpu });
        this.hooks.addLog(`Detected GPU: ${gpu.gpu_name}`);
        this.applyOldGpuRule(gpu);
      },
      (e) => console.error("Failed to get hardware info:", e),
    );
    this.subscribeEvents();
  }

  /** Old GeForce cards cannot run the engine's PyTorch build on the GPU. */
  applyOldGpuRule(gpu: GpuInfo): void {
    if (!isOldGpu(gpu.gpu_name) || storedText("bootArgs").includes("--cpu")) return;
    const mode = "--cpu";
    this.setBootArgs(mode);
    this.hooks.addLog(oldGpuNotice(gpu.gpu_name, mode));
  }

  setBootArgs(text: string): void {
    localStorage.setItem("bootArgs", text);
    this.store.set({ bootArgs: text });
  }

  async checkManagedEngine(): Promise<void> {
    try {
      const usable = await invoke<boolean>("check_managed_comfyui");
      this.store.set({ usableRootKnown: usable });
      if (usable && this.state.comfyuiPath === "") {
        const root = await this.managedSetupCall();
        this.store.set({ comfyuiPath: root });
        localStorage.setItem("comfyui_path", root);
        await invoke("update_comfyui_path", { path: root });
      }
      if (usable && this.state.engineStatus === "Stopped" && !this.startedByPage) {
        await this.startEngine();
      }
    } catch (e) {
      console.error("Failed to check managed ComfyUI:", e);
    }
  }

  async readEngineStatus(): Promise<void> {
    let status: EngineStatus;
    try {
      status = await invoke<EngineStatus>("get_engine_status");
    } catch (e) {
      console.error("Status check failed", e);
      return;
    }
    this.showReported(status === "Ready" && !this.startedByPage ? "Checking" : status);
    if (status === "Running" || status === "Ready") this.pace({ type: "engine-up" });
    if (status !== "Stopped" || this.state.comfyuiPath === "" || this.startedByPage) return;
    if (this.pacing.phase !== "launch" || this.startBlocked()) return;
    try {
      await this.sendStart(this.startArgs());
    } catch (e) {
      this.automaticStartFailed("Auto-start failed:", e);
    }
  }

  // ---- take-over ----

  private armTakeOverCheck(): void {
    clearTimeout(this.takeOverTimer);
    this.takeOverTimer = setTimeout(() => {
      this.takeOverTimer = undefined;
      void this.takeOverCheck();
    }, TAKE_OVER_DELAY_MS);
  }

  async takeOverCheck(): Promise<void> {
    if (this.questionOpen) return;
    try {
      const status = await invoke<EngineStatus>("get_engine_status");
      if (status !== "Ready" || this.startedByPage || this.questionOpen) return;
      this.questionOpen = true;
      let restart: boolean;
      try {
        this.show("Checking");
        restart = await ask(TAKE_OVER_QUESTION, { title: "Ombrevia", kind: "warning" });
      } finally {
        this.questionOpen = false;
      }
      if (restart) {
        void this.restartEngine();
      } else {
        this.startedByPage = true;
        this.show("Running");
      }
    } catch (e) {
      console.error("Status check failed", e);
    }
  }

  // ---- starts ----

  /** At most one page-requested start is outstanding; a restart has its own guard. */
  private startBlocked(): boolean {
    return this.state.restarting || this.startsOutstanding > 0;
  }

  /** A user's start waits out a pending retry pause instead of cutting it short. */
  private pausedForUser(): boolean {
    const left = pauseLeft(this.pacing, Date.now());
    if (left === 0) return false;
    this.hooks.addLog(startPausedNotice(Math.ceil(left / 1000)));
    return true;
  }

  private pace(event: PacingEvent): void {
    this.pacing = nextPacing(this.pacing, event);
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    if (this.pacing.phase !== "paused" || !this.active) return;
    this.retryTimer = setTimeout(() => {
      this.retryTimer = undefined;
      this.pace({ type: "pause-over" });
      void this.retryStart();
    }, pauseLeft(this.pacing, Date.now()));
  }

  private async sendStart(args?: { args: string | null }): Promise<void> {
    this.pace({ type: "start-requested" });
    this.startsOutstanding += 1;
    try {
      await invoke("start_comfyui", args);
    } finally {
      this.startsOutstanding -= 1;
    }
  }

  /** A start the page made by itself failed: say so once and pace the next attempt. */
  private automaticStartFailed(consoleText: string, e: unknown): void {
    console.error(consoleText, e);
    this.hooks.addLog(`Start failed: ${errorText(e)}`, "error");
    this.show("Stopped");
    this.pace({ type: "automatic-start-failed", now: Date.now() });
  }

  /**
   * The managed check's start. Only the launch's first start is made this way: the status changes
   * that re-run the check (a stop announced by the back end, a failed start) are no reason to start.
   */
  async startEngine(): Promise<void> {
    if (this.pacing.phase !== "launch") return;
    await this.sendAutomaticStart();
  }

  /** The retry after a pause: only while the engine is still down and something can be started. */
  private async retryStart(): Promise<void> {
    const { engineStatus, managedSetupRunning, comfyuiPath, usableRootKnown } = this.state;
    const down = engineStatus === "Stopped" || isErrorStatus(engineStatus);
    if (!this.active || !down || managedSetupRunning || (comfyuiPath === "" && !usableRootKnown)) return;
    await this.sendAutomaticStart();
  }

  private async sendAutomaticStart(): Promise<void> {
    const status = this.state.engineStatus;
    if (status === "Starting" || status === "Running" || this.startBlocked()) return;
    this.show("Starting");
    this.hooks.addLog("Starting AI engine...");
    try {
      await this.sendStart(this.startArgs());
      this.startedByPage = true;
    } catch (e) {
      this.automaticStartFailed("Start failed:", e);
    }
  }

  /** The onboarding's launch: no start arguments, and the back end's events tell the rest. */
  async launchFromOnboarding(): Promise<void> {
    if (this.startBlocked() || this.pausedForUser()) return;
    try {
      await this.sendStart();
    } catch (e) {
      console.error("Failed to launch the engine:", e);
      this.hooks.addLog(`Start failed: ${errorText(e)}`, "error");
    }
  }

  restartEngine = async (): Promise<void> => {
    if (this.state.restarting || this.pausedForUser()) return;
    this.pace({ type: "start-requested" });
    this.store.set({ restarting: true, engineStatus: "Starting" });
    this.hooks.addLog("Force restarting engine...");
    try {
      await invoke("stop_comfyui");
      await delay(RESTART_PAUSE_MS);
      await this.sendStart(this.startArgs());
      this.startedByPage = true;
      this.hooks.addLog("Restart command sent.");
    } catch (e) {
      console.error("Restart failed:", e);
      this.hooks.addLog(`Restart failed: ${errorText(e)}`);
      this.store.set({ restarting: false, engineStatus: "Stopped" });
    }
  };

  // ---- repairs ----

  async repairDatabase(): Promise<void> {
    this.hooks.addLog(STALE_DATABASE_NOTICE);
    try {
      await invoke("reset_comfyui_db");
    } catch (e) {
      console.error("Failed to reset the engine database:", e);
      return;
    }
    void this.restartEngine();
  }

  runManagedSetup = async (force = false): Promise<SetupOutcome> => {
    if (this.state.managedSetupRunning) return "skipped";
    if (!force && this.state.engineStatus === "Starting") return "skipped";
    this.store.set({ managedSetupRunning: true });
    this.hooks.setManagedSetupMarker(true);
    this.hooks.addLog("Starting automated ComfyUI setup...");
    try {
      const root = await this.managedSetupCall();
      this.hooks.addLog("Managed ComfyUI setup successful!");
      this.store.set({ comfyuiPath: root, usableRootKnown: true });
      localStorage.setItem("comfyui_path", root);
      this.hooks.setManagedSetupMarker(false);
      void this.restartEngine();
      return "succeeded";
    } catch (e) {
      console.error("Managed setup failed:", e);
      alert(`Setup failed: ${errorText(e)}`);
      this.hooks.setManagedSetupMarker(false);
      return "failed";
    } finally {
      this.store.set({ managedSetupRunning: false });
    }
  };

  /** One setup call at a time: whoever asks while it runs shares its answer. */
  private managedSetupCall(): Promise<string> {
    this.setupCall ??= invoke<string>("setup_managed_comfyui").then(
      (root) => {
        this.setupCall = undefined;
        return root;
      },
      (e: unknown) => {
        this.setupCall = undefined;
        this.hooks.addLog(`Setup failed: ${errorText(e)}`, "error");
        throw e;
      },
    );
    return this.setupCall;
  }

  // ---- events ----

  private subscribeEvents(): void {
    this.unsubscribeEvents();
    const generation = ++this.subscriptionGeneration;
    // A handler of an older subscription may still fire until its removal has gone through.
    const on = <T>(event: string, handler: (payload: T) => void) =>
      listen<T>(event, (e) => {
        if (generation === this.subscriptionGeneration && this.active) handler(e.payload);
      }).catch((e: unknown) => {
        console.error(`Failed to listen to ${event}:`, e);
        return undefined;
      });
    this.subscriptions = [
      on<EngineStatus>("engine-status-changed", (status) => this.onStatusChanged(status)),
      on<string>("engine-stdout", (line) => this.onEngineLine(line)),
      on<string>("engine-stderr", (line) => this.onEngineLine(line)),
      on<DownloadProgress>("download-progress", (progress) => this.hooks.onDownloadProgress(progress)),
      on<EngineMessage>("comfyui-ws-message", (message) => this.hooks.onEngineMessage(message)),
    ];
  }

  private unsubscribeEvents(): void {
    this.subscriptionGeneration += 1;
    for (const subscription of this.subscriptions) void subscription.then((remove) => remove?.());
    this.subscriptions = [];
  }

  onStatusChanged(status: EngineStatus): void {
    this.showReported(status);
    if (status === "Running" || status === "Ready") {
      this.pace({ type: "engine-up" });
      this.hooks.loadModels();
      this.store.set({ restarting: false });
      return;
    }
    if (!isErrorStatus(status)) return;
    this.store.set({ restarting: false });
    if (this.state.usableRootKnown || this.autoRepairDone) return;
    this.autoRepairDone = true;
    this.hooks.addLog(AUTO_REPAIR_NOTICE);
    this.store.set({ usableRootKnown: false, comfyuiPath: "" });
    void this.runManagedSetup(true).then((outcome) => {
      if (outcome === "failed") this.autoRepairDone = false;
    });
  }

  onEngineLine(line: string): void {
    const text = String(line);
    this.hooks.addLog(text, "engine");
    const percent = enginePercentage(text);
    if (percent === null) return;
    emit("engine-progress", percent).catch(() => {});
    this.hooks.onEnginePercent(percent);
  }
}
