/* The onboarding shown while the engine is not ready: the managed setup and the launch. */
import { memo, type ReactNode } from "react";
import { CircleAlert, LoaderCircle, RefreshCw, Sparkles } from "lucide-react";
import { useTranslation } from "react-i18next";
import { joinClassNames } from "../lib/classNames";
import type { GpuInfo } from "../lib/types";

interface StepCardProps {
  number: string;
  title: string;
  description: string;
  action: ReactNode;
  textColor: string;
  bgColor: string;
}

export function StepCard({ number, title, description, action, textColor, bgColor }: StepCardProps) {
  return (
    <div className="flex flex-col gap-3 rounded-2xl border border-white/5 bg-[#1c1c24] p-6">
      <div className="flex items-center gap-3">
        <span
          className={joinClassNames(
            "flex h-8 w-8 shrink-0 items-center justify-center rounded-full text-sm font-bold",
            textColor,
            bgColor,
          )}
        >
          {number}
        </span>
        <h3 className="font-bold text-white">{title}</h3>
      </div>
      <p className="text-[11px] leading-relaxed text-zinc-400">{description}</p>
      <div className="mt-auto">{action}</div>
    </div>
  );
}

interface OnboardingProps {
  managedSetupRunning: boolean;
  /** The value under the managed-setup key of the download progress, if any. */
  setupProgress: number | undefined;
  gpuInfo: GpuInfo | null;
  onManagedSetup: () => void;
  onLaunch: () => void;
}

export const Onboarding = memo(function Onboarding({
  managedSetupRunning,
  setupProgress,
  gpuInfo,
  onManagedSetup,
  onLaunch,
}: OnboardingProps) {
  const { t } = useTranslation();
  const setupButton = (
    <div className="flex flex-col gap-3">
      <button
        type="button"
        onClick={onManagedSetup}
        disabled={managedSetupRunning}
        className="flex w-full items-center justify-center gap-2 rounded-xl bg-indigo-600 px-4 py-3 text-sm font-bold text-white transition-colors hover:bg-indigo-500 disabled:cursor-not-allowed disabled:opacity-60"
      >
        {managedSetupRunning ? (
          <>
            <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden="true" />
            {setupProgress !== undefined && setupProgress > 0 ? `${Math.round(setupProgress)}%` : "Setting up..."}
          </>
        ) : (
          <>
            <Sparkles className="h-4 w-4" aria-hidden="true" />
            {t("onboarding.managed_setup_start")}
          </>
        )}
      </button>
      {gpuInfo && (
        <div className="rounded-lg border border-white/5 bg-black/20 px-3 py-2 text-[11px]">
          <div className="text-zinc-400">{t("onboarding.detected_gpu")}</div>
          <div className="truncate font-medium text-zinc-200">{gpuInfo.gpu_name}</div>
        </div>
      )}
    </div>
  );
  const launchButton = (
    <button
      type="button"
      onClick={onLaunch}
      className="flex w-full items-center justify-center gap-2 rounded-xl bg-emerald-700 px-4 py-3 text-sm font-bold text-white transition-colors hover:bg-emerald-800"
    >
      <RefreshCw className="h-4 w-4" aria-hidden="true" />
      {t("onboarding.step3_launch")}
    </button>
  );

  return (
    <div className="relative mx-auto flex max-w-3xl flex-col items-center gap-8 py-12">
      <Sparkles className="pointer-events-none absolute top-0 h-64 w-64 text-indigo-500/5" aria-hidden="true" />
      <div className="relative flex flex-col items-center gap-3 text-center">
        <CircleAlert className="h-10 w-10 text-amber-400" aria-hidden="true" />
        <h2 className="text-2xl font-bold text-white">{t("onboarding.welcome")}</h2>
        <p className="text-sm text-zinc-400">{t("onboarding.guide_desc")}</p>
      </div>
      <div className="relative grid w-full grid-cols-1 gap-4 md:grid-cols-2">
        <StepCard
          number="1"
          title={t("onboarding.managed_setup_title")}
          description={t("onboarding.managed_setup_desc")}
          action={setupButton}
          textColor="text-indigo-300"
          bgColor="bg-indigo-500/20"
        />
        <StepCard
          number="2"
          title={t("onboarding.step3_title")}
          description={t("onboarding.step3_desc")}
          action={launchButton}
          textColor="text-emerald-300"
          bgColor="bg-emerald-500/20"
        />
      </div>
    </div>
  );
});
