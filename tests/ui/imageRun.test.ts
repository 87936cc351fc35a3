import { describe, expect, it } from "vitest";
import type { HistoryAnswer } from "../../ui/src/image/imageOutputs";
import {
  initialImageRun,
  stepImageRun,
  type GenerateRequest,
  type ImageRunAction,
  type ImageRunEvent,
  type ImageRunState,
} from "../../ui/src/image/imageRun";
import { checkpointInUse } from "../../ui/src/models/modelRules";

const XL = "Juggernaut_XL_v9.safetensors";
const request: GenerateRequest = {
  promptText: "a red fox",
  negativePrompt: "",
  aspectRatio: "square",
  engineReady: true,
  usableCount: 1,
  checkpoint: XL,
};

const generate = (over: Partial<GenerateRequest> = {}): ImageRunEvent => ({ type: "generate", ...request, ...over });
const answered = (run: number, promptId: string): ImageRunEvent => ({ type: "sendAnswered", run, promptId });
const sendFailed = (run: number, error: unknown): ImageRunEvent => ({ type: "sendFailed", run, error });
const ws = (type: string, data: Record<string, unknown> = {}): ImageRunEvent => ({
  type: "engineMessage",
  message: { type, data },
});
const finished = (promptId: string) => ws("executing", { node: null, prompt_id: promptId });
const failed = (promptId: string, exception_message?: unknown) =>
  ws("execution_error", { prompt_id: promptId, node_id: "3", node_type: "KSampler", exception_message });
const stepOf = (promptId: string, value: number, max = 20) => ws("progress", { value, max, prompt_id: promptId, node: "3" });
const running = (promptId: string) => ws("executing", { node: "3", display_node: "3", prompt_id: promptId });
const queueEmpty = ws("status", { status: { exec_info: { queue_remaining: 0 } } });
const logPercent = (percent: number, imageTabShown = true): ImageRunEvent => ({ type: "logPercent", percent, imageTabShown });
const history = (promptId: string, answer: HistoryAnswer, attempt = 0): ImageRunEvent => ({
  type: "historyRead",
  promptId,
  attempt,
  history: answer,
});
const imageRead = (promptId: string, dataUrl: string, now = 1, attempt = 0): ImageRunEvent => ({
  type: "imageRead",
  promptId,
  attempt,
  dataUrl,
  now,
});
const retry = (promptId: string, attempt: number): ImageRunEvent => ({ type: "retryWaited", promptId, attempt });
const fetchFailed = (promptId: string, attempt: number, error: unknown): ImageRunEvent => ({
  type: "fetchFailed",
  promptId,
  attempt,
  error,
});
const cancelled: ImageRunEvent[] = [{ type: "cancel" }, { type: "interruptSent", run: 1 }];
const withImage = (promptId: string): HistoryAnswer => ({
  [promptId]: { outputs: { "9": { images: [{ filename: `${promptId}.png`, subfolder: "", type: "output" }] } } },
});

function play(events: ImageRunEvent[], from: ImageRunState = initialImageRun) {
  let state = from;
  const actions: ImageRunAction[] = [];
  for (const event of events) {
    const step = stepImageRun(state, event);
    state = step.state;
    actions.push(...step.actions);
  }
  return { state, actions };
}

/** Six attempts of a fetch that has read attempt 0, each answered by `answer`, the later ones after their wait. */
function sixAttempts(from: ImageRunState, promptId: string, answer: (attempt: number) => ImageRunEvent) {
  const events = [0, 1, 2, 3, 4, 5].flatMap((n) => (n === 0 ? [answer(0)] : [retry(promptId, n), answer(n)]));
  return play(events, from);
}

const ofType = <T extends ImageRunAction["type"]>(actions: ImageRunAction[], type: T) =>
  actions.filter((a): a is Extract<ImageRunAction, { type: T }> => a.type === type);
const alerts = (actions: ImageRunAction[]) => ofType(actions, "alert").map((a) => a.text);
const logs = (actions: ImageRunAction[]) => ofType(actions, "log").map((a) => a.text);
const historyReads = (actions: ImageRunAction[]) => ofType(actions, "readHistory").map((a) => `${a.promptId}#${a.attempt}`);

/** A generation whose prompt the engine accepted as p1. */
const started = play([generate(), answered(1, "p1")]).state;

describe("Generate", () => {
  it.each<[string, Partial<GenerateRequest>, ImageRunState, string | null]>([
    ["an empty prompt, checked first", { promptText: "", engineReady: false, usableCount: 0 }, started, "Prompt is empty"],
    ["a run in progress, silently", { engineReady: false }, started, null],
    ["an engine not ready", { engineReady: false, usableCount: 0 }, initialImageRun, "Engine is not ready"],
    [
      "no usable checkpoint",
      { usableCount: 0, checkpoint: "" },
      initialImageRun,
      "No valid models found. Please download a model.",
    ],
    ["no checkpoint", { checkpoint: "" }, initialImageRun, "No model selected"],
  ])("refuses %s", (_name, over, from, alerted) => {
    const { state, actions } = play([generate(over)], from);
    expect(alerts(actions)).toEqual(alerted ? [alerted] : []);
    expect(ofType(actions, "sendPrompt")).toEqual([]);
    expect(state).toBe(from);
  });

  it.each<[Partial<GenerateRequest>, number, number]>([
    [{ checkpoint: XL, aspectRatio: "vertical" }, 675, 1024],
    [{ checkpoint: "v1-5-pruned-emaonly.safetensors", aspectRatio: "horizontal" }, 512, 337],
    [{ promptText: "   " }, 1024, 1024],
  ])("%j sends the checkpoint shown at %i x %i", (over, width, height) => {
    const { state, actions } = play([generate(over)]);
    const checkpoint = over.checkpoint ?? XL;
    expect(actions).toEqual([
      { type: "showImage", dataUrl: null },
      { type: "log", text: `Creating workflow with model: ${checkpoint}` },
      { type: "log", text: "Sending prompt to ComfyUI through the back end..." },
      { type: "sendPrompt", run: 1, prompt: over.promptText ?? "a red fox", negativePrompt: "", width, height, checkpoint },
    ]);
    expect(state).toMatchObject({ run: 1, generating: true, progress: 0, sending: true });
  });

  it("a failed submission ends the run with its text, and the next press sends again", () => {
    const error = "error sending request for url (http://127.0.0.1:8188/prompt)";
    const { state, actions } = play([generate(), sendFailed(1, error), generate()]);
    expect(logs(actions)).toContain(`Error during prompt submission: ${error}`);
    expect(ofType(actions, "console")).toEqual([{ type: "console", text: "Generation failed:", error }]);
    expect(alerts(actions)).toEqual([`Generation failed: ${error}`]);
    expect(ofType(actions, "sendPrompt").map((a) => a.run)).toEqual([1, 2]);
    expect(state).toMatchObject({ run: 2, generating: true });
  });

  it("an Error's message is the submission's text", () => {
    const { actions } = play([generate(), sendFailed(1, new Error("refused"))]);
    expect(alerts(actions)).toEqual(["Generation failed: refused"]);
  });
});

describe("completion and errors belong to the current prompt", () => {
  it.each<[string, ImageRunEvent[], string[], string[], boolean]>([
    ["its final executing fetches", [finished("p1")], ["p1#0"], [], true],
    ["another prompt's final executing does not", [finished("p0")], [], [], true],
    ["another prompt's error does not end it", [failed("p0", "old failure")], [], [], true],
    ["another prompt's progress does not move it", [stepOf("p0", 19)], [], [], true],
    ["a second final executing starts no second fetch", [finished("p1"), finished("p1")], ["p1#0"], [], true],
    ["its error shows its text", [failed("p1", "CUDA out of memory")], [], ["Execution Error: CUDA out of memory"], false],
    ["an empty error text", [failed("p1", "")], [], ["Execution Error: Unknown execution error"], false],
    ["a missing error text", [failed("p1")], [], ["Execution Error: Unknown execution error"], false],
    [
      // As recorded from the real server: the error, the empty queue, then the final executing.
      "its error, then the recorded tail of the run, fetch nothing",
      [failed("p1", "kornia.filters.canny is a stub on this test rig (package not installed)\n"), queueEmpty, finished("p1")],
      [],
      ["Execution Error: kornia.filters.canny is a stub on this test rig (package not installed)\n"],
      false,
    ],
    [
      "an error while its fetch runs drops the fetch",
      [queueEmpty, { type: "queueEmptyWaited", run: 1, promptId: "p1", report: 1 }, failed("p1", "boom"), history("p1", {})],
      ["p1#0"],
      ["Execution Error: boom"],
      false,
    ],
  ])("%s", (_name, events, reads, alerted, generating) => {
    const { state, actions } = play(events, started);
    expect(historyReads(actions)).toEqual(reads);
    expect(alerts(actions)).toEqual(alerted);
    expect(state.generating).toBe(generating);
    expect(ofType(actions, "wait").filter((a) => a.then.type === "retryWaited")).toEqual([]);
  });

  it("an execution error is logged as an error and keeps the progress", () => {
    const { state, actions } = play([stepOf("p1", 10), failed("p1", "boom")], started);
    expect(ofType(actions, "log").at(-1)).toEqual({ type: "log", text: "boom", level: "error" });
    expect(state).toMatchObject({ generating: false, progress: 50 });
  });

  it("logs every executing node once a prompt is known, whoever it belongs to", () => {
    expect(ofType(play([running("zzz")], started).actions, "log")).toEqual([
      { type: "log", text: "Executing node 3", level: "engine" },
    ]);
    expect(play([running("zzz")]).actions).toEqual([]);
  });

  it("the queue-empty fall-back fetches 2 s later, unless a fetch started meanwhile", () => {
    const { actions } = play([queueEmpty], started);
    expect(actions).toEqual([{ type: "wait", ms: 2000, then: { type: "queueEmptyWaited", run: 1, promptId: "p1", report: 1 } }]);
    const waited = { type: "queueEmptyWaited", run: 1, promptId: "p1", report: 1 } as const;
    const fetched = play([queueEmpty, waited], started);
    expect(logs(fetched.actions)).toEqual(["Queue is empty. Checking for results...", "Fetching history for ID: p1 (Attempt 1)"]);
    expect(historyReads(fetched.actions)).toEqual(["p1#0"]);
    expect(historyReads(play([finished("p1"), waited], started).actions)).toEqual(["p1#0"]);
    expect(play([queueEmpty], initialImageRun).actions).toEqual([]);
    expect(play([ws("status", { status: { exec_info: { queue_remaining: 1 } } })], started).actions).toEqual([]);
  });

  describe("messages that come before the prompt's id", () => {
    const sending = play([generate(), answered(1, "p1"), finished("p1"), history("p1", withImage("p1")), imageRead("p1", "data:,1")]).state;
    it.each<[string, ImageRunEvent[], string[], string | null, boolean]>([
      ["an execution error alerts", [failed("p2", "boom")], [], "Execution Error: boom", false],
      ["the final executing fetches", [finished("p2")], ["p2#0"], null, true],
      ["the earlier prompt's error is not this one's", [failed("p1", "old")], [], null, true],
    ])("%s", (_name, early, reads, alerted, generating) => {
      const { state, actions } = play([generate(), ...early, answered(2, "p2")], sending);
      expect(historyReads(actions)).toEqual(reads);
      expect(alerts(actions)).toEqual(alerted ? [alerted] : []);
      expect(state).toMatchObject({ currentPromptId: "p2", generating, held: [] });
    });

    it("an empty queue schedules the fall-back for the new prompt", () => {
      const { actions } = play([generate(), queueEmpty, answered(2, "p2")], sending);
      expect(ofType(actions, "wait")).toEqual([
        { type: "wait", ms: 2000, then: { type: "queueEmptyWaited", run: 2, promptId: "p2", report: 1 } },
      ]);
    });

    it("a later report of a busy queue calls the fall-back off; a later empty one waits anew", () => {
      const waited: ImageRunEvent = { type: "queueEmptyWaited", run: 2, promptId: "p2", report: 1 };
      const busy = ws("status", { status: { exec_info: { queue_remaining: 1 } } });
      const held = play([generate(), queueEmpty, answered(2, "p2"), busy, waited], sending);
      expect(historyReads(held.actions)).toEqual([]);
      expect(held.state).toMatchObject({ generating: true, fetch: null });
      const { actions } = play([queueEmpty, waited, { ...waited, report: 3 }], held.state);
      expect(historyReads(actions)).toEqual(["p2#0"]);
    });
  });
});

describe("cancel, then Generate", () => {
  const cancelledWhileSending = [generate(), ...cancelled];

  it("cancel sends the interrupt and ends the run once it went out", () => {
    const asked = play([{ type: "cancel" }], started);
    expect(asked.actions).toEqual([
      { type: "log", text: "Sending interrupt signal..." },
      { type: "interrupt", run: 1 },
    ]);
    expect(asked.state.generating).toBe(true);
    const sent = play([{ type: "interruptSent", run: 1 }], asked.state);
    expect(sent.actions).toEqual([{ type: "log", text: "Interrupt signal sent to engine." }]);
    expect(sent.state).toMatchObject({ generating: false, currentPromptId: "p1" });
  });

  it("a failed interrupt leaves the run going", () => {
    const { state, actions } = play([{ type: "cancel" }, { type: "interruptFailed", error: "refused" }], started);
    expect(ofType(actions, "console")).toEqual([{ type: "console", text: "Failed to interrupt:", error: "refused" }]);
    expect(state.generating).toBe(true);
  });

  it.each<[string, ImageRunEvent[]]>([
    ["the cancelled send answers first", [answered(1, "p1"), answered(2, "p2")]],
    ["the new send answers first", [answered(2, "p2"), answered(1, "p1")]],
    ["the cancelled send fails late", [sendFailed(1, "engine restarting"), answered(2, "p2")]],
  ])("the new run is followed: %s", (_name, answers) => {
    const { state, actions } = play([
      ...cancelledWhileSending,
      generate({ promptText: "a blue whale" }),
      ...answers,
      running("p1"),
      stepOf("p1", 20),
      finished("p1"),
      stepOf("p2", 4),
    ]);
    expect(alerts(actions)).toEqual([]);
    expect(historyReads(actions)).toEqual([]);
    expect(state).toMatchObject({ run: 2, generating: true, currentPromptId: "p2", progress: 20 });
    expect(logs(actions)).toContain("Prompt accepted! ID: p2. Waiting for engine...");
    expect(logs(actions)).not.toContain("Prompt accepted! ID: p1. Waiting for engine...");

    const done = play([finished("p2"), history("p2", withImage("p2")), imageRead("p2", "data:,2", 7)], state);
    expect(ofType(done.actions, "saveHistory")).toEqual([
      {
        type: "saveHistory",
        item: {
          id: "p2",
          prompt: "a blue whale",
          negative_prompt: "",
          timestamp: 7,
          image_url: "data:,2",
          width: 1024,
          height: 1024,
        },
      },
    ]);
    expect(done.state).toMatchObject({ generating: false, progress: 0 });
  });

  it("a late answer with no newer run becomes the current prompt and is fetched when it finishes", () => {
    const late = play([...cancelledWhileSending, answered(1, "p1"), finished("p1")]);
    expect(late.state).toMatchObject({ generating: false, currentPromptId: "p1" });
    expect(logs(late.actions)).toContain("Prompt accepted! ID: p1. Waiting for engine...");
    expect(historyReads(late.actions)).toEqual(["p1#0"]);
  });

  it("a late failure of the cancelled send alerts nothing", () => {
    const { state, actions } = play([...cancelledWhileSending, sendFailed(1, "engine restarting")]);
    expect(logs(actions)).toContain("Error during prompt submission: engine restarting");
    expect(alerts(actions)).toEqual([]);
    expect(state).toMatchObject({ generating: false, sending: false });
  });

  it("the fetch of a cancelled prompt stops when a new run starts", () => {
    const fetching = play([...cancelled, finished("p1")], started);
    expect(historyReads(fetching.actions)).toEqual(["p1#0"]);
    const { state, actions } = play(
      [generate(), history("p1", withImage("p1")), fetchFailed("p1", 0, "x"), retry("p1", 1), imageRead("p1", "data:,1")],
      fetching.state,
    );
    expect(actions.filter((a) => a.type !== "log" && a.type !== "sendPrompt" && a.type !== "showImage")).toEqual([]);
    expect(ofType(actions, "showImage")).toEqual([{ type: "showImage", dataUrl: null }]);
    expect(state).toMatchObject({ run: 2, generating: true, fetch: null });
  });

  it("the cancelled prompt's fetch still alerts when it finds no image and no new run started", () => {
    const fetching = play([...cancelled, finished("p1")], started);
    const { actions } = sixAttempts(fetching.state, "p1", (n) => history("p1", { p1: { outputs: {} } }, n));
    expect(historyReads([...fetching.actions, ...actions])).toEqual(["p1#0", "p1#1", "p1#2", "p1#3", "p1#4", "p1#5"]);
    expect(alerts(actions)).toEqual(["No image output found in ComfyUI history."]);
  });

  it("a stale queue-empty timer of the cancelled run fetches nothing for the new one", () => {
    const stale: ImageRunEvent = { type: "queueEmptyWaited", run: 1, promptId: "p1", report: 1 };
    const { actions } = play([queueEmpty, ...cancelled, generate(), answered(2, "p2"), stale], started);
    expect(historyReads(actions)).toEqual([]);
  });
});

describe("progress only rises within a run", () => {
  // Each step: an event and the progress shown after it.
  it.each<[string, [ImageRunEvent, number][]]>([
    [
      "the log's percentages after the messages, and a new bar starting at 0 %",
      [
        [running("p1"), 0],
        [stepOf("p1", 3), 15],
        [logPercent(10), 15],
        [logPercent(20), 20],
        [stepOf("p1", 19), 95],
        [logPercent(100), 100],
        [logPercent(0), 100],
        [stepOf("p1", 1), 100],
      ],
    ],
    [
      // The sampler's whole bar as one line: its first percentage is 0 %.
      "one carriage-return line at the end of sampling",
      [
        [stepOf("p1", 20), 100],
        [logPercent(0), 100],
      ],
    ],
    [
      "log percentages before the prompt runs are another prompt's",
      [
        [logPercent(100), 0],
        [running("p0"), 0],
        [logPercent(60), 0],
        [ws("execution_start", { prompt_id: "p1" }), 0],
        [logPercent(30), 30],
        [finished("p1"), 30],
        [logPercent(90), 30],
      ],
    ],
    [
      "a hidden image tab takes no log percentages",
      [
        [running("p1"), 0],
        [logPercent(40, false), 0],
        [logPercent(40), 40],
      ],
    ],
    [
      "odd progress messages",
      [
        [stepOf("p1", 5, 0), 0],
        [ws("progress", { prompt_id: "p1" }), 0],
        [stepOf("p1", 30), 100],
      ],
    ],
  ])("%s", (_name, steps) => {
    let state = started;
    for (const [event, shown] of steps) {
      state = stepImageRun(state, event).state;
      expect([event, state.progress]).toEqual([event, shown]);
    }
  });

  it("starts again from 0 with the next run", () => {
    const { state } = play([stepOf("p1", 15), failed("p1", "x"), generate(), answered(2, "p2"), stepOf("p2", 2)], started);
    expect(state.progress).toBe(10);
  });
});

describe("result fetch", () => {
  const begun = play([finished("p1")], started);
  const fetching = begun.state;

  function attempts(answer: (attempt: number) => ImageRunEvent) {
    const { state, actions } = sixAttempts(fetching, "p1", answer);
    return { state, actions: [...begun.actions, ...actions] };
  }

  const noHistory = "Failed to fetch image: No history found for this prompt ID";
  const notYet = "History not found yet, retrying in 2s...";

  it.each<[string, (attempt: number) => ImageRunEvent, string, string | null]>([
    ["no history", (n) => history("p1", {}, n), noHistory, notYet],
    ["an entry without outputs", (n) => history("p1", { p1: {} }, n), noHistory, notYet],
    [
      "outputs without images",
      (n) => history("p1", { p1: { outputs: { "9": { images: [] }, "10": {} } } }, n),
      "No image output found in ComfyUI history.",
      "Outputs found but no images yet, retrying in 2s...",
    ],
    [
      "a failing command",
      (n) => fetchFailed("p1", n, "get_comfyui_history is not available yet"),
      "Failed to fetch image: get_comfyui_history is not available yet",
      null,
    ],
  ])("%s: six attempts 2 s apart, then one alert", (_name, answer, alerted, retryLine) => {
    const { state, actions } = attempts(answer);
    expect(ofType(actions, "wait")).toHaveLength(5);
    expect(ofType(actions, "wait").every((a) => a.ms === 2000)).toBe(true);
    expect(logs(actions).filter((line) => line.startsWith("Fetching history"))).toEqual(
      [1, 2, 3, 4, 5, 6].map((n) => `Fetching history for ID: p1 (Attempt ${n})`),
    );
    expect(logs(actions).filter((line) => line === retryLine)).toHaveLength(retryLine ? 5 : 0);
    expect(alerts(actions)).toEqual([alerted]);
    expect(state).toMatchObject({ generating: false, progress: 0, fetch: null });
  });

  it("takes the first image of the lowest-numbered output node", () => {
    const ref = (filename: string) => ({ filename, subfolder: "", type: "output" });
    const outputs = {
      "12": { images: [ref("late.png")] },
      "10": { images: [ref("first.png"), ref("second.png")] },
      "9": { images: [] },
      // What names no file is passed over: a number, null, a name of another type, a node that is no object.
      "1": { images: [5, ref("after-a-number.png")] },
      "2": { images: [null] },
      "3": { images: [{ filename: 7, subfolder: "", type: "output" }] },
      "4": 42,
    };
    // The engine's answer as it may come, not as the page reads it.
    const { actions } = play([history("p1", { p1: { outputs } } as unknown as HistoryAnswer)], fetching);
    expect(ofType(actions, "readImage")).toEqual([{ type: "readImage", promptId: "p1", attempt: 0, file: ref("first.png") }]);
  });

  it("a retry timer or answer of another attempt does nothing", () => {
    expect(play([retry("p1", 3), history("p1", {}, 2)], fetching).actions).toEqual([]);
  });
});

describe("the engine stopping during a generation", () => {
  const reason = "The engine stopped: ComfyUI was ended by signal 9";
  const stopped: ImageRunEvent = { type: "engineStopped", reason };
  const waitedForQueue = { type: "queueEmptyWaited", run: 1, promptId: "p1", report: 1 } as const;
  const sending = play([generate()]).state;
  const fetching = play([finished("p1")], started).state;

  it.each<[string, ImageRunState, ImageRunEvent[]]>([
    ["while the prompt runs", started, [stepOf("p1", 19)]],
    ["while the prompt is on its way", sending, []],
    ["while its result is fetched", fetching, []],
  ])("%s ends it at once with the reason", (_name, from, before) => {
    const { state, actions } = play([...before, stopped], from);
    expect(alerts(actions)).toEqual([`Generation failed: ${reason}`]);
    expect(ofType(actions, "log").at(-1)).toEqual({ type: "log", text: `Generation failed: ${reason}`, level: "error" });
    expect(state).toMatchObject({ generating: false, progress: 0, fetch: null });
  });

  it.each<[string, ImageRunState, ImageRunEvent[]]>([
    ["the engine's later reports", started, [queueEmpty, waitedForQueue, finished("p1")]],
    ["a fetch's retries", fetching, [fetchFailed("p1", 0, "error sending request"), retry("p1", 1)]],
    ["the send's late failure", sending, [sendFailed(1, "error sending request")]],
    ["the send's late answer", sending, [answered(1, "p1"), finished("p1")]],
  ])("after it, %s read nothing and alert nothing", (_name, from, after) => {
    const { state } = play([stopped], from);
    const { actions } = play(after, state);
    expect(historyReads(actions)).toEqual([]);
    expect(alerts(actions)).toEqual([]);
  });

  it("the next Generate sends again", () => {
    const { state, actions } = play([stopped, generate()], started);
    expect(ofType(actions, "sendPrompt").map((a) => a.run)).toEqual([2]);
    expect(state).toMatchObject({ run: 2, generating: true, sending: true });
  });

  it("does nothing while no generation runs", () => {
    expect(play([stopped]).actions).toEqual([]);
    const ended = play([history("p1", withImage("p1")), imageRead("p1", "data:,1")], fetching).state;
    expect(play([stopped], ended).actions).toEqual([]);
  });
});

describe("checkpointInUse", () => {
  const model = (name: string) => ({ name, size: 2 * 1024 ** 3, preview_url: null });
  const usable = [model("b.safetensors"), model("c.safetensors")];
  it.each<[string, string, string]>([
    ["a usable selection", "c.safetensors", "c.safetensors"],
    ["the video checkpoint, largest but not listed", "realisticVisionV60B1_v51VAE.safetensors", "b.safetensors"],
    ["a deleted selection", "gone.safetensors", "b.safetensors"],
    ["no selection", "", "b.safetensors"],
  ])("%s: %s uses %s", (_name, selected, used) => {
    expect(checkpointInUse(usable, selected)).toBe(used);
  });

  it("is empty without usable checkpoints", () => {
    expect(checkpointInUse([], "a.safetensors")).toBe("");
  });
});
