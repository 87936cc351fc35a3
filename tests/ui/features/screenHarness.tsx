import { render } from "@testing-library/react";
import { vi } from "vitest";
import "./i18nKeys";
import type { FeatureId } from "../../../ui/src/featureScreen/types";
import { listen } from "../../../ui/src/lib/bridge";
import type { ArgsOf } from "../../../ui/src/lib/commands";
import type { DownloadProgress } from "../../../ui/src/lib/types";
import { ModelStore } from "../../../ui/src/models/modelStore";
import { MusicScreen } from "../../../ui/src/music/MusicScreen";
import { VideoScreen } from "../../../ui/src/video/VideoScreen";
import { VoiceScreen } from "../../../ui/src/voice/VoiceScreen";

const screens = { music: MusicScreen, voice: VoiceScreen, video: VideoScreen };

export function mountScreen(feature: FeatureId, isEngineReady = true) {
  // The page's model store, with the page's one "download-progress" subscription feeding it.
  const models = new ModelStore();
  void listen<DownloadProgress>("download-progress", (e) => models.onDownloadProgress(e.payload));
  const props = {
    isEngineReady,
    addLog: vi.fn(),
    onHistorySaved: vi.fn(),
    onRestartEngine: vi.fn(),
    engineDownReason: vi.fn((): string | null => null),
    downloads: models,
  };
  const Screen = screens[feature];
  const view = render(<Screen {...props} />);
  const lines = () => props.addLog.mock.calls.map(([text]) => text as string);
  return { ...view, props, models, lines };
}

/** Node and folder answers of a set-up check, by name. */
export const present =
  (names: string[]) => (args: ArgsOf<"check_node_registered"> | ArgsOf<"check_extension_installed">) =>
    names.includes("nodeType" in args ? args.nodeType : args.folderName);
