/* Helpers of the screens' graph builders: a fresh copy of a template, and a random seed. */
import type { WorkflowGraph } from "./types";

// Templates hold only JSON values, so a JSON round trip is a full deep copy.
export function copyGraph(template: WorkflowGraph): WorkflowGraph {
  return JSON.parse(JSON.stringify(template)) as WorkflowGraph;
}

/** A whole number from 0 to 999999. */
export function randomSeed(): number {
  return Math.floor(Math.random() * 1000000);
}
