/*
 * The page's frame: the side bar, the header, the drawers and the one screen the active tab
 * shows, drawn from the page's stores (page.ts).
 */
import { useEffect, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { ConsoleDrawer } from "./drawers/ConsoleDrawer";
import { HistoryDrawer } from "./drawers/HistoryDrawer";
import type { FeatureScreenProps } from "./featureScreen/types";
import { frameActions } from "./frame/frameActions";
import { Header } from "./frame/Header";
import { ProgressBar } from "./frame/ProgressBar";
import { ScreenBoundary, screenFaultText } from "./frame/ScreenBoundary";
import { Sidebar } from "./frame/Sidebar";
import { WaitingOverlay } from "./frame/WaitingOverlay";
import { ImageScreen } from "./image/ImageScreen";
import { useStore } from "./lib/store";
import type { HistoryItem } from "./lib/types";
import { usableModels } from "./models/modelRules";
import { SETUP_PROGRESS_KEY } from "./models/modelStore";
import { createPage } from "./page";
import { MusicScreen } from "./music/MusicScreen";
import { ModelRequiredPanel, ModelsScreen } from "./screens/ModelsScreen";
import { Onboarding } from "./screens/Onboarding";
import { Settings } from "./screens/Settings";
import { engineDownReason, isEngineReady } from "./supervision/shownStatus";
import { VideoScreen } from "./video/VideoScreen";
import { VoiceScreen } from "./voice/VoiceScreen";

export default function MainApp() {
  const { t } = useTranslation();
  const [page] = useState(createPage);
  const [actions] = useState(() => frameActions(page));
  useEffect(() => {
    page.start();
    return () => page.stop();
  }, [page]);

  const supervision = useStore(page.supervisor.store);
  const frame = useStore(page.frame);
  const { historyItems } = useStore(page.history.store);
  const models = useStore(page.models.store);
  const image = useStore(page.image.store);

  const status = supervision.engineStatus;
  const ready = isEngineReady(status);
  const starting = status === "Starting";
  const tab = frame.activeTab;
  const usable = usableModels(models.installedModels);

  const featureProps: FeatureScreenProps = {
    isEngineReady: ready,
    addLog: page.log.addLog,
    onHistorySaved: page.history.reload,
    onRestartEngine: page.supervisor.restartEngine,
    engineDownReason: () => engineDownReason(page.supervisor.store.get().engineStatus),
    downloads: page.models,
    engineEvents: page.supervisor.engineEvents,
    importErrors: page.importErrors.linesFor,
  };

  const deleteHistoryEntry = (event: MouseEvent, id: string) => {
    event.stopPropagation();
    void page.history.deleteEntry(id, t("history.delete_confirm"), t("history.title"));
  };

  const restoreHistoryItem = (item: HistoryItem) => {
    page.image.restore(item);
    page.frame.set({ historyOpen: false });
  };

  const copyLogs = () => {
    const text = page.log.store.get().lines.map((line) => line.text).join("\n");
    navigator.clipboard?.writeText(text).catch((e) => console.error("Failed to copy logs:", e));
    page.log.addLog("Logs copied to clipboard!");
  };

  function content() {
    if (tab === "settings") {
      return (
        <Settings
          bootArgs={supervision.bootArgs}
          gpuInfo={supervision.gpuInfo}
          onBootArgsChange={(text) => page.supervisor.setBootArgs(text)}
        />
      );
    }
    if (tab === "models") return <ModelsScreen models={page.models} usable={usable} />;
    if (!ready) {
      if (starting) return null;
      return (
        <Onboarding
          managedSetupRunning={supervision.managedSetupRunning}
          setupProgress={models.downloadProgress[SETUP_PROGRESS_KEY]}
          gpuInfo={supervision.gpuInfo}
          onManagedSetup={actions.runManagedSetup}
          onLaunch={actions.launch}
        />
      );
    }
    switch (tab) {
      case "music":
        return <MusicScreen {...featureProps} />;
      case "voice":
        return <VoiceScreen {...featureProps} />;
      case "video":
        return <VideoScreen {...featureProps} />;
      default:
        return usable.length === 0 ? (
          <ModelRequiredPanel
            models={page.models}
            onGoToSearch={() => {
              page.models.setModelsTab("marketplace");
              actions.selectTab("models");
            }}
          />
        ) : (
          <ImageScreen image={page.image} models={page.models} usable={usable} engineReady={ready} />
        );
    }
  }

  return (
    <div className="relative flex h-screen w-screen overflow-hidden bg-gradient-to-br from-[#0f0f11] to-[#1a1a24] text-zinc-100">
      <ProgressBar status={status} imageProgress={image.generating ? image.progress : null} />
      <Sidebar activeTab={tab} engineReady={ready} onSelect={actions.selectTab} />
      <div className="flex min-w-0 flex-1 flex-col">
        <Header
          status={status}
          bootArgs={supervision.bootArgs}
          onRestart={actions.restartEngine}
          onOpenConsole={actions.openConsole}
          onOpenHistory={actions.openHistory}
        />
        <main className="scrollbar-hide flex-1 overflow-y-auto p-8">
          <ScreenBoundary key={tab} onFault={(error) => page.log.addLog(screenFaultText(error), "error")}>
            {content()}
          </ScreenBoundary>
        </main>
      </div>
      <WaitingOverlay restarting={supervision.restarting} starting={starting} />
      {frame.historyOpen && (
        <HistoryDrawer
          items={historyItems}
          onClose={actions.closeHistory}
          onRestore={restoreHistoryItem}
          onDelete={deleteHistoryEntry}
          onSave={(item, group) => void page.history.saveMedia(item, group)}
        />
      )}
      {frame.consoleOpen && (
        <ConsoleDrawer
          log={page.log.store}
          onCopy={copyLogs}
          onClear={page.log.clear}
          onClose={actions.closeConsole}
        />
      )}
    </div>
  );
}
