/*
 * The layout that the music, voice and video screens share: the card, the set-up and
 * missing-extension panels, and the form's common parts.
 */
import type { ReactNode } from "react";
import {
  CircleCheck,
  Download,
  ExternalLink,
  LoaderCircle,
  RefreshCw,
  Send,
  TriangleAlert,
  type LucideIcon,
} from "lucide-react";
import { mergeClassNames } from "../lib/classNames";
import { usePlayerSource } from "../lib/mediaUrl";
import { outsideAddresses } from "../lib/plugins";
import { ExtensionNotLoadedPanel } from "./ExtensionNotLoadedPanel";
import { NoticePanel, OpenEngineButton } from "./NoticePanel";
import { chooseFeatureView, type FeatureScreen } from "./useFeatureScreen";
import type { FeatureScreenProps } from "./types";

// Whole class names, so that Tailwind finds them in the sources.
const accents = {
  indigo: {
    text: "text-indigo-400",
    button: "bg-indigo-600 hover:bg-indigo-500",
    bar: "bg-indigo-500",
    ring: "focus:border-indigo-500",
    slider: "accent-indigo-500",
  },
  purple: {
    text: "text-purple-400",
    button: "bg-purple-600 hover:bg-purple-700",
    bar: "bg-purple-500",
    ring: "focus:border-purple-500",
    slider: "accent-purple-500",
  },
  emerald: {
    text: "text-emerald-400",
    button: "bg-emerald-700 hover:bg-emerald-800",
    bar: "bg-emerald-500",
    ring: "focus:border-emerald-500",
    slider: "accent-emerald-500",
  },
} as const;

export type Accent = keyof typeof accents;
export const accentClasses = (accent: Accent) => accents[accent];

export function textAreaClasses(accent: Accent): string {
  return mergeClassNames(
    "w-full resize-none rounded-xl border border-white/10 bg-black/30 p-3 text-sm text-zinc-100",
    accents[accent].ring,
  );
}

interface FrameProps {
  screen: FeatureScreen;
  shell: FeatureScreenProps;
  accent: Accent;
  icon: LucideIcon;
  title: string;
  /** Label of the panel's Back button. */
  backLabel: string;
  /** Text under the preparation progress bar, none for music. */
  progressCaption?: (percent: number) => string;
  form: ReactNode;
}

/** The card of a feature screen and the one view chosen under its heading. */
export function FeatureFrame({ screen, shell, accent, icon: Icon, title, backLabel, progressCaption, form }: FrameProps) {
  const { t, config, feature } = screen;
  const view = chooseFeatureView({
    feature: config.id,
    nodeRegistered: screen.nodeRegistered,
    isEngineReady: shell.isEngineReady,
    notice: screen.notice,
    setupDone: screen.setupDone,
  });
  const colours = accents[accent];

  return (
    <div id={config.containerId} className="mx-auto w-full max-w-3xl p-6">
      <div className="relative overflow-hidden rounded-2xl border border-white/5 bg-[#1c1c24] p-6 shadow-xl">
        <Icon aria-hidden="true" className={mergeClassNames("pointer-events-none absolute -right-6 -top-6 h-40 w-40 opacity-5", colours.text)} />
        <div className="relative mb-6 flex items-center gap-3">
          <Icon aria-hidden="true" className={mergeClassNames("h-6 w-6", colours.text)} />
          <h2 className="text-xl font-bold text-zinc-100">{title}</h2>
        </div>
        <div className="relative">
          {view === "waiting" && (
            <div className="flex flex-col items-center gap-3 py-12 text-center">
              <LoaderCircle aria-hidden="true" className={mergeClassNames("h-10 w-10 animate-spin", colours.text)} />
              <h3 className="text-lg font-semibold text-zinc-100">{t("settings.engine_starting")}</h3>
              <p className="max-w-md text-sm text-zinc-400">{t("app.setup_desc")}</p>
            </div>
          )}
          {view === "notice" && screen.notice?.type === "not_loaded" && (
            <ExtensionNotLoadedPanel
              t={t}
              extensionNames={config.installs.map((extension) => extension.name)}
              errorLines={screen.notice.errorLines}
              backLabel={backLabel}
              onOpen={() => void feature.openComfyUI()}
              onRestart={shell.onRestartEngine}
              onBack={screen.closeNotice}
            />
          )}
          {view === "notice" && screen.notice?.type === "missing_node" && (
            <MissingExtensionPanel
              t={t}
              extensionName={config.panelExtensionName}
              showRestart={screen.notice.showRestart === true}
              isInstalling={screen.isInstalling}
              backLabel={backLabel}
              onInstall={() => void feature.autoInstallExtension()}
              onOpen={() => void feature.openComfyUI()}
              onRestart={shell.onRestartEngine}
              onBack={screen.closeNotice}
            />
          )}
          {view === "form" && form}
          {view === "setup" && (
            <div className="flex flex-col items-center gap-4 py-8 text-center">
              <LoaderCircle
                aria-hidden="true"
                className={mergeClassNames("h-10 w-10", colours.text, screen.isPreparing && "animate-spin")}
              />
              <h3 className="text-lg font-semibold text-zinc-100">{t("app.setup_required")}</h3>
              <p className="max-w-md text-sm text-zinc-400">{t("app.setup_desc")}</p>
              <button
                type="button"
                disabled={!shell.isEngineReady || screen.isPreparing}
                onClick={() => void feature.prepareModels()}
                className={mergeClassNames(
                  "flex items-center gap-2 rounded-xl px-6 py-3 font-semibold text-white disabled:cursor-not-allowed disabled:opacity-50",
                  colours.button,
                )}
              >
                {screen.isPreparing && <LoaderCircle aria-hidden="true" className="h-4 w-4 animate-spin" />}
                {screen.isPreparing ? t("app.preparing_models") : t("app.prepare_models")}
              </button>
              {screen.isPreparing && (
                <div className="w-full max-w-md">
                  <div className="h-2 w-full overflow-hidden rounded-full bg-white/10">
                    <div
                      role="progressbar"
                      aria-valuenow={screen.progressPercent}
                      aria-valuemin={0}
                      aria-valuemax={100}
                      className={mergeClassNames("h-full transition-all", colours.bar)}
                      style={{ width: `${screen.progressPercent}%` }}
                    />
                  </div>
                  {progressCaption && (
                    <p className="mt-2 text-xs text-zinc-400">{progressCaption(screen.progressPercent)}</p>
                  )}
                </div>
              )}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

interface PanelProps {
  t: (key: string) => string;
  extensionName: string;
  showRestart: boolean;
  isInstalling: boolean;
  backLabel: string;
  onInstall(): void;
  onOpen(): void;
  onRestart(): void;
  onBack(): void;
}

export function MissingExtensionPanel(p: PanelProps) {
  const { t } = p;
  return (
    <NoticePanel
      tone="red"
      heading={
        <>
          {p.showRestart ? (
            <CircleCheck aria-hidden="true" className="h-5 w-5 text-green-400" />
          ) : (
            <TriangleAlert aria-hidden="true" className="h-5 w-5 text-red-400" />
          )}
          {p.showRestart ? t("app.install_success") : t("app.missing_extension")}
        </>
      }
      backLabel={p.backLabel}
      onBack={p.onBack}
    >
      <p className="mb-4 text-sm text-zinc-300">
        {p.showRestart ? t("app.install_success") : t("app.missing_extension_desc")}
      </p>
      {p.showRestart ? (
        <button
          type="button"
          onClick={p.onRestart}
          className="mb-3 flex w-full items-center justify-center gap-2 rounded-lg bg-green-700 px-4 py-2 font-semibold text-white hover:bg-green-800"
        >
          <RefreshCw aria-hidden="true" className="h-4 w-4" />
          {t("settings.restart_engine")}
        </button>
      ) : (
        <>
          <div className="mb-4 flex items-center justify-between rounded-lg bg-black/40 px-3 py-2 font-mono text-sm text-zinc-200">
            <span>{p.extensionName}</span>
            <button
              type="button"
              title={t("app.open_comfyui")}
              aria-label={t("app.open_comfyui")}
              onClick={p.onOpen}
              className="rounded p-1 text-zinc-400 hover:bg-white/10 hover:text-zinc-100"
            >
              <ExternalLink aria-hidden="true" className="h-4 w-4" />
            </button>
          </div>
          <div className="mb-3 flex flex-wrap gap-2">
            <button
              type="button"
              disabled={p.isInstalling}
              onClick={p.onInstall}
              className="flex items-center gap-2 rounded-lg bg-red-600 px-4 py-2 font-semibold text-white hover:bg-red-700 disabled:cursor-not-allowed disabled:opacity-50"
            >
              {p.isInstalling ? (
                <LoaderCircle aria-hidden="true" className="h-4 w-4 animate-spin" />
              ) : (
                <Download aria-hidden="true" className="h-4 w-4" />
              )}
              {p.isInstalling ? t("app.installing_extension") : t("app.one_click_install")}
            </button>
            <OpenEngineButton t={t} onOpen={p.onOpen} />
          </div>
          <p className="mb-3 text-xs italic text-zinc-400">{t("app.install_guide")}</p>
        </>
      )}
    </NoticePanel>
  );
}

/** Label row of a prompt area: the label, the translator link and the English-only badge. */
function PromptRow({ label, htmlFor, t }: { label: string; htmlFor: string; t: (key: string) => string }) {
  return (
    <div className="mb-2 flex items-center gap-3">
      <label htmlFor={htmlFor} className="text-sm font-medium text-zinc-300">
        {label}
      </label>
      <a
        href={outsideAddresses().translator}
        target="_blank"
        rel="noreferrer"
        className="flex items-center gap-1 text-xs text-zinc-400 hover:text-zinc-100"
      >
        <ExternalLink aria-hidden="true" className="h-3 w-3" />
        {t("generator.translate_link")}
      </a>
      <span lang="en" className="ml-auto rounded bg-white/10 px-2 py-0.5 text-[10px] font-semibold uppercase text-zinc-400">
        English Only
      </span>
    </div>
  );
}

/** A screen's prompt: its label row over a four-line text area. */
export function PromptField(props: {
  id: string;
  label: string;
  value: string;
  placeholder: string;
  accent: Accent;
  onChange(value: string): void;
  t: (key: string) => string;
}) {
  return (
    <div>
      <PromptRow label={props.label} htmlFor={props.id} t={props.t} />
      <textarea
        id={props.id}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
        placeholder={props.placeholder}
        rows={4}
        className={textAreaClasses(props.accent)}
      />
    </div>
  );
}

export function GenerateButton(props: {
  id?: string;
  accent: Accent;
  disabled: boolean;
  busy: boolean;
  label: string;
  onClick(): void;
}) {
  return (
    <button
      id={props.id}
      type="button"
      disabled={props.disabled}
      onClick={props.onClick}
      className={mergeClassNames(
        "flex w-full items-center justify-center gap-2 rounded-xl px-6 py-3 font-semibold text-white disabled:cursor-not-allowed disabled:opacity-50",
        accents[props.accent].button,
      )}
    >
      {props.busy ? (
        <LoaderCircle aria-hidden="true" className="h-5 w-5 animate-spin" />
      ) : (
        <Send aria-hidden="true" className="h-5 w-5" />
      )}
      {props.label}
    </button>
  );
}

/** The result area's placeholder, with the faint feature icon. */
export function EmptyResult({ icon: Icon, text, tall }: { icon: LucideIcon; text: string; tall?: boolean }) {
  return (
    <div
      className={mergeClassNames(
        "flex flex-col items-center justify-center gap-2 rounded-xl py-10 text-zinc-400",
        tall && "min-h-64 border-2 border-dashed border-white/10",
      )}
    >
      <Icon aria-hidden="true" className="h-12 w-12 opacity-20" />
      <p className="text-sm">{text}</p>
    </div>
  );
}

/** A finished clip with its download button, or the placeholder while there is none. */
export function AudioResult(props: {
  audioUrl: string | null;
  downloadLabel: string;
  onDownload(): void;
  icon: LucideIcon;
  emptyText: string;
}) {
  const [playerUrl, onPlayerError] = usePlayerSource(props.audioUrl);
  return (
    <div className="border-t border-white/10 pt-4">
      {props.audioUrl ? (
        <div className="flex flex-col gap-3">
          <audio controls src={playerUrl ?? undefined} onError={onPlayerError} className="w-full" />
          <DownloadButton label={props.downloadLabel} onClick={props.onDownload} />
        </div>
      ) : (
        <EmptyResult icon={props.icon} text={props.emptyText} />
      )}
    </div>
  );
}

export function DownloadButton({ label, onClick }: { label: string; onClick(): void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex items-center gap-2 rounded-lg bg-white/10 px-4 py-2 text-sm text-zinc-100 hover:bg-white/20"
    >
      <Download aria-hidden="true" className="h-4 w-4" />
      {label}
    </button>
  );
}
