/* The frame's handlers, made once per page. */
import type { Page, TabId } from "../page";

/** The frame's handlers, made once per page, so that the parts drawn with them keep their props. */
export function frameActions(page: Page) {
  return {
    selectTab: (id: TabId) => page.frame.set({ activeTab: id }),
    openConsole: () => page.frame.set({ consoleOpen: true }),
    closeConsole: () => page.frame.set({ consoleOpen: false }),
    openHistory: () => page.frame.set({ historyOpen: true }),
    closeHistory: () => page.frame.set({ historyOpen: false }),
    restartEngine: () => void page.supervisor.restartEngine(),
    runManagedSetup: () => void page.supervisor.runManagedSetup(),
    launch: () => void page.supervisor.launchFromOnboarding(),
  };
}
