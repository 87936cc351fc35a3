/*
 * Follows one run of a music, voice or video screen: feeds events to the run's steps
 * (runMachine.ts) and carries out what they ask.
 */
import { invoke } from "../lib/bridge";
import type { ArgsOf, CommandName, ReplyOf } from "../lib/commands";
import { eventQueue, performPageEffect } from "../lib/steps";
import type { AddLog, HistoryItem } from "../lib/types";
import { startRun, stepRun, type RunState } from "./runMachine";
import type { CompletionSource, RunAction, RunEvent, RunInit, StatusKind } from "./runTypes";

/** What a run does on its screen. */
export interface RunPorts {
  log: AddLog;
  progress(percent: number): void;
  status(status: StatusKind): void;
  showResult(dataUrl: string): void;
  historyItem(promptId: string, dataUrl: string): HistoryItem;
  historySaved(): void;
  prepared(source: CompletionSource): void;
  ended(): void;
  finished(): void;
  openNotice(): void;
  /** Video: the prompt area's text now. */
  promptArea(): string;
}

export interface RunDriver {
  dispatch(event: RunEvent): void;
  /** The screen unmounted: no more signals; a retrieval already going on runs to its end. */
  detach(): void;
  readonly state: RunState;
}

/** Follows one run: feeds events to the run's rules and carries out what they ask. */
export function driveRun(init: RunInit, ports: RunPorts): RunDriver {
  let state = startRun(init);
  let safetyTimer: ReturnType<typeof setTimeout> | null = null;

  const dispatch = eventQueue((event: RunEvent) => {
    const step = stepRun(state, event);
    state = step.state;
    step.actions.forEach(perform);
  });

  const ask = <K extends CommandName>(
    command: K,
    args: ArgsOf<K>,
    ok: (value: ReplyOf<K>) => RunEvent,
    failed: (error: string) => RunEvent,
  ) => {
    invoke(command, args).then(
      (value) => dispatch(ok(value)),
      // The back end fails with its error text.
      (error: unknown) => dispatch(failed(String(error))),
    );
  };

  function perform(action: RunAction) {
    switch (action.type) {
      case "log":
      case "alert":
      case "console":
        performPageEffect(action, ports.log);
        return;
      case "progress":
        ports.progress(action.percent);
        return;
      case "status":
        ports.status(action.status);
        return;
      case "readHistory": {
        const { tag } = action;
        ask(
          "get_comfyui_history",
          { promptId: action.promptId },
          (answer) => ({ type: "history", tag, answer }),
          (error) => ({ type: "historyFailed", tag, error }),
        );
        return;
      }
      case "fetchOutput":
        ask(
          "get_comfyui_image",
          { filename: action.file.filename, subfolder: action.file.subfolder ?? "", imageType: action.file.type ?? "" },
          (dataUrl) => ({ type: "file", dataUrl }),
          (error) => ({ type: "fileFailed", error }),
        );
        return;
      case "diskFallback":
        ask(
          "get_latest_output",
          { prefix: action.prefix },
          (dataUrl) => ({ type: "disk", dataUrl }),
          (error) => ({ type: "diskFailed", error }),
        );
        return;
      case "saveHistory":
        ask(
          "save_to_history",
          { item: ports.historyItem(action.promptId, action.dataUrl) },
          () => ({ type: "saved" }),
          (error) => ({ type: "saveFailed", error }),
        );
        return;
      case "wait":
        setTimeout(() => dispatch({ type: "waited" }), action.ms);
        return;
      case "scheduleSafetyCheck":
        safetyTimer = setTimeout(() => {
          safetyTimer = null;
          dispatch({ type: "safetyDue" });
        }, action.ms);
        return;
      case "readPromptArea":
        dispatch({ type: "promptArea", text: ports.promptArea() });
        return;
      case "showResult":
        ports.showResult(action.dataUrl);
        return;
      case "historySaved":
        ports.historySaved();
        return;
      case "prepared":
        ports.prepared(action.source);
        return;
      case "openNotice":
        ports.openNotice();
        return;
      case "ended":
        ports.ended();
        return;
      case "finished":
        ports.finished();
        return;
    }
  }

  return {
    dispatch,
    detach() {
      if (safetyTimer) clearTimeout(safetyTimer);
      safetyTimer = null;
      dispatch({ type: "detached" });
    },
    get state() {
      return state;
    },
  };
}
