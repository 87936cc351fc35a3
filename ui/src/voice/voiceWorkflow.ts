/* The voice screen's graph: the text-to-speech template and its builder. */
import type { WorkflowGraph } from "../featureScreen/types";
import { copyGraph } from "../featureScreen/workflowCopy";

/** Every run's prefix begins so; the disk fall-back asks for the run's own prefix. */
export const VOICE_OUTPUT_PREFIX = "VoiceGen";

export const DEFAULT_VOICE_DESCRIPTION = "A female speaker with a clear voice.";

export const voiceWorkflowTemplate: WorkflowGraph = {
  "1": {
    inputs: { repo_id: "parler-tts/parler-tts-mini-v1" },
    class_type: "ParlerTTS_LoadModel",
    _meta: { title: "ParlerTTS_LoadModel" },
  },
  "2": {
    inputs: {
      prompt: "Hello, how are you today?",
      description: DEFAULT_VOICE_DESCRIPTION,
      model: ["1", 0],
    },
    class_type: "ParlerTTS_Sampler",
    _meta: { title: "ParlerTTS_Sampler" },
  },
  "3": {
    inputs: { audio: ["2", 0], filename_prefix: VOICE_OUTPUT_PREFIX },
    class_type: "SaveAudio",
    _meta: { title: "Save Audio" },
  },
};

export function buildVoiceWorkflow(
  prompt: string,
  description: string = DEFAULT_VOICE_DESCRIPTION,
  prefix = `${VOICE_OUTPUT_PREFIX}_${Date.now()}`,
): WorkflowGraph {
  const graph = copyGraph(voiceWorkflowTemplate);
  graph["2"].inputs.prompt = prompt;
  graph["2"].inputs.description = description;
  graph["3"].inputs.filename_prefix = prefix;
  return graph;
}
