import { render } from "@testing-library/react";
import { vi } from "vitest";
import "./i18nKeys";
import type { FeatureId } from "../../../ui/src/featureScreen/types";
import type { ArgsOf } from "../../../ui/src/lib/commands";
import { ModelStore } from "../../../ui/src/models/modelStore";
import { MusicScreen } from "../../../ui/src/music/MusicScreen";
import { EngineFeed } from "../../../ui/src/supervision/engineFeed";
import { VideoScreen } from "../../../ui/src/video/VideoScreen";
import { VoiceScreen } from "../../../ui/src/voice/VoiceScreen";

const screens = { music: MusicScreen, voice: VoiceScreen, video: VideoScreen };

export function mountScreen(feature: FeatureId, isEngineReady = true) {
  // The page's model store, with the page's one "download-progress" subscription feeding it.
  const models = new ModelStore();
  // The page's one subscription to the engine's events, with the model store watching it first.
  const engineEvents = new EngineFeed();
  engineEvents.watch({ downloadProgress: models.onDownloadProgress });
  engineEvents.open();
  const props = {
    isEngineReady,
    addLog: vi.fn(),
    onHistorySaved: vi.fn(),
    onRestartEngine: vi.fn(),
    engineDownReason: vi.fn((): string | null => null),
    downloads: models,
    engineEvents,
    importErrors: vi.fn((_folder: string): readonly string[] => []),
  };
  const Screen = screens[feature];
  const view = render(<Screen {...props} />);
  const lines = () => props.addLog.mock.calls.map(([text]) => text as string);
  return { ...view, props, models, engineEvents, lines };
}

/** Node and folder answers of a set-up check, by name. */
export const present =
  (names: string[]) => (args: ArgsOf<"check_node_registered"> | ArgsOf<"check_extension_installed">) =>
    names.includes("nodeType" in args ? args.nodeType : args.folderName);
