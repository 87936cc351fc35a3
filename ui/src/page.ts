/*
 * The page's stores, made and wired together once: what several screens share, and the
 * supervisor that starts and stops it all.
 */
import { HistoryStore } from "./history/historyStore";
import { ImageStore } from "./image/imageStore";
import { Store } from "./lib/store";
import { ModelStore } from "./models/modelStore";
import { checkpointInUse, usableModels } from "./models/modelRules";
import { ImportErrors } from "./supervision/importErrors";
import { PageLog } from "./supervision/log";
import { engineDownReason, EngineSupervisor, isEngineReady } from "./supervision/supervisor";

export type TabId = "generator" | "music" | "voice" | "video" | "models" | "settings";

export interface FrameState {
  activeTab: TabId;
  historyOpen: boolean;
  consoleOpen: boolean;
}

/** All page state that several screens share, wired together once per page. */
export function createPage() {
  const frame = new Store<FrameState>({ activeTab: "generator", historyOpen: false, consoleOpen: false });
  const imageTabShown = () => frame.get().activeTab === "generator";
  const log = new PageLog();
  const history = new HistoryStore();
  const models = new ModelStore(imageTabShown);
  const image = new ImageStore({
    addLog: log.addLog,
    // Asked only once the page runs, after the supervisor below exists.
    isEngineReady: () => isEngineReady(supervisor.store.get().engineStatus),
    imageTabShown,
    usableModelCount: () => usableModels(models.store.get().installedModels).length,
    checkpointInUse: () => {
      const { installedModels, selectedModel } = models.store.get();
      return checkpointInUse(usableModels(installedModels), selectedModel);
    },
    onHistorySaved: (item) => history.addSaved(item),
  });
  const supervisor: EngineSupervisor = new EngineSupervisor({
    addLog: log.addLog,
    loadModels: () => void models.loadModels(),
    refreshCheckpoints: () => void models.refreshCheckpoints(),
    loadHistory: () => void history.reload(),
    setManagedSetupMarker: models.setManagedSetupMarker,
    onDownloadProgress: models.onDownloadProgress,
    onEngineMessage: image.handleEngineMessage,
    onEnginePercent: image.onEnginePercent,
  });
  log.onStaleDatabase = () => void supervisor.repairDatabase();
  // Heard from the page's start on, whichever screen is shown: the engine reports them only as it starts.
  const importErrors = new ImportErrors();

  // The catalogue fills itself the first time its sub-tab is shown.
  let seenTabs = `${frame.get().activeTab}/${models.store.get().modelsTab}`;
  const searchWhenMarketplaceShown = () => {
    const tabs = `${frame.get().activeTab}/${models.store.get().modelsTab}`;
    if (tabs === seenTabs) return;
    seenTabs = tabs;
    if (tabs === "models/marketplace" && models.store.get().searchResults.length === 0) void models.searchCatalogue();
  };
  // A generation cannot outlive the engine that runs it.
  let engineUp = false;
  const endGenerationWhenEngineGoesDown = () => {
    const reason = engineDownReason(supervisor.store.get().engineStatus);
    if (reason !== null && engineUp) void image.engineStopped(reason);
    engineUp = reason === null;
  };
  const watches: (() => void)[] = [];

  return {
    frame,
    log,
    history,
    models,
    image,
    supervisor,
    importErrors,
    start: () => {
      engineUp = isEngineReady(supervisor.store.get().engineStatus);
      watches.push(
        frame.subscribe(searchWhenMarketplaceShown),
        models.store.subscribe(searchWhenMarketplaceShown),
        supervisor.store.subscribe(endGenerationWhenEngineGoesDown),
        supervisor.engineEvents.watch({
          status: (status) => {
            if (status === "Starting") importErrors.clear();
          },
          line: importErrors.hear,
        }),
      );
      supervisor.start();
    },
    stop: () => {
      watches.splice(0).forEach((unwatch) => unwatch());
      supervisor.stop();
    },
  };
}

export type Page = ReturnType<typeof createPage>;
