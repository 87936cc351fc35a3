/* The music screen's graph: the text-to-audio template and its builder. */
import type { WorkflowGraph } from "../featureScreen/types";
import { copyGraph, randomSeed } from "../featureScreen/workflowCopy";

/** The saving node's file name; a generation adds its send time, which its disk fall-back asks for. */
export const MUSIC_OUTPUT_PREFIX = "MusicGen";

/** The music node takes whole seconds from 1 to 60 and refuses the whole graph otherwise. */
export const MUSIC_NODE_DURATION = { min: 1, max: 60 } as const;
/** The slider's choices: 5, 10, ... 60 seconds. */
export const MUSIC_DURATION_SLIDER = { min: 5, max: MUSIC_NODE_DURATION.max, step: 5 } as const;

export const musicWorkflowTemplate: WorkflowGraph = {
  "1": {
    inputs: {
      text: "lo-fi hip hop, calm, relaxing",
      negative_prompt: "",
      duration: 10,
      guidance_scale: 3.5,
      seed: 42,
      n_candidates: 1,
      sample_rate: 16000,
      extension: "wav",
    },
    class_type: "AudioLDM2Node",
    _meta: { title: "AudioLDM-2 Node" },
  },
  "2": {
    inputs: {
      waveforms: ["1", 0],
      sample_rate: ["1", 1],
      extension: "wav",
      filename: MUSIC_OUTPUT_PREFIX,
    },
    class_type: "SaveAudioNode",
    _meta: { title: "Save Audio Node" },
  },
};

export function buildMusicWorkflow(text: string, duration = 10, fileName = MUSIC_OUTPUT_PREFIX): WorkflowGraph {
  const graph = copyGraph(musicWorkflowTemplate);
  const node = graph["1"].inputs;
  node.text = text;
  node.duration = Math.min(Math.max(duration, MUSIC_NODE_DURATION.min), MUSIC_NODE_DURATION.max);
  node.seed = randomSeed();
  graph["2"].inputs.filename = fileName;
  return graph;
}
