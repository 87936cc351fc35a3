import type { TFunction } from "i18next";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { Failure, fakeBridge, settle, type FakeBridge } from "../fakeBridge";
import { createFeatureStore, type FeatureActivity, type Latest } from "../../../ui/src/featureScreen/featureStore";
import { ModelStore } from "../../../ui/src/models/modelStore";
import { EngineFeed } from "../../../ui/src/supervision/engineFeed";
import { voiceFeature } from "../../../ui/src/voice/voiceFeature";

vi.mock("../../../ui/src/lib/plugins", () => ({
  openUrl: vi.fn(async () => {}),
  outsideAddresses: () => ({ modelCatalogue: "https://catalogue.test", modelHub: "https://hub.test/", translator: "https://translate.test" }),
}));

let bridge: FakeBridge;

function voiceStore() {
  const latest: { current: Latest } = {
    current: {
      props: {
        isEngineReady: true,
        addLog: vi.fn(),
        onHistorySaved: vi.fn(),
        onRestartEngine: vi.fn(),
        engineDownReason: () => null,
        downloads: new ModelStore(),
        engineEvents: new EngineFeed(),
        importErrors: () => [],
      },
      options: { historyItem: vi.fn() },
      t: ((key: string) => key) as unknown as TFunction,
    },
  };
  return createFeatureStore(voiceFeature, latest);
}

const finished = (promptId: string) => ({ type: "executing", data: { node: null, prompt_id: promptId } });

/** A press of Prepare or Generate, whose send the engine accepts or refuses, or the preparation's end. */
type Step = "prepare" | "prepare refused" | "generate" | "generate refused" | "prepared";

async function take(feature: ReturnType<typeof voiceStore>, step: Step) {
  if (step === "prepared") feature.onWsMessage(finished("prep-1"));
  else {
    const refused = step.endsWith("refused");
    const preparing = step.startsWith("prepare");
    bridge.answer("send_prompt", refused ? new Failure("refused") : { prompt_id: preparing ? "prep-1" : "gen-1" });
    if (preparing) void feature.prepareModels();
    else {
      feature.beginGeneration("VoiceGen_1");
      void feature.sendGeneration({}, "Sending voice prompt to ComfyUI...");
    }
  }
  await settle();
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
  bridge = fakeBridge().answer("check_node_registered", true).answer("check_extension_installed", true).answer("check_voice_model_ready", true);
});

describe("a feature screen's activity", () => {
  it.each([
    [[], "idle", false, 0],
    [["prepare"], "preparing", true, 1],
    [["prepare", "prepare"], "preparing", true, 1],
    [["prepare", "prepared"], "idle", false, 1],
    [["prepare refused"], "idle", false, 1],
    [["generate"], "generating", true, 1],
    [["generate refused"], "idle", false, 1],
    [["prepare", "prepared", "generate"], "generating", true, 2],
  ] as [Step[], FeatureActivity, boolean, number][])("after %j is %s", async (steps, activity, generating, sends) => {
    const feature = voiceStore();
    for (const step of steps) await take(feature, step);
    expect({ activity: feature.store.get().activity, generating: feature.isGenerating }).toEqual({ activity, generating });
    // A preparation is sent once, however often it is asked for while it runs.
    expect(bridge.callsOf("send_prompt")).toHaveLength(sends);
  });

  it("a finished preparation marks the set-up done", async () => {
    bridge.answer("send_prompt", { prompt_id: "prep-1" });
    const feature = voiceStore();
    await feature.prepareModels();
    feature.onWsMessage(finished("prep-1"));
    await settle();
    expect(feature.store.get()).toMatchObject({ activity: "idle", setupDone: true });
    expect(localStorage.getItem("voice_setup_done")).toBe("true");
  });
});
