/*
 * Carries out the engine supervision's decisions (supervisionMachine.ts) against the back end,
 * the timers and the page, and owns the page's one subscription to the engine's events.
 */
import { emit, invokeCall } from "../lib/bridge";
import { ask } from "../lib/plugins";
import { eventQueue, performPageEffect } from "../lib/steps";
import { Store } from "../lib/store";
import type { AddLog, DownloadProgress, EngineMessage, GpuInfo } from "../lib/types";
import { EngineFeed, type EngineEvents } from "./engineFeed";
import { enginePercentage } from "./log";
import type { ShownStatus } from "./shownStatus";
import type { StartPacing } from "./startPacing";
import { supervise } from "./supervisionMachine";
import {
  INITIAL_INTERNALS,
  isRestarting,
  isSetupRunning,
  type Internals,
  type SetupOutcome,
  type Supervision,
  type SupervisionAction,
  type SupervisionEvent,
  type TimerName,
  type Watched,
} from "./supervisionTypes";

export { engineDownReason, isEngineReady, isErrorStatus, type ShownStatus } from "./shownStatus";
export { oldGpuNotice, startPausedNotice, TAKE_OVER_QUESTION } from "./supervisionTexts";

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

function storedText(key: string): string {
  return localStorage.getItem(key) ?? "";
}

function watched(state: SupervisionState): Watched {
  return { engineStatus: state.engineStatus, comfyuiPath: state.comfyuiPath, usableRootKnown: state.usableRootKnown };
}

/**
 * Carries out the supervision's decisions (supervisionMachine.ts) against the back end, the timers and
 * the page. The reactions to changes of the status, the root and the managed-root answer run once
 * per batch of changes, after the change. Events are handled one at a time: one set off while the
 * actions of another are carried out waits until they are done.
 */
export class EngineSupervisor {
  readonly store: Store<SupervisionState>;

  private internals: Internals = INITIAL_INTERNALS;
  private readonly timers = new Map<TimerName, ReturnType<typeof setTimeout>>();
  private readonly setupWaiters = new Map<number, (outcome: SetupOutcome) => void>();
  private nextTicket = 1;
  private readonly feed = new EngineFeed(() => this.active);
  private seen: Watched;
  private flushQueued = false;
  private unwatch: (() => void) | undefined;
  private active = false;
  private stopped = false;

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
    this.seen = watched(this.store.get());
    this.feed.watch({
      status: (status) => this.dispatch({ type: "status-reported", status }),
      line: (text) => this.onEngineLine(text),
      downloadProgress: (progress) => this.hooks.onDownloadProgress(progress),
      message: (message) => this.hooks.onEngineMessage(message),
    });
  }

  /** The engine's events, for the screens to watch; the supervisor hears each first. */
  get engineEvents(): EngineEvents {
    return this.feed;
  }

  /** When the page may start the engine by itself. */
  get startPacing(): StartPacing {
    return this.internals.pacing;
  }

  start(): void {
    if (this.active) return;
    this.active = true;
    this.stopped = false;
    this.seen = watched(this.store.get());
    this.unwatch = this.store.subscribe(() => this.queueReactions());
    this.dispatch({ type: "page-started" });
  }

  stop(): void {
    this.active = false;
    this.stopped = true;
    this.unwatch?.();
    this.unwatch = undefined;
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    this.feed.close();
  }

  // ---- what the page asks for ----

  /** The onboarding's launch: no start arguments, and the back end's events tell the rest. */
  launchFromOnboarding(): Promise<void> {
    this.dispatch({ type: "launch-pressed" });
    return Promise.resolve();
  }

  restartEngine = (): Promise<void> => {
    this.dispatch({ type: "restart-requested" });
    return Promise.resolve();
  };

  runManagedSetup = (force = false): Promise<SetupOutcome> => {
    const ticket = this.nextTicket++;
    const outcome = new Promise<SetupOutcome>((resolve) => this.setupWaiters.set(ticket, resolve));
    this.dispatch({ type: "setup-requested", force, ticket });
    return outcome;
  };

  checkManagedEngine(): Promise<void> {
    this.dispatch({ type: "managed-check-requested" });
    return Promise.resolve();
  }

  setBootArgs(text: string): void {
    this.dispatch({ type: "boot-args-edited", text });
  }

  repairDatabase(): void {
    this.dispatch({ type: "stale-database" });
  }

  // ---- the step loop ----

  private readonly queued = eventQueue((event: SupervisionEvent) => this.handle(event));

  private dispatch(event: SupervisionEvent): void {
    if (this.stopped) return;
    this.queued(event);
  }

  private handle(event: SupervisionEvent): void {
    const { state, actions } = supervise(this.current(), event, Date.now());
    this.commit(state);
    for (const action of actions) {
      try {
        this.perform(action);
      } catch (e) {
        console.error("Supervision action failed:", action.type, e);
      }
    }
  }

  /** The shown fields are read from the store each time, so a change made there counts. */
  private current(): Supervision {
    const { engineStatus, bootArgs, comfyuiPath, usableRootKnown, gpuInfo } = this.store.get();
    return { ...this.internals, engineStatus, bootArgs, comfyuiPath, usableRootKnown, gpuInfo };
  }

  private commit(state: Supervision): void {
    const { engineStatus, bootArgs, comfyuiPath, usableRootKnown, gpuInfo, ...internals } = state;
    this.internals = internals;
    this.store.set({
      engineStatus,
      bootArgs,
      comfyuiPath,
      usableRootKnown,
      gpuInfo,
      restarting: isRestarting(state),
      managedSetupRunning: isSetupRunning(state),
    });
  }

  private perform(action: SupervisionAction): void {
    switch (action.type) {
      case "send": {
        const { reply } = action;
        invokeCall(action).then(
          (value) => this.dispatch({ type: "answered", reply, value }),
          (error: unknown) => this.dispatch({ type: "failed", reply, error }),
        );
        return;
      }
      case "arm":
        this.cancelTimer(action.timer);
        if (!this.active) return;
        this.timers.set(
          action.timer,
          setTimeout(() => {
            this.timers.delete(action.timer);
            this.dispatch({ type: "timer-expired", timer: action.timer });
          }, action.ms),
        );
        return;
      case "cancel":
        this.cancelTimer(action.timer);
        return;
      case "log":
      case "alert":
      case "console":
        performPageEffect(action, this.hooks.addLog);
        return;
      case "ask":
        ask(action.text, { title: action.title, kind: action.kind }).then(
          (yes) => this.dispatch({ type: "question-answered", yes }),
          (error: unknown) => this.dispatch({ type: "question-failed", error }),
        );
        return;
      case "remember":
        localStorage.setItem(action.key, action.value);
        return;
      case "load":
        if (action.what === "models") this.hooks.loadModels();
        else if (action.what === "checkpoints") this.hooks.refreshCheckpoints();
        else this.hooks.loadHistory();
        return;
      case "subscribe":
        this.feed.open();
        return;
      case "setup-marker":
        this.hooks.setManagedSetupMarker(action.active);
        return;
      case "setup-run-ended": {
        if (action.ticket === null) return;
        this.setupWaiters.get(action.ticket)?.(action.outcome);
        this.setupWaiters.delete(action.ticket);
        return;
      }
    }
  }

  private cancelTimer(timer: TimerName): void {
    clearTimeout(this.timers.get(timer));
    this.timers.delete(timer);
  }

  private queueReactions(): void {
    if (this.flushQueued) return;
    this.flushQueued = true;
    void Promise.resolve().then(() => {
      this.flushQueued = false;
      if (!this.active) return;
      const before = this.seen;
      const now = watched(this.store.get());
      this.seen = now;
      this.dispatch({ type: "changes-settled", before, now });
    });
  }

  // ---- events ----

  private onEngineLine(text: string): void {
    this.hooks.addLog(text, "engine");
    const percent = enginePercentage(text);
    if (percent === null) return;
    emit("engine-progress", percent).catch(() => {});
    this.hooks.onEnginePercent(percent);
  }
}
