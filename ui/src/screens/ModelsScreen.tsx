/* The models screen: installed models and the catalogue, and the panel asking for a model. */
import { ArrowRight, Box, Check, Download, Globe, LoaderCircle, Search, Sparkles, Trash2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import { mergeClassNames } from "../lib/classNames";
import { useDrawnInParts } from "../lib/DrawnInParts";
import { outsideAddresses } from "../lib/plugins";
import { shownLanguage } from "../lib/shownLanguage";
import { useStore } from "../lib/store";
import type { ModelInfo } from "../lib/types";
import {
  checkpointInUse,
  cleanDescription,
  formatBytes,
  previewUrlOf,
  recommendedCheckpoint,
  RECOMMENDED_CHECKPOINT_ID,
  type CatalogueItem,
} from "../models/modelRules";
import type { ModelStore } from "../models/modelStore";
import { PreviewImage } from "../models/PreviewImage";

const GIB = 1024 ** 3;

// Cards drawn at once, and again each time the reader nears the end of those drawn; a multiple
// of every column count the grids use.
const CARDS_A_PART = 48;

// An installed model's card without a preview, or with one too large to draw.
const noPreview = (
  <div className="flex h-full items-center justify-center text-zinc-700">
    <Box className="h-12 w-12" aria-hidden="true" />
  </div>
);

interface ModelsScreenProps {
  models: ModelStore;
  usable: ModelInfo[];
}

export function ModelsScreen({ models, usable }: ModelsScreenProps) {
  const { t } = useTranslation();
  const { modelsTab } = useStore(models.store);
  const subTab = (id: "installed" | "marketplace", icon: typeof Box, label: string) => {
    const Icon = icon;
    return (
      <button
        type="button"
        aria-pressed={modelsTab === id}
        onClick={() => models.setModelsTab(id)}
        className={mergeClassNames(
          "flex items-center gap-2 rounded-xl px-4 py-2 text-sm font-bold transition-colors",
          modelsTab === id ? "bg-indigo-600 text-white" : "bg-white/5 text-zinc-400 hover:text-white",
        )}
      >
        <Icon className="h-4 w-4" aria-hidden="true" />
        {label}
      </button>
    );
  };
  return (
    <div className="mx-auto flex max-w-6xl flex-col gap-6">
      <div className="flex gap-2">
        {subTab("installed", Box, t("models.tab_installed"))}
        {subTab("marketplace", Globe, t("models.tab_marketplace"))}
      </div>
      {modelsTab === "installed" ? (
        <InstalledModels models={models} usable={usable} />
      ) : (
        <Marketplace models={models} />
      )}
    </div>
  );
}

function InstalledModels({ models, usable }: ModelsScreenProps) {
  const { t } = useTranslation();
  const { selectedModel, downloadProgress, installedModels } = useStore(models.store);
  const busy = Object.keys(downloadProgress).length > 0;
  const drawn = useDrawnInParts(installedModels, usable.length, CARDS_A_PART);
  const inUse = checkpointInUse(usable, selectedModel);
  if (usable.length === 0) {
    return (
      <div className="flex flex-col items-center gap-3 py-20 text-zinc-600">
        <Box className="h-16 w-16" aria-hidden="true" />
        <p className="text-sm text-zinc-400">{t("models.no_models")}</p>
      </div>
    );
  }
  return (
    <ul className="grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-3">
      {usable.slice(0, drawn.count).map((model) => {
        // Marked as the image screen uses it, not as stored: the stored name may be unusable.
        const selected = model.name === inUse;
        return (
          <li key={model.name} className="overflow-hidden rounded-2xl border border-white/5 bg-[#1c1c24]">
            <div className="group relative aspect-[4/3] bg-black/30">
              {model.preview_url ? (
                <PreviewImage
                  src={model.preview_url}
                  alt={model.name}
                  width={400}
                  height={300}
                  className="h-full w-full object-cover"
                  placeholder={noPreview}
                />
              ) : (
                noPreview
              )}
              <div className="absolute inset-x-0 bottom-0 bg-gradient-to-t from-black/90 to-transparent p-3">
                <p className="truncate text-sm font-bold text-white">{model.name}</p>
                <p className="text-[11px] text-zinc-400">{(model.size / GIB).toFixed(2)} GB</p>
              </div>
              <button
                type="button"
                aria-label={t("models.delete")}
                disabled={busy}
                onClick={() => void models.deleteInstalledModel(model.name, t("models.delete_confirm"), t("models.tab_installed"))}
                className="absolute top-2 right-2 rounded-lg bg-black/60 p-2 text-zinc-300 opacity-0 transition-opacity group-hover:opacity-100 focus:opacity-100 hover:bg-red-500/80 disabled:cursor-not-allowed disabled:grayscale"
              >
                <Trash2 className="h-4 w-4" aria-hidden="true" />
              </button>
            </div>
            <div className="p-3">
              {selected ? (
                <div className="flex items-center justify-center gap-2 rounded-xl bg-emerald-500/10 py-2 text-sm font-bold text-emerald-400">
                  <Check className="h-4 w-4" aria-hidden="true" />
                  {t("models.selected")}
                </div>
              ) : (
                <button
                  type="button"
                  onClick={() => models.selectModel(model.name)}
                  className="w-full rounded-xl bg-white/5 py-2 text-sm text-zinc-300 hover:bg-white/10"
                >
                  {t("models.use_model")}
                </button>
              )}
            </div>
          </li>
        );
      })}
      {drawn.mark}
    </ul>
  );
}

function Description({ html }: { html: string }) {
  // No "<" is left after cleaning, so only character references are interpreted.
  return <p className="line-clamp-2 text-[11px] text-zinc-400" dangerouslySetInnerHTML={{ __html: cleanDescription(html) }} />;
}

function Marketplace({ models }: { models: ModelStore }) {
  const { t, i18n } = useTranslation();
  const { searchQuery, searchResults, downloadProgress } = useStore(models.store);
  const busy = Object.keys(downloadProgress).length > 0;
  const drawn = useDrawnInParts(searchResults, searchResults.length, CARDS_A_PART);
  return (
    <div className="flex flex-col gap-5">
      <div className="relative">
        <Search className="absolute top-1/2 left-3 h-4 w-4 -translate-y-1/2 text-zinc-500" aria-hidden="true" />
        <input
          type="search"
          value={searchQuery}
          placeholder={t("models.search_placeholder")}
          onChange={(e) => models.setSearchQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void models.searchCatalogue();
          }}
          className="w-full rounded-xl border border-white/10 bg-black/30 py-3 pr-3 pl-10 text-sm text-white focus:border-indigo-500"
        />
      </div>
      <ul className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4">
        {searchResults.slice(0, drawn.count).map((item: CatalogueItem) => {
          const preview = previewUrlOf(item);
          const progress = item.id === undefined ? undefined : downloadProgress[item.id];
          const downloading = progress !== undefined;
          return (
            <li key={item.id} className="flex flex-col overflow-hidden rounded-2xl border border-white/5 bg-[#1c1c24]">
              <div className="relative aspect-[3/4] bg-black/30">
                {preview && (
                  <PreviewImage
                    src={preview}
                    alt={item.name ?? ""}
                    width={300}
                    height={400}
                    className="h-full w-full object-cover"
                  />
                )}
                {downloading && (
                  <div className="absolute inset-0 flex flex-col items-center justify-center gap-2 bg-black/70 p-4">
                    <span className="text-lg font-bold text-white">
                      {progress === 0 ? "MB..." : `${Math.round(progress)}%`}
                    </span>
                    <div className="h-1 w-full overflow-hidden rounded bg-white/10">
                      <div className="h-full bg-indigo-500" style={{ width: `${progress}%` }} />
                    </div>
                  </div>
                )}
              </div>
              <div className="flex flex-1 flex-col gap-2 p-3">
                <p className="truncate text-sm font-bold text-white">{item.name}</p>
                {item.description ? (
                  <div>
                    <p className="text-[10px] font-bold text-zinc-400">
                      {shownLanguage(i18n) === "ja" ? "説明 (英語)" : "Description (English)"}
                    </p>
                    <Description html={item.description} />
                  </div>
                ) : null}
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => void models.startModelDownload(item)}
                  className="mt-auto flex items-center justify-center gap-2 rounded-xl bg-indigo-600 py-2 text-sm font-bold text-white hover:bg-indigo-500 disabled:cursor-not-allowed disabled:bg-zinc-700 disabled:text-zinc-400"
                >
                  <Download className="h-4 w-4" aria-hidden="true" />
                  {downloading ? t("models.downloading") : t("models.download")}
                </button>
              </div>
            </li>
          );
        })}
        {drawn.mark}
      </ul>
    </div>
  );
}

interface ModelRequiredPanelProps {
  models: ModelStore;
  onGoToSearch: () => void;
}

export function ModelRequiredPanel({ models, onGoToSearch }: ModelRequiredPanelProps) {
  const { t } = useTranslation();
  const { downloadProgress, downloadBytes } = useStore(models.store);
  const progress = downloadProgress[RECOMMENDED_CHECKPOINT_ID];
  const bytes = downloadBytes[RECOMMENDED_CHECKPOINT_ID];
  const downloading = progress !== undefined;
  const busy = Object.keys(downloadProgress).length > 0;
  return (
    <div className="mx-auto flex max-w-4xl flex-col items-center gap-8 py-10">
      <div className="flex flex-col items-center gap-3 text-center">
        <Sparkles className="h-10 w-10 text-indigo-400" aria-hidden="true" />
        <h2 className="text-2xl font-bold text-white">{t("model_setup.title")}</h2>
        <p className="max-w-xl text-sm text-zinc-400">{t("model_setup.desc")}</p>
      </div>
      <div className="grid w-full grid-cols-1 gap-4 md:grid-cols-2">
        <div className="flex flex-col gap-3 rounded-2xl border border-indigo-500/20 bg-[#1c1c24] p-6">
          <span className="w-fit rounded-full bg-amber-500/10 px-2 py-0.5 text-sm">⭐</span>
          <h3 className="font-bold text-white">{t("model_setup.recommend_title")}</h3>
          <p className="text-xs text-zinc-400">{t("model_setup.recommend_desc")}</p>
          <button
            type="button"
            disabled={busy}
            onClick={() => void models.startModelDownload(recommendedCheckpoint(outsideAddresses().modelHub))}
            className="mt-auto flex items-center justify-center gap-2 rounded-xl bg-indigo-600 py-3 text-sm font-bold text-white hover:bg-indigo-500 disabled:cursor-not-allowed disabled:opacity-70"
          >
            {downloading ? (
              <>
                <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden="true" />
                <span>{Math.round(progress)}%</span>
                {bytes && (
                  <span className="text-xs font-normal opacity-80">
                    {formatBytes(bytes.downloaded)} / {formatBytes(bytes.total)}
                  </span>
                )}
              </>
            ) : (
              <>
                <Download className="h-4 w-4" aria-hidden="true" />
                {t("model_setup.download_start")}
              </>
            )}
          </button>
        </div>
        <div className="flex flex-col gap-3 rounded-2xl border border-white/5 bg-[#1c1c24] p-6">
          <Search className="h-6 w-6 text-zinc-400" aria-hidden="true" />
          <h3 className="font-bold text-white">{t("model_setup.more_models_title")}</h3>
          <p className="text-xs text-zinc-400">{t("model_setup.more_models_desc")}</p>
          <button
            type="button"
            onClick={onGoToSearch}
            className="mt-auto flex items-center justify-center gap-2 rounded-xl bg-white/5 py-3 text-sm font-bold text-zinc-200 hover:bg-white/10"
          >
            {t("model_setup.go_to_search")}
            <ArrowRight className="h-4 w-4" aria-hidden="true" />
          </button>
        </div>
      </div>
    </div>
  );
}
