import { render } from "@testing-library/react";
import { vi } from "vitest";
import "./i18nKeys";
import { MusicGenerator, VideoGenerator, VoiceGenerator } from "../../../ui/src/features";
import type { FeatureId, FeatureScreenProps } from "../../../ui/src/features/types";

const screens = { music: MusicGenerator, voice: VoiceGenerator, video: VideoGenerator };

export function mountScreen(feature: FeatureId, isEngineReady = true) {
  const props = {
    isEngineReady,
    addLog: vi.fn(),
    onHistorySaved: vi.fn(),
    onRestartEngine: vi.fn(),
    engineDownReason: vi.fn((): string | null => null),
    followDownload: vi.fn((_id: number, download: () => Promise<unknown>) => download()) as FeatureScreenProps["followDownload"],
  };
  const Screen = screens[feature];
  const view = render(<Screen {...props} />);
  const lines = () => props.addLog.mock.calls.map(([text]) => text as string);
  return { ...view, props, lines };
}

/** Node and folder answers of a set-up check, by name. */
export const present = (names: string[]) => (args: Record<string, unknown>) =>
  names.includes(String(args.nodeType ?? args.folderName));
