import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Activity } from "lucide-react";
import { invoke, listen } from "./lib/bridge";
import { isError, statusText, type EngineStatus } from "./lib/engineStatus";
import { mergeClassNames } from "./lib/classNames";

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export default function MainApp() {
  const { t } = useTranslation();
  const [status, setStatus] = useState<string>("");
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let active = true;
    let heardEvent = false;
    let unlisten: (() => void) | undefined;

    const show = (text: string, asError: boolean) => {
      setStatus(text);
      setFailed(asError);
    };

    // Subscribe before reading, so no change between the two is lost.
    listen<EngineStatus>("engine-status-changed", (e) => {
      if (!active) return;
      heardEvent = true;
      show(statusText(e.payload), isError(e.payload));
    }).then(
      (stop) => {
        if (active) unlisten = stop;
        else stop();
      },
      () => {}, // without a bridge the failed read below already says so
    );

    invoke<EngineStatus>("get_engine_status").then(
      (s) => {
        // An event that came first is newer than this reply.
        if (active && !heardEvent) show(statusText(s), isError(s));
      },
      (e: unknown) => {
        if (active) show(errorText(e), true);
      },
    );

    return () => {
      active = false;
      unlisten?.();
    };
  }, []);

  return (
    <div className="flex h-screen w-screen items-center justify-center bg-[#0f0f11] text-zinc-100">
      <div className="w-96 rounded-2xl border border-indigo-500/20 bg-[#16161a] p-8 shadow-xl shadow-indigo-950/40">
        <h1 className="text-2xl font-bold tracking-tight text-indigo-300">{t("app.title")}</h1>
        <div className="mt-6 flex items-center gap-3 text-sm">
          <Activity className="h-4 w-4 text-indigo-400" aria-hidden="true" />
          <span className="text-zinc-400">{t("settings.engine_status")}</span>
          <span
            id="engine-status"
            className={mergeClassNames(
              "ml-auto font-medium text-indigo-200",
              failed && "text-red-400",
            )}
          >
            {status}
          </span>
        </div>
      </div>
    </div>
  );
}
