/*
 * The music screen: its form, its history item and its save; the shared feature screen does
 * the rest.
 */
import { useRef, useState } from "react";
import { Music } from "lucide-react";
import { saveDataUrl } from "../lib/saveDataUrl";
import {
  AudioResult,
  FeatureFrame,
  GenerateButton,
  PromptField,
  accentClasses,
} from "../featureScreen/FeatureFrame";
import { MUSIC_DURATION_SLIDER, MUSIC_OUTPUT_PREFIX, buildMusicWorkflow } from "./musicWorkflow";
import type { FeatureScreenProps, HistoryItem } from "../featureScreen/types";
import { useFeatureScreen } from "../featureScreen/useFeatureScreen";
import { musicFeature } from "./musicFeature";

export function musicHistoryItem(promptId: string, prompt: string, audioUrl: string): HistoryItem {
  return {
    id: promptId,
    prompt,
    negative_prompt: "",
    timestamp: Date.now(),
    image_url: "",
    width: 0,
    height: 0,
    audio_url: audioUrl,
    item_type: "music",
  };
}

export function MusicScreen(props: FeatureScreenProps) {
  const [promptText, setPromptText] = useState("");
  const [duration, setDuration] = useState(10);
  // Fixed at the send, so edits during a run do not reach the history item.
  const sentPrompt = useRef("");

  const screen = useFeatureScreen(musicFeature, props, {
    historyItem: (promptId, dataUrl) => musicHistoryItem(promptId, sentPrompt.current, dataUrl),
  });
  const { t, feature, isGenerating, progressPercent, statusText, resultUrl: audioUrl } = screen;
  const colours = accentClasses("indigo");

  const generateMusic = async () => {
    if (promptText === "" || feature.isGenerating || !props.isEngineReady) return;
    // Each run names its files, so that a fall-back to the disk finds this run's clip only.
    const runPrefix = `${MUSIC_OUTPUT_PREFIX}_${Date.now()}`;
    feature.beginGeneration(runPrefix);
    sentPrompt.current = promptText;
    const graph = buildMusicWorkflow(promptText, duration, runPrefix);
    await feature.sendGeneration(graph, "Sending music prompt to ComfyUI...");
  };

  const saveMusicFile = async () => {
    const path = await saveDataUrl(audioUrl, {
      filter: { name: "Audio", extensions: ["wav"] },
      defaultPath: `generated_music_${Date.now()}.wav`,
      failure: "Failed to save:",
      // The log console keeps the failure, beside the alert.
      logFailure: (text) => props.addLog(text, "error"),
    });
    if (path) props.addLog(`Saved music to: ${path}`);
  };

  const buttonLabel = !isGenerating
    ? t("music.generate")
    : statusText !== ""
      ? statusText
      : progressPercent === 0
        ? `${t("music.generating")} (${t("music.generating_initial")})`
        : `${t("music.generating")} (${progressPercent}%)`;

  const form = (
    <div className="flex flex-col gap-4">
      <PromptField
        id="music-prompt-input"
        label={t("music.title")}
        value={promptText}
        placeholder={t("music.prompt_placeholder")}
        accent="indigo"
        onChange={setPromptText}
        t={t}
      />
      <div className="flex items-center gap-4">
        <label htmlFor="music-duration-input" className="text-sm text-zinc-300">
          {t("music.duration_label") || "長さ"}
        </label>
        <input
          id="music-duration-input"
          type="range"
          min={MUSIC_DURATION_SLIDER.min}
          max={MUSIC_DURATION_SLIDER.max}
          step={MUSIC_DURATION_SLIDER.step}
          value={duration}
          disabled={isGenerating}
          onChange={(e) => setDuration(Number(e.target.value))}
          className={`flex-1 ${colours.slider}`}
        />
        <span className="w-16 text-right text-sm text-zinc-300">
          {duration}
          {t("music.duration_unit") || "秒"}
        </span>
      </div>
      <GenerateButton
        accent="indigo"
        disabled={!props.isEngineReady || isGenerating || promptText === ""}
        busy={isGenerating}
        label={buttonLabel}
        onClick={() => void generateMusic()}
      />
      <AudioResult
        audioUrl={audioUrl}
        downloadLabel={t("music.download")}
        onDownload={() => void saveMusicFile()}
        icon={Music}
        emptyText={t("music.no_audio")}
      />
    </div>
  );

  return (
    <FeatureFrame
      screen={screen}
      shell={props}
      accent="indigo"
      icon={Music}
      title={t("music.title")}
      backLabel={t("app.back")}
      form={form}
    />
  );
}
