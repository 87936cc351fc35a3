/*
 * The video screen: its form, its history item and its save; the shared feature screen does
 * the rest.
 */
import { useRef, useState, type ReactNode } from "react";
import { Video } from "lucide-react";
import {
  DownloadButton,
  EmptyResult,
  FeatureFrame,
  GenerateButton,
  PromptField,
  accentClasses,
} from "../featureScreen/FeatureFrame";
import { VIDEO_OUTPUT_PREFIX, buildVideoWorkflow, resolutionLabel, videoResolutions } from "./videoWorkflow";
import type { FeatureScreenProps, HistoryItem } from "../featureScreen/types";
import { useFeatureScreen } from "../featureScreen/useFeatureScreen";
import { usePlayerSource } from "../lib/mediaUrl";
import { videoFeature } from "./videoFeature";

/** Stored as 512 × 512 whatever size the run used. */
export function videoHistoryItem(prompt: string, videoUrl: string): HistoryItem {
  const now = Date.now();
  return {
    id: `video_${now}`,
    prompt,
    negative_prompt: "",
    timestamp: now,
    image_url: "",
    width: 512,
    height: 512,
    video_url: videoUrl,
    item_type: "video",
  };
}

export function VideoScreen(props: FeatureScreenProps) {
  const [promptText, setPromptText] = useState("");
  const [duration, setDuration] = useState(2);
  const [resolutionIndex, setResolutionIndex] = useState(0);
  const [steps, setSteps] = useState(20);
  const [cfg, setCfg] = useState(7);
  // Read by the retrieval at the time of saving, not at the send.
  const promptRef = useRef("");

  const screen = useFeatureScreen(videoFeature, props, {
    historyItem: (_promptId, dataUrl) => videoHistoryItem(promptRef.current, dataUrl),
    currentPrompt: () => promptRef.current,
  });
  const { t, feature, isGenerating, progressPercent, resultUrl: videoUrl } = screen;
  const colours = accentClasses("emerald");
  const [playerUrl, onPlayerError] = usePlayerSource(videoUrl);

  const changePrompt = (text: string) => {
    promptRef.current = text;
    setPromptText(text);
  };

  const generateVideo = async () => {
    if (promptText === "" || feature.isGenerating || !props.isEngineReady) return;
    const size = videoResolutions[resolutionIndex];
    const runPrefix = `${VIDEO_OUTPUT_PREFIX}_${Date.now()}`;
    feature.beginGeneration(runPrefix);
    const graph = buildVideoWorkflow(promptText, duration, size.width, size.height, steps, cfg, runPrefix);
    await feature.sendGeneration(graph, "Sending video prompt to ComfyUI...");
  };

  const saveVideoFile = () => {
    if (!videoUrl) return;
    const link = document.createElement("a");
    link.href = videoUrl;
    link.download = `generated_video_${Date.now()}.mp4`;
    document.body.appendChild(link);
    link.click();
    link.remove();
  };

  const row = (id: string, label: string, control: ReactNode, value: string) => (
    <div className="flex items-center gap-4">
      <label htmlFor={id} className="w-40 text-sm text-zinc-300">
        {label}
      </label>
      <div className="flex-1">{control}</div>
      <span className="w-16 text-right text-sm text-zinc-300">{value}</span>
    </div>
  );
  const slider = `w-full ${colours.slider}`;

  const form = (
    <div className="flex flex-col gap-4">
      <PromptField
        id="video-prompt-input"
        label={t("video.title")}
        value={promptText}
        placeholder={t("video.prompt_placeholder")}
        accent="emerald"
        onChange={changePrompt}
        t={t}
      />
      {row(
        "video-duration-input",
        t("video.duration_label"),
        <input
          id="video-duration-input"
          type="range"
          min={1}
          max={10}
          step={1}
          value={duration}
          disabled={isGenerating}
          onChange={(e) => setDuration(Number(e.target.value))}
          className={slider}
        />,
        `${duration}${t("video.duration_unit")}`,
      )}
      {row(
        "video-resolution-input",
        t("video.resolution_label"),
        <select
          id="video-resolution-input"
          value={resolutionIndex}
          disabled={isGenerating}
          onChange={(e) => setResolutionIndex(Number(e.target.value))}
          className="w-full rounded-lg border border-white/10 bg-black/30 p-2 text-sm text-zinc-100"
        >
          {videoResolutions.map((resolution, index) => (
            <option key={resolution.key} value={index}>
              {resolutionLabel(resolution, t)}
            </option>
          ))}
        </select>,
        videoResolutions[resolutionIndex].display,
      )}
      {row(
        "video-steps-input",
        t("video.steps_label"),
        <input
          id="video-steps-input"
          type="range"
          min={5}
          max={35}
          step={1}
          value={steps}
          disabled={isGenerating}
          onChange={(e) => setSteps(Number(e.target.value))}
          className={slider}
        />,
        String(Math.round(steps)),
      )}
      {row(
        "video-cfg-input",
        t("video.cfg_label"),
        <input
          id="video-cfg-input"
          type="range"
          min={1}
          max={15}
          step={0.5}
          value={cfg}
          disabled={isGenerating}
          onChange={(e) => setCfg(Number(e.target.value))}
          className={slider}
        />,
        cfg.toFixed(1),
      )}
      <GenerateButton
        id="video-generate-button"
        accent="emerald"
        disabled={!props.isEngineReady || isGenerating || promptText === ""}
        busy={isGenerating}
        label={isGenerating ? `${t("video.generating")} (${progressPercent}%)` : t("video.generate")}
        onClick={() => void generateVideo()}
      />
      <div className="border-t border-white/10 pt-4">
        {videoUrl ? (
          <div className="flex flex-col gap-3">
            <video controls loop src={playerUrl ?? undefined} onError={onPlayerError} className="w-full rounded-xl" />
            <DownloadButton label={t("video.download")} onClick={saveVideoFile} />
          </div>
        ) : (
          <EmptyResult icon={Video} text={t("video.no_video")} tall />
        )}
      </div>
    </div>
  );

  return (
    <FeatureFrame
      screen={screen}
      shell={props}
      accent="emerald"
      icon={Video}
      title={t("video.title")}
      backLabel="Back"
      progressCaption={(percent) => `${percent}% - Downloading...`}
      form={form}
    />
  );
}
