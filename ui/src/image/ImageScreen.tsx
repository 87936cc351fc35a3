/*
 * The image screen: prompt, aspect and model, the picture, and the zoom view; it only wires
 * the image store (imageStore.ts) to React.
 */
import type { LucideIcon } from "lucide-react";
import {
  Check,
  Copy,
  Download,
  ExternalLink,
  Image as ImageIcon,
  LoaderCircle,
  Maximize2,
  Monitor,
  Smartphone,
  Square,
} from "lucide-react";
import { useTranslation } from "react-i18next";
import type { AspectRatio, ImageStore } from "./imageStore";
import { mergeClassNames } from "../lib/classNames";
import { useObjectUrl } from "../lib/mediaUrl";
import { openUrl, outsideAddresses } from "../lib/plugins";
import { useStore } from "../lib/store";
import type { ModelInfo } from "../lib/types";
import { checkpointInUse } from "../models/modelRules";
import type { ModelStore } from "../models/modelStore";
import { ZoomView } from "./ZoomView";

interface AspectButtonProps {
  icon: LucideIcon;
  label: string;
  active: boolean;
  onClick: () => void;
}

export function AspectButton({ icon: Icon, label, active, onClick }: AspectButtonProps) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onClick}
      className={mergeClassNames(
        "flex flex-1 flex-col items-center gap-2 rounded-xl border px-2 py-3 transition-colors",
        active
          ? "border-indigo-500 bg-indigo-500/10 text-indigo-300"
          : "border-white/5 bg-white/5 text-zinc-400 hover:text-zinc-300",
      )}
    >
      <Icon className="h-5 w-5" aria-hidden="true" />
      <span className="text-[10px] font-bold uppercase">{label}</span>
    </button>
  );
}

const ASPECTS: { id: AspectRatio; icon: LucideIcon; key: string }[] = [
  { id: "square", icon: Square, key: "generator.ratio_square" },
  { id: "vertical", icon: Smartphone, key: "generator.ratio_vertical" },
  { id: "horizontal", icon: Monitor, key: "generator.ratio_horizontal" },
];

interface ImageScreenProps {
  image: ImageStore;
  models: ModelStore;
  usable: ModelInfo[];
  engineReady: boolean;
}

function openTranslator() {
  openUrl(outsideAddresses().translator).catch((e) => console.error("Failed to open the translator:", e));
}

export function ImageScreen({ image, models, usable, engineReady }: ImageScreenProps) {
  const { t } = useTranslation();
  const state = useStore(image.store);
  // The list and the generation read the same choice, so what is shown is what is used.
  const checkpoint = checkpointInUse(usable, useStore(models.store).selectedModel);
  const shown = state.generatedImage;
  const shownUrl = useObjectUrl(shown);

  const overlayButton = (label: string, icon: LucideIcon, onClick: () => void) => {
    const Icon = icon;
    return (
      <button
        type="button"
        aria-label={label}
        title={label}
        onClick={onClick}
        className="rounded-xl bg-black/60 p-3 text-white backdrop-blur hover:bg-indigo-600"
      >
        <Icon className="h-5 w-5" aria-hidden="true" />
      </button>
    );
  };

  return (
    <div className="mx-auto flex max-w-6xl flex-col gap-6 lg:flex-row">
      <section className="min-w-0 flex-1">
        <div
          data-testid="image-preview"
          className="group relative flex aspect-square w-full items-center justify-center overflow-hidden rounded-2xl border border-white/5 bg-[#1c1c24]"
        >
          {state.generating ? (
            <div className="flex flex-col items-center gap-3 text-indigo-300">
              <LoaderCircle className="h-10 w-10 animate-spin" aria-hidden="true" />
              <span className="text-sm">{t("generator.generating")}</span>
              <span className="text-4xl font-bold text-white">{Math.round(state.progress)}%</span>
            </div>
          ) : shown ? (
            <>
              {shownUrl && <img src={shownUrl} alt={state.promptText} className="h-full w-full object-contain" />}
              {/* Shown on hover, and as soon as the keyboard reaches one of its buttons. */}
              <div className="absolute inset-0 flex items-center justify-center gap-3 bg-black/30 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
                {overlayButton(t("generator.copy"), state.copied ? Check : Copy, () => void image.copyImage())}
                {overlayButton(t("generator.save"), Download, () => void image.saveImage())}
                {overlayButton(t("generator.zoom"), Maximize2, () => image.setZoom(true))}
              </div>
            </>
          ) : (
            <div className="flex flex-col items-center gap-3 text-zinc-600">
              <ImageIcon className="h-16 w-16" aria-hidden="true" />
              <p className="text-sm text-zinc-400">{t("app.description")}</p>
            </div>
          )}
        </div>
      </section>

      <section className="flex w-full shrink-0 flex-col gap-5 lg:w-[400px]">
        <div className="flex items-center justify-between">
          <label htmlFor="image-prompt" className="text-sm font-bold text-white">
            {t("generator.generate")}
          </label>
          <button
            type="button"
            onClick={openTranslator}
            className="flex items-center gap-1 text-[11px] text-indigo-400 hover:text-indigo-300"
          >
            <ExternalLink className="h-3 w-3" aria-hidden="true" />
            {t("generator.translate_link")}
          </button>
        </div>
        <textarea
          id="image-prompt"
          value={state.promptText}
          placeholder={t("generator.prompt_placeholder")}
          onChange={(e) => image.setPrompt(e.target.value)}
          className="h-36 resize-none rounded-xl border border-white/10 bg-black/30 p-3 text-sm text-white focus:border-indigo-500"
        />

        <div className="flex flex-col gap-2">
          <label htmlFor="image-model" className="text-xs font-bold text-zinc-400">
            {t("models.tab_installed")}
          </label>
          <select
            id="image-model"
            value={checkpoint}
            onChange={(e) => models.selectModel(e.target.value)}
            className="rounded-xl border border-white/10 bg-black/30 px-3 py-2 text-sm text-white focus:border-indigo-500"
          >
            {usable.map((model) => (
              <option key={model.name} value={model.name}>
                {model.name}
              </option>
            ))}
          </select>
        </div>

        <div className="flex flex-col gap-2">
          <span className="text-xs font-bold text-zinc-400">{t("generator.aspect_ratio")}</span>
          <div className="flex gap-2">
            {ASPECTS.map((aspect) => (
              <AspectButton
                key={aspect.id}
                icon={aspect.icon}
                label={t(aspect.key)}
                active={state.aspectRatio === aspect.id}
                onClick={() => image.setAspectRatio(aspect.id)}
              />
            ))}
          </div>
        </div>

        <button
          type="button"
          onClick={() => void image.generateImage()}
          disabled={!engineReady || state.generating || usable.length === 0}
          className="flex items-center justify-center gap-2 rounded-xl bg-gradient-to-r from-indigo-600 to-purple-600 py-3 text-sm font-bold text-white shadow-lg shadow-indigo-900/40 transition-opacity hover:opacity-90 disabled:cursor-not-allowed disabled:opacity-40"
        >
          {state.generating ? (
            <>
              <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden="true" />
              {t("generator.generating")}
            </>
          ) : (
            <>
              <ImageIcon className="h-4 w-4" aria-hidden="true" />
              {t("generator.generate")}
            </>
          )}
        </button>
        {state.generating && (
          <button
            type="button"
            onClick={() => void image.cancelGeneration()}
            className="rounded-xl border border-white/10 py-2 text-sm text-zinc-300 hover:bg-white/5"
          >
            {t("generator.cancel")}
          </button>
        )}
      </section>

      {state.zoomOpen && shownUrl && (
        <ZoomView
          src={shownUrl}
          alt={state.promptText}
          label={t("generator.zoom")}
          copied={state.copied}
          onCopy={() => void image.copyImage()}
          onSave={() => void image.saveImage()}
          onClose={() => image.setZoom(false)}
        />
      )}
    </div>
  );
}
