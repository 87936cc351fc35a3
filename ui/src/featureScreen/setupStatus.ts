/* A feature screen's set-up check against the engine, and the flag that remembers its outcome. */
import { invoke } from "../lib/bridge";
import type { FeatureConfig } from "./featureConfig";

export type SetupVerdict = "missing" | "ready" | "not_ready";

/**
 * Asks the engine, one awaited command after another, whether the feature's extension and
 * models are there. `onNodeAnswer` hears the node check as soon as it is known (music shows
 * its waiting view until then). A failing command rejects.
 */
export async function runSetupCheck(
  config: FeatureConfig,
  onNodeAnswer?: (registered: boolean) => void,
): Promise<SetupVerdict> {
  let nodesRegistered = true;
  for (const nodeType of config.nodeTypes) {
    const registered = await invoke("check_node_registered", { nodeType });
    nodesRegistered = nodesRegistered && registered === true;
  }
  onNodeAnswer?.(nodesRegistered);

  let foldersPresent = false;
  if (config.extensionFolders.length > 0) {
    foldersPresent = true;
    for (const folderName of config.extensionFolders) {
      const present = await invoke("check_extension_installed", { folderName });
      foldersPresent = foldersPresent && present === true;
    }
  }

  // A folder without its node types means an install that awaits the engine's restart: not missing.
  if (!nodesRegistered && !foldersPresent) return "missing";
  const modelsReady = await invoke(config.readinessCommand);
  return modelsReady === true && nodesRegistered ? "ready" : "not_ready";
}

export function writeSetupFlag(config: FeatureConfig, done: boolean): void {
  if (done) localStorage.setItem(config.setupFlag, "true");
  else localStorage.removeItem(config.setupFlag);
}

export function readSetupFlag(config: FeatureConfig): boolean {
  return localStorage.getItem(config.setupFlag) === "true";
}
