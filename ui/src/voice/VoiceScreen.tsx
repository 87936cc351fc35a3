/*
 * The voice screen: its form, its history item and its save; the shared feature screen does
 * the rest.
 */
import { useRef, useState } from "react";
import { Mic } from "lucide-react";
import { saveDataUrl } from "../lib/saveDataUrl";
import {
  AudioResult,
  FeatureFrame,
  GenerateButton,
  PromptField,
  textAreaClasses,
} from "../featureScreen/FeatureFrame";
import { VOICE_OUTPUT_PREFIX, buildVoiceWorkflow } from "./voiceWorkflow";
import type { FeatureScreenProps, HistoryItem } from "../featureScreen/types";
import { useFeatureScreen } from "../featureScreen/useFeatureScreen";
import { voiceFeature } from "./voiceFeature";

export const INITIAL_VOICE_DESCRIPTION = "A female speaker with a clear and calm voice.";

/** The description travels in the field that image items use for their negative prompt. */
export function voiceHistoryItem(promptId: string, prompt: string, description: string, audioUrl: string): HistoryItem {
  return {
    id: promptId,
    prompt,
    negative_prompt: description,
    timestamp: Date.now(),
    image_url: "",
    width: 0,
    height: 0,
    audio_url: audioUrl,
    item_type: "voice",
  };
}

export function VoiceScreen(props: FeatureScreenProps) {
  const [promptText, setPromptText] = useState("");
  const [voiceDescription, setVoiceDescription] = useState(INITIAL_VOICE_DESCRIPTION);
  const sent = useRef({ prompt: "", description: "" });

  const screen = useFeatureScreen(voiceFeature, props, {
    historyItem: (promptId, dataUrl) =>
      voiceHistoryItem(promptId, sent.current.prompt, sent.current.description, dataUrl),
  });
  const { t, feature, isGenerating, progressPercent, statusText, resultUrl: audioUrl } = screen;

  const generateVoice = async () => {
    if (promptText === "" || feature.isGenerating || !props.isEngineReady) return;
    const runPrefix = `${VOICE_OUTPUT_PREFIX}_${Date.now()}`;
    feature.beginGeneration(runPrefix);
    sent.current = { prompt: promptText, description: voiceDescription };
    const graph = buildVoiceWorkflow(promptText, voiceDescription, runPrefix);
    await feature.sendGeneration(graph, "Sending voice prompt to ComfyUI...");
  };

  const saveVoiceFile = () =>
    saveDataUrl(audioUrl, {
      filter: { name: "Audio", extensions: ["wav"] },
      defaultPath: `generated_voice_${Date.now()}.wav`,
      failure: "Failed to save:",
    });

  const buttonLabel = !isGenerating
    ? t("voice.generate")
    : statusText !== ""
      ? statusText
      : `${t("voice.generating")} (${progressPercent}%)`;

  const form = (
    <div className="flex flex-col gap-4">
      <PromptField
        id="voice-prompt-input"
        label={t("voice.prompt_label")}
        value={promptText}
        placeholder={t("voice.prompt_placeholder")}
        accent="purple"
        onChange={setPromptText}
        t={t}
      />
      <div>
        <label htmlFor="voice-description-input" className="mb-2 block text-sm font-medium text-zinc-300">
          {t("voice.description_label")}
        </label>
        <textarea
          id="voice-description-input"
          value={voiceDescription}
          onChange={(e) => setVoiceDescription(e.target.value)}
          placeholder={t("voice.description_placeholder")}
          rows={2}
          className={textAreaClasses("purple")}
        />
      </div>
      <GenerateButton
        accent="purple"
        disabled={!props.isEngineReady || isGenerating || promptText === ""}
        busy={isGenerating}
        label={buttonLabel}
        onClick={() => void generateVoice()}
      />
      <AudioResult
        audioUrl={audioUrl}
        downloadLabel={t("voice.download")}
        onDownload={() => void saveVoiceFile()}
        icon={Mic}
        emptyText={t("voice.no_audio")}
      />
    </div>
  );

  return (
    <FeatureFrame
      screen={screen}
      shell={props}
      accent="purple"
      icon={Mic}
      title={t("voice.title")}
      backLabel={t("app.back")}
      progressCaption={(percent) => `${percent}% - ${t("models.downloading")}`}
      form={form}
    />
  );
}
