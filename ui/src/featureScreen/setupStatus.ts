/* A feature screen's set-up check against the engine, and the flag that remembers its outcome. */
import { invoke } from "../lib/bridge";
import type { FeatureConfig } from "./featureConfig";

/**
 * missing: the extension is not there; not_loaded: its folders are there but the engine lacks
 * its node types (an install that awaits the engine's restart, or one the engine failed to
 * import); not_ready: the node types are there, the models not yet; ready.
 */
export type SetupVerdict = "missing" | "not_loaded" | "not_ready" | "ready";

async function allNodesRegistered(config: FeatureConfig): Promise<boolean> {
  let registered = true;
  for (const nodeType of config.nodeTypes) {
    const answer = await invoke("check_node_registered", { nodeType });
    registered = registered && answer === true;
  }
  return registered;
}

async function allFoldersPresent(folders: readonly string[]): Promise<boolean> {
  let present = true;
  for (const folderName of folders) {
    const answer = await invoke("check_extension_installed", { folderName });
    present = present && answer === true;
  }
  return present;
}

/**
 * Asks the engine, one awaited command after another, whether the feature's extension and
 * models are there. `onNodeAnswer` hears the node check as soon as it is known (music shows
 * its waiting view until then). A failing command rejects.
 */
export async function runSetupCheck(
  config: FeatureConfig,
  onNodeAnswer?: (registered: boolean) => void,
): Promise<SetupVerdict> {
  const nodesRegistered = await allNodesRegistered(config);
  onNodeAnswer?.(nodesRegistered);

  const foldersPresent = config.extensionFolders.length > 0 && (await allFoldersPresent(config.extensionFolders));

  if (!nodesRegistered && !foldersPresent) return "missing";
  const modelsReady = await invoke(config.readinessCommand);
  if (!nodesRegistered) return "not_loaded";
  return modelsReady === true ? "ready" : "not_ready";
}

/**
 * Whether the engine lacks the feature's node types although the folders of every extension
 * the feature installs are there: installing again would change nothing. `nodesMissing`: the
 * node types are known to be missing already. A failing command rejects.
 */
export async function installedButNotLoaded(config: FeatureConfig, nodesMissing = false): Promise<boolean> {
  if (!nodesMissing && (await allNodesRegistered(config))) return false;
  return allFoldersPresent(config.installs.map((extension) => extension.folder));
}

export function writeSetupFlag(config: FeatureConfig, done: boolean): void {
  if (done) localStorage.setItem(config.setupFlag, "true");
  else localStorage.removeItem(config.setupFlag);
}

export function readSetupFlag(config: FeatureConfig): boolean {
  return localStorage.getItem(config.setupFlag) === "true";
}
