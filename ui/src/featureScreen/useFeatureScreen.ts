import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { featureConfigs } from "./featureConfig";
import { createController, type FeatureController, type FeatureScreenOptions, type Latest } from "./featureController";
import { readSetupFlag } from "./setupStatus";
import type { FeatureId, FeatureNotice, FeatureScreenProps } from "./types";

export type { FeatureScreenOptions } from "./featureController";

/** The view under the heading, in the order of precedence. */
export type FeatureView = "waiting" | "notice" | "form" | "setup";

export function chooseFeatureView(state: {
  feature: FeatureId;
  nodeRegistered: boolean | null;
  isEngineReady: boolean;
  notice: FeatureNotice | null;
  setupDone: boolean;
}): FeatureView {
  if (state.feature === "music" && (state.nodeRegistered === null || !state.isEngineReady) && !state.notice)
    return "waiting";
  if (state.notice) return "notice";
  return state.setupDone ? "form" : "setup";
}

/**
 * The state and operations that the music, voice and video screens share: set-up check,
 * one-click install, model preparation and run tracking with retrieval.
 */
export function useFeatureScreen(feature: FeatureId, props: FeatureScreenProps, options: FeatureScreenOptions) {
  const config = featureConfigs[feature];
  const { t } = useTranslation();
  const [setupDone, setSetupDone] = useState(() => readSetupFlag(config));
  const [nodeRegistered, setNodeRegistered] = useState<boolean | null>(null);
  const [notice, setNotice] = useState<FeatureNotice | null>(null);
  const [isPreparing, setIsPreparing] = useState(false);
  const [isGenerating, setIsGenerating] = useState(false);
  const [isInstalling, setIsInstalling] = useState(false);
  const [progressPercent, setProgressPercent] = useState(0);
  const [statusText, setStatusText] = useState("");
  const [resultUrl, setResultUrl] = useState<string | null>(null);

  const latest = useRef<Latest>({ props, options, t });
  useLayoutEffect(() => {
    latest.current = { props, options, t };
  });

  const controllerRef = useRef<FeatureController | null>(null);
  if (!controllerRef.current) {
    controllerRef.current = createController(config, latest, {
      setSetupDone,
      setNodeRegistered,
      setNotice,
      setIsPreparing,
      setIsGenerating,
      setIsInstalling,
      setProgressPercent,
      setStatusText,
      setResultUrl,
    });
  }
  const controller = controllerRef.current;

  useEffect(() => {
    const stops = [
      latest.current.props.engineEvents.watch({
        message: (message) => controller.onWsMessage(message),
        line: (text) => controller.onLogLine(text),
      }),
    ];
    if (feature === "video")
      stops.push(latest.current.props.downloads.watchProgress((event) => controller.onDownloadProgress(event)));
    void controller.checkSetupStatus();
    return () => {
      stops.forEach((stop) => stop());
      controller.unmount();
    };
  }, [controller, feature]);

  return {
    t,
    config,
    controller,
    setupDone,
    nodeRegistered,
    notice,
    isPreparing,
    isGenerating,
    isInstalling,
    progressPercent,
    statusText,
    resultUrl,
    closeNotice: () => setNotice(null),
  };
}

export type FeatureScreen = ReturnType<typeof useFeatureScreen>;
