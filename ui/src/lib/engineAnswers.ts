/* Fields read out of the engine's answers. */
/** The `prompt_id` of the engine's answer to a prompt, as it came; undefined when it has none. */
export function promptIdField(answer: unknown): unknown {
  return answer !== null && typeof answer === "object" ? (answer as { prompt_id?: unknown }).prompt_id : undefined;
}
