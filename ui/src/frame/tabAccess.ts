/* Which tabs can be opened while the engine is not ready. */
import type { TabId } from "../page";

/**
 * Whether a tab button can be pressed. While the engine is not ready only the current tab is,
 * and the settings, so that start arguments such as --cpu can be fixed before the next start;
 * from the settings the image tab leads back to the onboarding.
 */
export function tabOpenable(tab: TabId, activeTab: TabId, engineReady: boolean): boolean {
  if (engineReady || tab === activeTab || tab === "settings") return true;
  return activeTab === "settings" && tab === "generator";
}
