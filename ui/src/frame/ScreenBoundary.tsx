/*
 * Keeps a fault inside the shown screen in that screen: the frame, the side bar and the drawers
 * stay, the screen's place tells of the fault, and the log records it.
 */
import { TriangleAlert } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

interface ScreenBoundaryProps {
  /** Hears each fault once, as it is caught. */
  onFault(error: unknown): void;
  children: ReactNode;
}

interface ScreenBoundaryState {
  failed: boolean;
}

/** The frame gives each tab a boundary of its own (by key), so a tab change starts afresh. */
export class ScreenBoundary extends Component<ScreenBoundaryProps, ScreenBoundaryState> {
  state: ScreenBoundaryState = { failed: false };

  static getDerivedStateFromError(): ScreenBoundaryState {
    return { failed: true };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo): void {
    this.props.onFault(error);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return <ScreenFault onRetry={() => this.setState({ failed: false })} />;
  }
}

function ScreenFault({ onRetry }: { onRetry(): void }) {
  const { t } = useTranslation();
  return (
    <div role="alert" className="mx-auto flex max-w-xl flex-col items-center gap-3 py-20 text-center">
      <TriangleAlert className="h-10 w-10 text-red-400" aria-hidden="true" />
      <h2 className="text-lg font-bold text-white">{t("app.screen_failed")}</h2>
      <p className="text-sm text-zinc-400">{t("app.screen_failed_desc")}</p>
      <button
        type="button"
        onClick={onRetry}
        className="rounded-xl bg-white/5 px-4 py-2 text-sm font-bold text-zinc-200 hover:bg-white/10"
      >
        {t("app.screen_retry")}
      </button>
    </div>
  );
}

/** The log line of a fault: its message, or what it is when it is no Error. */
export function screenFaultText(error: unknown): string {
  const detail = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  return `The screen failed: ${detail}`;
}
