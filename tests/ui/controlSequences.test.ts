import { describe, expect, it } from "vitest";
import { withoutControlSequences } from "../../ui/src/supervision/controlSequences";

const ESC = "\x1b";

describe("withoutControlSequences", () => {
  it.each<[string, string, string]>([
    ["plain text", "Prompt executed in 4.21 seconds", "Prompt executed in 4.21 seconds"],
    ["text that only looks like a sequence", "[0;32m INFO [0m and 45%|###", "[0;32m INFO [0m and 45%|###"],
    ["Japanese text", "モデルを読み込み中 ✓", "モデルを読み込み中 ✓"],
    ["an empty line", "", ""],
    ["colours", `[AnimateDiffEvo] - ${ESC}[0;32mINFO${ESC}[0m - Loading motion module`, "[AnimateDiffEvo] - INFO - Loading motion module"],
    ["a colour without parameters", `${ESC}[mplain${ESC}[1m bold`, "plain bold"],
    ["256 and true colours", `${ESC}[38;5;208morange${ESC}[48;2;10;20;30m!${ESC}[39;49m`, "orange!"],
    ["cursor and line moves", `${ESC}[2K${ESC}[1G 45%|####      | 9/20${ESC}[A`, " 45%|####      | 9/20"],
    ["a private mode", `${ESC}[?25lhidden cursor${ESC}[?25h`, "hidden cursor"],
    ["an intermediate byte", `a${ESC}[1 qb`, "ab"],
    ["the one-character CSI", "\x9b31mred\x9b0m", "red"],
    ["a window title ended by BEL", `${ESC}]0;ComfyUI\x07Starting server`, "Starting server"],
    ["a link ended by ST", `see ${ESC}]8;;https://example.test/x${ESC}\\the docs${ESC}]8;;${ESC}\\ now`, "see the docs now"],
    ["the one-character OSC and ST", "\x9d2;title\x9ctext", "text"],
    ["an OSC left open", `before ${ESC}]0;title never ended`, "before "],
    ["a CSI cut off at the end", `done ${ESC}[3`, "done "],
    ["an escape of another kind", `${ESC}(Bkept`, `${ESC}(Bkept`],
  ])("%s", (_what, line, shown) => {
    expect(withoutControlSequences(line)).toBe(shown);
  });
});
