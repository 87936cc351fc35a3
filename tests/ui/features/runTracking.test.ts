import { describe, expect, it } from "vitest";
import { startRun, stepRun, type RunState } from "../../../ui/src/runs/runMachine";
import type { RunAction, RunEvent, RunKind } from "../../../ui/src/runs/runTypes";
import { downloadProgressStep } from "../../../ui/src/runs/downloadProgress";
import { isMissingNodeFailure } from "../../../ui/src/runs/rules";
import type { EngineMessage, FeatureId } from "../../../ui/src/featureScreen/types";

const PREFIX: Record<FeatureId, string> = { music: "MusicGen_1", voice: "VoiceGen_1", video: "VideoGen_1" };

/** The run after the events, and every action on the way. */
function play(feature: FeatureId, events: RunEvent[], kind: RunKind = "generation") {
  let state: RunState = startRun({ feature, kind, runPrefix: PREFIX[feature] });
  const actions: RunAction[] = [];
  for (const event of events) {
    const step = stepRun(state, event);
    state = step.state;
    actions.push(...step.actions);
  }
  return { state, actions };
}

// Events as the screen passes them on.
const sent = (promptId: string | null = "p1"): RunEvent => ({ type: "sent", promptId });
const ws = (message: EngineMessage): RunEvent => ({ type: "ws", message });
const finished = (prompt_id?: string | null): RunEvent =>
  ws({ type: "executing", data: prompt_id === undefined ? { node: null } : { node: null, prompt_id } });
const line = (text: string): RunEvent => ({ type: "log", line: text });
const executed = line("Prompt executed in 4.21 seconds");
const history = (tag: "check" | "safety" | "attempt", answer: unknown): RunEvent => ({ type: "history", tag, answer });
const failedError = (prompt_id: string, exception_message?: string) =>
  ws({ type: "execution_error", data: { prompt_id, ...(exception_message === undefined ? {} : { exception_message }) } });

// History answers of the engine.
const done = (id: string, outputs: unknown = {}) => ({ [id]: { outputs, status: { status_str: "success", completed: true, messages: [] } } });
const errored = (id: string, message: string) => ({
  [id]: {
    outputs: {},
    status: { status_str: "error", completed: false, messages: [["execution_start", {}], ["execution_error", { prompt_id: id, exception_message: message }]] },
  },
});
const wav = (name: string) => ({ "2": { audio: [{ filename: name, subfolder: "", type: "output" }] } });

// Reads of the actions.
const lines = (actions: RunAction[]) => actions.flatMap((a) => (a.type === "log" ? [a.level ? [a.text, a.level] : [a.text]] : []));
const reads = (actions: RunAction[]) => actions.flatMap((a) => (a.type === "readHistory" ? [`${a.tag}:${a.promptId}`] : []));
const ofType = <T extends RunAction["type"]>(actions: RunAction[], type: T) =>
  actions.filter((a): a is Extract<RunAction, { type: T }> => a.type === type);
const retrievalsStarted = (actions: RunAction[]) => reads(actions).filter((r) => r.startsWith("attempt:")).length;

describe("an executing message with a null node", () => {
  it.each([
    // feature, tracked id, message id, history reads, line
    ["music", "p1", "p1", ["attempt:p1"], "Music generation finished (WS). Fetching audio for prompt p1..."],
    ["music", "p1", "img-1", [], null],
    ["music", "p1", undefined, ["attempt:p1"], "Music generation finished (WS). Fetching audio for prompt p1..."],
    ["music", null, "p9", [], null],
    ["music", null, undefined, [], null],
    ["voice", "p1", "img-1", [], null],
    ["voice", "p1", "p1", ["attempt:p1"], "Voice generation finished (WS). Fetching audio for prompt p1..."],
    ["voice", null, "p9", [], null],
    ["video", "p1", "p1", ["attempt:p1"], "Video generation finished (WS). Fetching video for prompt p1..."],
    ["video", "p1", undefined, ["attempt:p1"], "Video generation finished (WS). Fetching video for prompt p1..."],
    ["video", "p1", "p2", [], null],
    ["video", null, "p1", [], null],
  ] as const)("%s tracking %s, message for %s: reads %j", (feature, tracked, messageId, expectedReads, expectedLine) => {
    const { actions } = play(feature, [sent(tracked), finished(messageId)]);
    expect(reads(actions)).toEqual(expectedReads);
    expect(lines(actions)).toEqual(expectedLine ? [[expectedLine]] : []);
  });

  it.each(["music", "voice", "video"] as const)("completes a %s preparation of our prompt only", (feature) => {
    const label = { music: "Music", voice: "Voice", video: "Video" }[feature];
    const other = play(feature, [sent("prep"), finished("img-1")], "preparation");
    expect(ofType(other.actions, "prepared")).toEqual([]);
    const { state, actions } = play(feature, [sent("prep"), finished("prep"), executed], "preparation");
    expect(ofType(actions, "prepared")).toEqual([{ type: "prepared", source: "ws" }]);
    expect(lines(actions)).toEqual([[`${label} models prepared successfully!`]]);
    // The log line that follows finds the run over: no history read, no second completion.
    expect(reads(actions)).toEqual([]);
    expect(state.phase).toBe("over");
  });

  it.each(["music", "voice", "video"] as const)("is ignored by %s once the run is over, and with a node", (feature) => {
    const over = play(feature, [sent(), failedError("p1", "x"), finished("p1"), executed]);
    const busy = play(feature, [sent(), ws({ type: "executing", data: { node: "4", prompt_id: "p1" } })]);
    expect([...reads(over.actions), ...reads(busy.actions), ...ofType(over.actions, "progress")]).toEqual([]);
  });
});

describe("a completion line names no prompt", () => {
  it.each([
    // feature, history answer of the check, reads, retrieval started, line
    ["music", done("p1", wav("MusicGen_1_00001_.wav")), ["check:p1", "attempt:p1"], true, "Music generation finished (Log). Fetching audio for prompt p1..."],
    ["voice", done("p1"), ["check:p1", "attempt:p1"], true, "Voice generation finished (Log). Fetching audio for prompt p1..."],
    ["video", done("p1"), ["check:p1", "attempt:p1"], true, "Video generation finished (Log). Fetching video for prompt p1..."],
    // Another prompt's line: our prompt is not in the history yet.
    ["music", {}, ["check:p1"], false, null],
    ["voice", done("img-1"), ["check:p1"], false, null],
    ["video", {}, ["check:p1"], false, null],
  ] as const)("%s: the line counts when the history answers %j", (feature, answer, expectedReads, retrieves, expectedLine) => {
    const { state, actions } = play(feature, [sent(), executed, history("check", answer)]);
    expect(reads(actions)).toEqual(expectedReads);
    expect(state.phase).toBe(retrieves ? "retrieving" : "running");
    expect(lines(actions)).toEqual(expectedLine ? [[expectedLine]] : []);
    // Progress reaches 100 % only when the line is ours.
    expect(ofType(actions, "progress")).toEqual(retrieves ? [{ type: "progress", percent: 100 }] : []);
  });

  it("an unanswered check keeps the run waiting, with no attempt spent", () => {
    const { state, actions } = play("music", [sent(), executed, { type: "historyFailed", tag: "check", error: "engine busy" }]);
    expect([state.phase, state.check, retrievalsStarted(actions), lines(actions)]).toEqual(["running", "idle", 0, []]);
  });

  it("a line that comes while a check is out asks again once the first answer finds nothing", () => {
    const { actions } = play("music", [sent(), executed, executed, executed, history("check", {}), history("check", done("p1"))]);
    expect(reads(actions)).toEqual(["check:p1", "check:p1", "attempt:p1"]);
  });

  it.each([
    // feature, preparing, prepared, lines
    ["music", false, [], [
      ["Music generation finished (Log), but promptId is not set. Trying to retrieve latest output...", "info"],
      ["[fetchAudio] No output in history API. Trying disk fallback..."],
    ]],
    ["voice", false, [], [
      ["Voice generation finished (Log), but promptId is not set. Trying to retrieve latest output...", "info"],
      ["No promptId provided. Trying disk fallback immediately...", "info"],
    ]],
    ["voice", true, ["log"], [["Voice models prepared successfully! (Triggered by engine log)"]]],
    ["video", false, [], []],
    ["video", true, ["log"], [["Video models prepared successfully! (Triggered by engine log)"]]],
  ] as const)("%s without a prompt id (preparing %s) takes the line at its word", (feature, preparing, prepared, expectedLines) => {
    const { actions } = play(feature, [sent(null), executed], preparing ? "preparation" : "generation");
    // Without an id there is no history to read.
    expect(reads(actions)).toEqual([]);
    expect(ofType(actions, "prepared").map((a) => a.source)).toEqual(prepared);
    expect(lines(actions)).toEqual(expectedLines);
  });

  it.each([
    ["music", [{ type: "diskFallback", prefix: "MusicGen_1" }]],
    ["voice", [{ type: "diskFallback", prefix: "VoiceGen_1" }]],
  ] as const)("%s without a prompt id looks on disk for its own run prefix only", (feature, disk) => {
    const { actions } = play(feature, [sent(null), executed]);
    expect(ofType(actions, "diskFallback")).toEqual(disk);
  });

  it("a preparation's line counts once the history shows it finished", () => {
    const early = play("voice", [sent("prep"), executed, history("check", {})], "preparation");
    expect(ofType(early.actions, "prepared")).toEqual([]);
    const { actions } = play("voice", [sent("prep"), executed, history("check", done("prep"))], "preparation");
    expect(ofType(actions, "prepared")).toEqual([{ type: "prepared", source: "log" }]);
  });
});

describe("an image run queued before ours", () => {
  // The image run ends first: its line and (the program's own prompts all carry its client id)
  // its final message reach the screen before ours.
  const imageFirst: RunEvent[] = [
    sent("p1"),
    line("  50%|#####     | 10/20"),
    finished("img-1"),
    executed,
    history("check", done("img-1", { "9": { images: [{ filename: "ComfyUI_00001_.png" }] } })),
  ];

  it.each(["music", "voice", "video"] as const)("%s keeps waiting, then fetches its own result", (feature) => {
    const waiting = play(feature, imageFirst);
    expect([waiting.state.phase, retrievalsStarted(waiting.actions)]).toEqual(["running", 0]);

    const own = wav(`${PREFIX[feature]}_00001_.wav`);
    const { state, actions } = play(feature, [...imageFirst, executed, history("check", done("p1", own)), finished("p1")]);
    expect(state.phase).toBe("retrieving");
    expect(reads(actions)).toEqual(["check:p1", "check:p1", "attempt:p1"]);
    expect(lines(actions).filter(([t]) => t.includes("generation finished"))).toHaveLength(1);
  });

  it("a music run reports its finish only after its own prompt is done, and stores its own clip", () => {
    const own = wav("MusicGen_1_00001_.wav");
    const { actions } = play("music", [
      ...imageFirst,
      finished("p1"),
      history("attempt", done("p1", own)),
      { type: "file", dataUrl: "data:audio/wav;base64,MUSIC" },
      { type: "saved" },
    ]);
    expect(ofType(actions, "fetchOutput").map((a) => a.file.filename)).toEqual(["MusicGen_1_00001_.wav"]);
    expect(ofType(actions, "saveHistory")).toEqual([{ type: "saveHistory", promptId: "p1", dataUrl: "data:audio/wav;base64,MUSIC" }]);
    expect(ofType(actions, "finished")).toHaveLength(1);
  });
});

describe("signals before the send's answer", () => {
  it.each([
    // feature, early events, history answer for the check, reads after the answer
    ["music", [finished("p1")], null, ["attempt:p1"]],
    ["music", [finished("img-1")], null, []],
    ["voice", [executed], done("p1"), ["check:p1", "attempt:p1"]],
    ["video", [executed, finished("img-1")], {}, ["check:p1"]],
  ] as const)("%s: %j are judged once the prompt id is known", (feature, early, answer, expectedReads) => {
    const before = play(feature, [...early]);
    expect(reads(before.actions)).toEqual([]);
    const events: RunEvent[] = [...early, sent("p1")];
    if (answer) events.push(history("check", answer));
    expect(reads(play(feature, events).actions)).toEqual(expectedReads);
  });

  it("an execution error of our prompt before the answer ends the run once it is known", () => {
    const { state, actions } = play("voice", [failedError("p1", "OOM"), executed, sent("p1")]);
    expect([state.phase, lines(actions), reads(actions)]).toEqual(["over", [["Operation failed: OOM", "error"]], []]);
  });
});

describe("one retrieval per run", () => {
  it.each([
    ["music", [finished("p1"), executed]],
    ["music", [executed, finished("p1"), history("check", done("p1"))]],
    ["video", [finished("p1"), executed]],
    ["video", [executed, history("check", done("p1")), finished("p1")]],
    ["voice", [finished("p1"), executed, { type: "safetyDue" }]],
    ["voice", [executed, history("check", done("p1")), { type: "safetyDue" }, finished("p1")]],
    // The safety check's read is out when the WebSocket reports; its answer starts nothing more.
    ["voice", [{ type: "safetyDue" }, finished("p1"), history("safety", done("p1"))]],
    ["voice", [{ type: "safetyDue" }, history("safety", done("p1")), finished("p1"), executed, history("check", done("p1"))]],
  ] as const)("%s reported by %j starts one retrieval", (feature, reports) => {
    const { state, actions } = play(feature, [sent(), ...reports]);
    expect(state.phase).toBe("retrieving");
    expect(retrievalsStarted(actions)).toBe(1);
  });

  it("the voice safety check is asked for once per generation, never for a preparation", () => {
    expect(ofType(play("voice", [sent()]).actions, "scheduleSafetyCheck")).toEqual([{ type: "scheduleSafetyCheck", ms: 1000 }]);
    expect(ofType(play("voice", [sent()], "preparation").actions, "scheduleSafetyCheck")).toEqual([]);
    expect(ofType(play("voice", [sent(null)]).actions, "scheduleSafetyCheck")).toEqual([]);
    expect(ofType(play("music", [sent()]).actions, "scheduleSafetyCheck")).toEqual([]);
  });

  it("the safety check retrieves a finished run and says so; an unfinished one it leaves", () => {
    const found = play("voice", [sent(), { type: "safetyDue" }, history("safety", done("p1"))]);
    expect(lines(found.actions)).toEqual([["Found finished voice generation in history during safety check."]]);
    expect(reads(found.actions)).toEqual(["safety:p1", "attempt:p1"]);
    const notYet = play("voice", [sent(), { type: "safetyDue" }, history("safety", {})]);
    const failedRead = play("voice", [sent(), { type: "safetyDue" }, { type: "historyFailed", tag: "safety", error: "x" }]);
    expect([notYet.state.phase, lines(notYet.actions), failedRead.state.phase, lines(failedRead.actions)]).toEqual(["running", [], "running", []]);
  });

  it("a retrieval stores one history item even when every signal comes again during it", () => {
    const { actions } = play("voice", [
      sent(),
      finished("p1"),
      { type: "safetyDue" },
      history("attempt", done("p1", wav("VoiceGen_1_00001_.wav"))),
      executed,
      finished("p1"),
      history("safety", done("p1")),
      { type: "file", dataUrl: "data:v" },
      { type: "saved" },
      finished("p1"),
    ]);
    expect(ofType(actions, "saveHistory")).toHaveLength(1);
    expect(ofType(actions, "finished")).toHaveLength(1);
    expect(retrievalsStarted(actions)).toBe(1);
  });
});

describe("two voice runs in a row", () => {
  it("each stores its own clip under its own prompt, and falls back only to its own files", () => {
    const first = play("voice", [sent("p1"), finished("p1"), history("attempt", done("p1", wav("VoiceGen_1_00001_.wav"))),
      { type: "file", dataUrl: "data:first" }, { type: "saved" }]);
    expect(ofType(first.actions, "saveHistory")).toEqual([{ type: "saveHistory", promptId: "p1", dataUrl: "data:first" }]);

    // The second run's history read keeps failing: its disk fall-back asks for its own prefix only.
    let state = startRun({ feature: "voice", kind: "generation", runPrefix: "VoiceGen_2" });
    const actions: RunAction[] = [];
    const feed = (event: RunEvent) => {
      const step = stepRun(state, event);
      state = step.state;
      actions.push(...step.actions);
    };
    [sent("p2"), finished("p2")].forEach(feed);
    for (let attempt = 1; attempt <= 5; attempt++) {
      feed({ type: "historyFailed", tag: "attempt", error: "engine busy" });
      if (attempt < 5) feed({ type: "waited" });
    }
    feed({ type: "disk", dataUrl: "data:second" });
    feed({ type: "saved" });
    expect(ofType(actions, "diskFallback")).toEqual([{ type: "diskFallback", prefix: "VoiceGen_2" }]);
    expect(ofType(actions, "saveHistory")).toEqual([{ type: "saveHistory", promptId: "p2", dataUrl: "data:second" }]);
  });
});

describe("progress messages", () => {
  it.each([
    ["music", undefined, []],
    ["voice", "other", []],
    ["voice", "p1", [15]],
    ["voice", undefined, [15]],
    ["video", "p1", [15]],
    ["video", undefined, [15]],
    ["video", "other", []],
  ] as const)("%s with a message for %s shows %j", (feature, promptId, shown) => {
    const { actions } = play(feature, [
      sent(),
      ws({ type: "progress", data: { value: 3, max: 20, ...(promptId ? { prompt_id: promptId } : {}) } }),
    ]);
    expect(ofType(actions, "progress").map((a) => a.percent)).toEqual(shown);
  });
});

describe("execution errors", () => {
  it.each([
    ["music", { exception_message: "CUDA out of memory" }, "Operation failed: CUDA out of memory"],
    ["voice", { exception_message: "" }, "Operation failed: Unknown error"],
    ["video", {}, "Operation failed: Unknown error"],
  ] as const)("of our prompt end a %s run: %j", (feature, data, expectedLine) => {
    const { state, actions } = play(feature, [sent(), ws({ type: "execution_error", data: { prompt_id: "p1", ...data } }), finished("p1")]);
    expect(lines(actions)).toEqual([[expectedLine, "error"]]);
    expect(ofType(actions, "ended")).toHaveLength(1);
    expect([state.phase, reads(actions)]).toEqual(["over", []]);
  });

  it.each(["music", "voice", "video"] as const)("of another prompt leave a %s run going", (feature) => {
    const { state, actions } = play(feature, [sent(), failedError("img-1", "x")]);
    expect([state.phase, ofType(actions, "ended")]).toEqual(["running", []]);
  });

  it.each([
    // feature, how the run learns of it
    ["music", "the completion line's check"],
    ["voice", "the safety check"],
    ["video", "the completion line's check"],
  ] as const)("%s: an error filed in the history shows its text, found by %s", (feature, how) => {
    const events: RunEvent[] =
      how === "the safety check"
        ? [sent(), { type: "safetyDue" }, history("safety", errored("p1", "e2e sampler failure"))]
        : [sent(), executed, history("check", errored("p1", "e2e sampler failure"))];
    const { state, actions } = play(feature, [...events, failedError("p1", "e2e sampler failure")]);
    expect(lines(actions)).toEqual([["Operation failed: e2e sampler failure", "error"]]);
    expect([state.phase, retrievalsStarted(actions)]).toEqual(["over", 0]);
  });

  it("a preparation's execution error ends it without preparing", () => {
    const { actions } = play("music", [sent("prep"), failedError("prep", "no model")], "preparation");
    expect([lines(actions), ofType(actions, "ended").length, ofType(actions, "prepared")]).toEqual([
      [["Operation failed: no model", "error"]], 1, [],
    ]);
  });
});

// The back end's failure text for the pinned engine's answer to a graph with an unregistered node type.
const refusal = (body: unknown) => `ComfyUI Error (400 Bad Request): ${JSON.stringify(body)}`;
const doesNotExist = `ComfyUI Error (400 Bad Request): {"error": {"type": "invalid_prompt", "message": "Cannot execute because node ParlerTTS_LoadModel does not exist.", "details": "Node ID '#1'", "extra_info": {}}, "node_errors": {}}`;

describe("a missing node in a refusal", () => {
  it.each([
    ["the older type", "Prompt outputs failed validation: missing_node_type AudioLDM2Node", true],
    ["the older wording", "Node 'ParlerTTS_Sampler' not found", true],
    ["the pinned engine's answer", doesNotExist, true],
    ["the same answer unspaced", refusal({ error: { type: "invalid_prompt", message: "Cannot execute because node X does not exist.", details: "Node ID '#1'", extra_info: {} }, node_errors: {} }), true],
    ["a missing class_type", refusal({ error: { type: "invalid_prompt", message: "Cannot execute because a node is missing the class_type property.", details: "Node ID '#1'", extra_info: {} }, node_errors: {} }), false],
    ["another refusal type", refusal({ error: { type: "prompt_outputs_failed_validation", message: "Node X does not exist.", details: "", extra_info: {} }, node_errors: {} }), false],
    ["a too long duration", refusal({ error: { type: "prompt_outputs_failed_validation", message: "Prompt outputs failed validation", details: "Value 300 bigger than max of 60: duration", extra_info: {} }, node_errors: {} }), false],
    ["the words without an answer", "invalid_prompt: node does not exist", false],
    ["an unreadable body", "ComfyUI Error (400 Bad Request): {\"error\": {\"type\": \"invalid_prompt\"", false],
    ["a plain failure", "connection refused", false],
  ] as const)("%s: %s", (_what, text, missing) => {
    expect(isMissingNodeFailure(text)).toBe(missing);
  });
});

describe("send failures", () => {
  it.each([
    // feature, kind, failure text, lines, notice
    ["music", "generation", "Node 'AudioLDM-2 Node' not found", "Music generation failed: Node 'AudioLDM-2 Node' not found", true],
    ["voice", "generation", doesNotExist, `Voice generation failed: ${doesNotExist}`, true],
    ["voice", "preparation", doesNotExist, `Preparation failed: ${doesNotExist}`, true],
    ["video", "preparation", doesNotExist, `Preparation failed: ${doesNotExist}`, true],
    ["music", "preparation", doesNotExist, `Preparation failed: ${doesNotExist}`, false],
    ["video", "generation", "connection refused", "Video generation failed: connection refused", false],
    ["music", "preparation", "missing_node_type", "Preparation failed: missing_node_type", false],
    ["voice", "preparation", "missing_node_type", "Preparation failed: missing_node_type", true],
    ["video", "preparation", "download failed", "Preparation failed: download failed", false],
  ] as const)("%s %s failing with %j", (feature, kind, error, expectedLine, notice) => {
    const { state, actions } = play(feature, [{ type: "sendFailed", error }], kind);
    expect(lines(actions)).toEqual([[expectedLine, "error"]]);
    expect([state.phase, ofType(actions, "ended").length, ofType(actions, "openNotice").length]).toEqual(["over", 1, notice ? 1 : 0]);
  });
});

describe("engine log lines", () => {
  it.each([
    // feature, line, progress, status
    ["music", "  45%|#####     | 9/20", [45], ["none"]],
    ["voice", "45%|##", [45], ["none"]],
    ["video", "\t45%|##", [45], []],
    ["music", "  150%|#####", [], []],
    ["voice", "  45% done", [], []],
    ["video", "step 45%|###", [], []],
    ["music", "Loading weights from disk", [], ["loading"]],
    ["voice", "Loading pipeline components...", [], ["loading"]],
    ["music", "Fetching 12 files:  45%|####", [], ["loading"]],
    ["video", "Loading weights from disk", [], []],
    ["voice", "Fetching files... Prompt executed in 2s", [], ["loading"]],
  ] as const)("%s: %j moves the progress to %j", (feature, text, progress, status) => {
    for (const events of [[sent(), line(text)], [line(text)]]) {
      const { actions } = play(feature, events);
      expect(ofType(actions, "progress").map((a) => a.percent)).toEqual(progress);
      expect(ofType(actions, "status").map((a) => a.status)).toEqual(status);
      expect(reads(actions)).toEqual([]);
    }
  });
});

describe("unmounting", () => {
  it.each([
    ["while running", [sent(), { type: "detached" }, finished("p1"), executed, { type: "safetyDue" }], "over", 0],
    ["with a check out", [sent(), executed, { type: "detached" }, history("check", done("p1"))], "over", 0],
    ["while retrieving", [sent(), finished("p1"), { type: "detached" }], "retrieving", 1],
  ] as const)("%s: the run is %s", (_case, events, phase, retrievals) => {
    const { state, actions } = play("voice", [...events] as RunEvent[]);
    expect([state.phase, retrievalsStarted(actions)]).toEqual([phase, retrievals]);
  });
});

describe("the engine stopping", () => {
  const reason = "The engine stopped: ComfyUI was ended by signal 9";
  const stopped: RunEvent = { type: "engineStopped", reason };
  it.each([
    ["music", "generation", [], "Music generation failed"],
    ["voice", "generation", [sent()], "Voice generation failed"],
    ["video", "generation", [sent(), executed], "Video generation failed"],
    ["voice", "preparation", [sent()], "Preparation failed"],
    ["video", "preparation", [], "Preparation failed"],
  ] as const)("ends a %s %s at once, saying why", (feature, kind, before, what) => {
    const { state, actions } = play(feature, [...before, stopped, finished("p1"), executed, sent()] as RunEvent[], kind);
    const text = `${what}: ${reason}`;
    expect(state.phase).toBe("over");
    expect(actions.filter((a) => a.type === "log" || a.type === "alert" || a.type === "ended" || a.type === "prepared")).toEqual([
      { type: "log", text, level: "error" },
      { type: "alert", text },
      { type: "ended" },
    ]);
    expect(retrievalsStarted(actions)).toBe(0);
  });

  it("leaves a retrieval that already started to run to its end", () => {
    const { state, actions } = play("voice", [sent(), finished("p1"), stopped]);
    expect(state.phase).toBe("retrieving");
    expect(ofType(actions, "alert")).toEqual([]);
  });
});

describe("video model download progress", () => {
  it("logs each new multiple of 5 once, across both downloads", () => {
    let last = -1;
    const logged: Array<string | null> = [];
    const shown: number[] = [];
    const events: Array<[number, number]> = [
      [2001, 0], [2001, 3], [2001, 5], [2001, 5.2], [2001, 7], [2001, 9.6], [2001, 100],
      [2002, 0], [2002, 100], [1234, 50],
    ];
    for (const [model_id, percentage] of events) {
      const step = downloadProgressStep(last, { model_id, percentage, total: 10, downloaded: 1 });
      if (!step) continue;
      shown.push(step.percent);
      logged.push(step.line);
      last = step.lastLogged;
    }
    expect(shown).toEqual([0, 3, 5, 5, 7, 10, 100, 0, 100]);
    expect(logged.filter(Boolean)).toEqual([
      "Model download progress (2001): 0%",
      "Model download progress (2001): 5%",
      "Model download progress (2001): 10%",
      "Model download progress (2001): 100%",
      "Model download progress (2002): 0%",
      "Model download progress (2002): 100%",
    ]);
  });
});
