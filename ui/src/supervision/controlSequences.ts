/*
 * Terminal control sequences that extensions print into their log lines: colours and cursor
 * moves (CSI, "ESC [" or the one-character form, up to a final byte) and titles or links (OSC,
 * "ESC ]" or the one-character form, up to BEL or ST; an unended one runs to the end of the line).
 */
const CSI = /(?:\x1b\[|\x9b)[\x30-\x3f]*[\x20-\x2f]*(?:[\x40-\x7e]|$)/;
const OSC = /(?:\x1b\]|\x9d)(?:[^\x07\x1b\x9c]|\x1b(?!\\))*(?:\x07|\x1b\\|\x9c|$)/;
const CONTROL_SEQUENCES = new RegExp(`${OSC.source}|${CSI.source}`, "g");

/** The text as a terminal would show it: without its CSI and OSC sequences. */
export function withoutControlSequences(text: string): string {
  return text.replace(CONTROL_SEQUENCES, "");
}
