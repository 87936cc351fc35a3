/* The settings screen: the language, the engine's start arguments and the GPU. */
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { LANGUAGE_NAMES, shownLanguage } from "../lib/shownLanguage";
import type { GpuInfo } from "../lib/types";

interface SettingsRowProps {
  label: string;
  description: string;
  control: ReactNode;
}

export function SettingsRow({ label, description, control }: SettingsRowProps) {
  return (
    <div className="flex items-center justify-between gap-6 py-4">
      <div className="min-w-0">
        <div className="text-sm font-bold text-white">{label}</div>
        <div className="text-xs text-zinc-400">{description}</div>
      </div>
      <div className="shrink-0">{control}</div>
    </div>
  );
}

interface SettingsProps {
  bootArgs: string;
  gpuInfo: GpuInfo | null;
  onBootArgsChange: (text: string) => void;
}

export function Settings({ bootArgs, gpuInfo, onBootArgsChange }: SettingsProps) {
  const { t, i18n } = useTranslation();
  return (
    <div className="mx-auto max-w-2xl py-8">
      <h2 className="mb-6 text-2xl font-bold text-white">{t("settings.title")}</h2>
      <div className="rounded-2xl border border-white/5 bg-[#1c1c24] px-6">
        <SettingsRow
          label={t("settings.boot_args")}
          description={t("settings.boot_args_desc")}
          control={
            <input
              type="text"
              aria-label={t("settings.boot_args")}
              value={bootArgs}
              placeholder="--lowvram --force-fp16"
              onChange={(e) => onBootArgsChange(e.target.value)}
              className="w-64 rounded-lg border border-white/10 bg-black/30 px-3 py-2 font-mono text-xs text-white focus:border-indigo-500"
            />
          }
        />
        <div className="h-px bg-white/5" />
        <SettingsRow
          label={t("settings.gpu_detected")}
          description={t("settings.gpu_name_label")}
          control={
            <span className="text-sm text-zinc-300">{gpuInfo ? gpuInfo.gpu_name : t("settings.scanning")}</span>
          }
        />
        <SettingsRow
          label={t("settings.language")}
          description={t("settings.choose_language")}
          control={
            <select
              aria-label={t("settings.language")}
              value={shownLanguage(i18n)}
              onChange={(e) => void i18n.changeLanguage(e.target.value)}
              className="rounded-lg border border-white/10 bg-black/30 px-3 py-2 text-sm text-white focus:border-indigo-500"
            >
              {(["ja", "en"] as const).map((code) => (
                <option key={code} value={code} lang={code}>
                  {LANGUAGE_NAMES[code]}
                </option>
              ))}
            </select>
          }
        />
      </div>
    </div>
  );
}
