/* What the supervision holds, what it is told and what it asks for. */
import type { CommandCall } from "../lib/commands";
import type { PageEffect } from "../lib/steps";
import type { EngineStatus } from "../lib/engineStatus";
import type { GpuInfo } from "../lib/types";
import type { ShownStatus } from "./shownStatus";
import { INITIAL_PACING, type StartPacing } from "./startPacing";

/** Who sent an outstanding start_comfyui. */
export type StartBy = "status-read" | "automatic" | "onboarding" | "restart";

/**
 * The page's own start or restart in flight. Automatic starts and the onboarding's launch wait
 * for it; a restart takes over from an outstanding start, whose answer then only gets logged.
 */
export type EngineCall =
  | { kind: "none" }
  | { kind: "start"; id: number; by: Exclude<StartBy, "restart"> }
  | {
      kind: "restart";
      /** "awaiting-up": the start has answered; the restart ends with Running, Ready or an Error. */
      step: "stopping" | "pausing" | "starting" | "awaiting-up";
      /** The id of the restart's start, once sent. */
      id: number;
      /** Shown as restarting: until Running, Ready or an Error arrives, or the restart fails. */
      shown: boolean;
    };

/** The one managed setup in flight and who waits for its root. */
export interface SetupCall {
  /** A managed check adopts the root. */
  check: boolean;
  /** A setup run (the onboarding's or the repair's) and the ticket its caller waits with. */
  run: { ticket: number | null } | null;
}

/** The automatic repair, once per page load: "waiting" while its setup runs, back to available if that fails. */
export type RepairState = "available" | "waiting" | "done";

/** The take-over question: "failed" when it could not be put; not put again for that engine run. */
export type QuestionState = "none" | "open" | "failed";

export interface Supervision {
  // Shown by the page.
  engineStatus: ShownStatus;
  bootArgs: string;
  comfyuiPath: string;
  usableRootKnown: boolean;
  gpuInfo: GpuInfo | null;
  // The supervision's own, shown to no one.
  /** The engine in use was started by this page or kept after the take-over question. */
  startedByPage: boolean;
  /** The status the back end reported last. */
  reported: EngineStatus | null;
  pacing: StartPacing;
  engineCall: EngineCall;
  setup: SetupCall | null;
  repair: RepairState;
  question: QuestionState;
  nextId: number;
}

export type ShownFields = Pick<Supervision, "engineStatus" | "bootArgs" | "comfyuiPath" | "usableRootKnown" | "gpuInfo">;
export type Internals = Omit<Supervision, keyof ShownFields>;

export const INITIAL_INTERNALS: Internals = {
  startedByPage: false,
  reported: null,
  pacing: INITIAL_PACING,
  engineCall: { kind: "none" },
  setup: null,
  repair: "available",
  question: "none",
  nextId: 1,
};

export function isRestarting(s: Supervision): boolean {
  return s.engineCall.kind === "restart" && s.engineCall.shown;
}

export function isSetupRunning(s: Supervision): boolean {
  return s.setup?.run != null;
}

/** What an answered command was for. */
export type Reply =
  | { to: "managed-check" }
  | { to: "managed-check-path" }
  | { to: "setup" }
  | { to: "launch-read" }
  | { to: "take-over-read" }
  | { to: "start"; id: number; by: StartBy }
  | { to: "restart-stop" }
  | { to: "db-reset" }
  | { to: "hardware" }
  /** Nothing follows the answer; a failure goes to the console under this text. */
  | { to: "nothing"; failure: string };

export type TimerName = "take-over" | "retry" | "restart-pause";

/** The three shown fields whose changes set off the supervision's reactions. */
export type Watched = Pick<Supervision, "engineStatus" | "comfyuiPath" | "usableRootKnown">;

export type SupervisionEvent =
  | { type: "page-started" }
  /** A batch of changes of the shown state has settled. */
  | { type: "changes-settled"; before: Watched; now: Watched }
  | { type: "status-reported"; status: EngineStatus }
  | { type: "answered"; reply: Reply; value: unknown }
  | { type: "failed"; reply: Reply; error: unknown }
  | { type: "timer-expired"; timer: TimerName }
  | { type: "question-answered"; yes: boolean }
  | { type: "question-failed"; error: unknown }
  | { type: "managed-check-requested" }
  | { type: "launch-pressed" }
  | { type: "restart-requested" }
  /** A setup run; its end is told with the ticket. */
  | { type: "setup-requested"; force: boolean; ticket: number | null }
  | { type: "boot-args-edited"; text: string }
  | { type: "stale-database" };

export type SetupOutcome = "skipped" | "succeeded" | "failed";

export type SupervisionAction =
  | ({ type: "send"; reply: Reply } & CommandCall)
  /** Arms the timer, replacing a pending one of the same name. */
  | { type: "arm"; timer: TimerName; ms: number }
  | { type: "cancel"; timer: TimerName }
  | PageEffect
  /** The yes/no question; its answer or failure comes back as an event. */
  | { type: "ask"; text: string; title: string; kind: "warning" }
  | { type: "remember"; key: "bootArgs" | "comfyui_path"; value: string }
  | { type: "load"; what: "models" | "checkpoints" | "history" }
  /** Renews the page's subscription to the engine's events. */
  | { type: "subscribe" }
  /** Marks a managed setup run in progress, which locks the model downloads and deletions. */
  | { type: "setup-marker"; active: boolean }
  | { type: "setup-run-ended"; ticket: number | null; outcome: SetupOutcome };

export interface StepResult {
  state: Supervision;
  actions: SupervisionAction[];
}
