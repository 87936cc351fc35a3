/*
 * The back end's commands, each with its arguments and reply: the one table the bridge's
 * `invoke` is typed by.
 */
import { contract, type BareName, type NoArgs } from "./contract";
import type { EngineStatus } from "./engineStatus";
import type { GpuInfo, HistoryItem, ModelInfo, WorkflowGraph } from "./types";

/**
 * The back end's commands: the camel-case argument keys it reads and the JSON it answers. The
 * answers of the engine's own server (`send_prompt`, `get_comfyui_history`) are whatever that
 * server sent, so they stay unknown until looked at.
 */
export const commands = {
  get_engine_status: contract<NoArgs, EngineStatus>(),
  update_comfyui_path: contract<{ path: string }, null>(),
  check_managed_comfyui: contract<NoArgs, boolean>(),
  /** Answers the managed engine root. */
  setup_managed_comfyui: contract<NoArgs, string>(),
  /** `args`: the user's extra engine arguments; none without the key or with null. */
  start_comfyui: contract<{ args?: string | null }, null>(),
  stop_comfyui: contract<NoArgs, null>(),
  refresh_comfyui: contract<NoArgs, null>(),
  interrupt_comfyui: contract<NoArgs, null>(),
  reset_comfyui_db: contract<NoArgs, null>(),
  get_hardware_info: contract<NoArgs, GpuInfo>(),
  get_available_models: contract<NoArgs, ModelInfo[]>(),
  delete_model: contract<{ name: string }, null>(),
  /** Without `subFolder` the file goes to the checkpoints. */
  download_model: contract<{ modelId: number; url: string; fileName: string; subFolder?: string | null }, null>(),
  /** The back end passes any JSON on; the page sends only graphs. */
  send_prompt: contract<{ prompt: WorkflowGraph }, unknown>(),
  get_comfyui_history: contract<{ promptId: string }, unknown>(),
  /** Answers a data URL. */
  get_comfyui_image: contract<{ filename: string; subfolder: string; imageType: string }, string>(),
  /** Answers a data URL. */
  get_latest_output: contract<{ prefix: string }, string>(),
  save_to_history: contract<{ item: HistoryItem }, null>(),
  get_history: contract<NoArgs, HistoryItem[]>(),
  delete_from_history: contract<{ id: string }, null>(),
  /** `base64Data`: a data URL. */
  write_base64_to_file: contract<{ base64Data: string; path: string }, null>(),
  save_input_image: contract<{ base64Data: string; filename: string }, null>(),
  copy_input_image: contract<{ srcPath: string; filename: string }, null>(),
  check_node_registered: contract<{ nodeType: string }, boolean>(),
  check_extension_installed: contract<{ folderName: string }, boolean>(),
  /** Answers a success message. */
  install_custom_node: contract<{ repoUrl: string; folderName: string }, string>(),
  check_music_model_ready: contract<NoArgs, boolean>(),
  check_voice_model_ready: contract<NoArgs, boolean>(),
  check_video_model_ready: contract<NoArgs, boolean>(),
  check_three_d_model_ready: contract<NoArgs, boolean>(),
};

export type Commands = typeof commands;
export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ReplyOf<K extends CommandName> = Commands[K]["reply"];
/** The commands that can be sent without an argument object. */
export type BareCommand = BareName<Commands>;

/** One command with its arguments, held as a value until it is sent. */
export type CommandCall = {
  [K in CommandName]: K extends BareCommand ? { command: K; args?: ArgsOf<K> } : { command: K; args: ArgsOf<K> };
}[CommandName];

/** The call as a value; without arguments it carries no `args` at all. */
export function commandCall<K extends BareCommand>(command: K, args?: ArgsOf<K>): CommandCall;
export function commandCall<K extends CommandName>(command: K, args: ArgsOf<K>): CommandCall;
export function commandCall(command: CommandName, args?: object): CommandCall {
  return (args === undefined ? { command } : { command, args }) as CommandCall;
}
