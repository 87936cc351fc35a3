/*
 * The hook of the music, voice and video screens: their store (featureStore.ts) wired to React
 * and to the engine's events.
 */
import { useEffect, useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import type { FeatureConfig } from "./featureConfig";
import { useStore } from "../lib/store";
import { createFeatureStore, type FeatureScreenOptions, type FeatureStore, type Latest } from "./featureStore";
import type { FeatureId, FeatureNotice, FeatureScreenProps } from "./types";

export type { FeatureScreenOptions } from "./featureStore";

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
 * Wires a music, voice or video screen's store to React and to the engine's events: the state
 * and operations that the three screens share.
 */
export function useFeatureScreen(config: FeatureConfig, props: FeatureScreenProps, options: FeatureScreenOptions) {
  const { t } = useTranslation();
  const latest = useRef<Latest>({ props, options, t });
  useLayoutEffect(() => {
    latest.current = { props, options, t };
  });

  const featureRef = useRef<FeatureStore | null>(null);
  if (!featureRef.current) featureRef.current = createFeatureStore(config, latest);
  const feature = featureRef.current;
  const state = useStore(feature.store);

  useEffect(() => {
    const stops = [
      latest.current.props.engineEvents.watch({
        message: (message) => feature.onWsMessage(message),
        line: (text) => feature.onLogLine(text),
      }),
    ];
    if (config.id === "video")
      stops.push(latest.current.props.downloads.watchProgress((event) => feature.onDownloadProgress(event)));
    void feature.checkSetupStatus();
    return () => {
      stops.forEach((stop) => stop());
      feature.unmount();
    };
  }, [feature, config.id]);

  return {
    t,
    config,
    feature,
    setupDone: state.setupDone,
    nodeRegistered: state.nodeRegistered,
    notice: state.notice,
    isPreparing: state.activity === "preparing",
    isGenerating: state.activity !== "idle",
    isInstalling: state.installing,
    progressPercent: state.progressPercent,
    statusText: state.statusText,
    resultUrl: state.resultUrl,
    closeNotice: feature.closeNotice,
  };
}

export type FeatureScreen = ReturnType<typeof useFeatureScreen>;
