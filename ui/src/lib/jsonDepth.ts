/**
 * How deep JSON text nests, read without parsing it. Outside answers (the model catalogue's) are
 * held to the depth the back end holds the engine's answers and the page's arguments to: the
 * page's own code walks what it is given, and a value a million levels deep would overflow any
 * walk that recurses.
 */

/** The most levels of arrays and objects an outside answer may nest, as on the back end. */
export const JSON_DEPTH_LIMIT = 128;

/** The deepest nesting of arrays and objects in the text; brackets inside strings do not count. */
export function jsonNesting(text: string): number {
  let depth = 0;
  let deepest = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++; // a backslash: the next character is escaped
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) {
      inString = true;
    } else if (c === 0x5b || c === 0x7b) {
      depth++;
      if (depth > deepest) deepest = depth;
    } else if (c === 0x5d || c === 0x7d) {
      depth--;
    }
  }
  return deepest;
}

/** The text parsed, refused when it nests deeper than the limit. */
export function parseJsonWithin(text: string, limit = JSON_DEPTH_LIMIT): unknown {
  if (jsonNesting(text) > limit) throw new Error(`the answer nests deeper than ${limit} levels`);
  return JSON.parse(text);
}
