import type { WorkflowGraph } from "./types";
import { copyGraph, randomSeed } from "./workflowCopy";

/** The saving node's file name; a generation adds its send time, which its disk fall-back asks for. */
export const MUSIC_OUTPUT_PREFIX = "MusicGen";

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
  node.duration = duration;
  node.seed = randomSeed();
  graph["2"].inputs.filename = fileName;
  return graph;
}
