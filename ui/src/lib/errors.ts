/* Commands fail with the back end's text; page code may throw Error objects. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
