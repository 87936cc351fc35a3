"""Whether the page's own font stack draws Japanese with real glyphs: with no Japanese-capable
font installed every kanji comes out as the same empty box, which no text check notices."""

# Two different kanji, and an unassigned code point, each drawn alone in the font of the element
# that `arguments[0]` selects; missing glyphs draw the same box for all three.
GLYPH_PIXELS = r"""
const probe = document.querySelector(arguments[0]) || document.body;
const style = getComputedStyle(probe);
const canvas = document.createElement("canvas");
canvas.width = 96;
canvas.height = 48;
const g = canvas.getContext("2d", { willReadFrequently: true });
const draw = (text) => {
  g.clearRect(0, 0, canvas.width, canvas.height);
  g.fillStyle = "#000";
  g.font = "32px " + style.fontFamily;
  g.fillText(text, 8, 36);
  return Array.from(g.getImageData(0, 0, canvas.width, canvas.height).data).join(",");
};
const blank = draw("");
const day = draw("\u65e5"), book = draw("\u672c"), unassigned = draw("\u0378");
return { family: style.fontFamily, inked: day !== blank,
         distinct: day !== book, unlikeMissing: day !== unassigned };
"""


def japanese_glyphs(session, selector="h2"):
    """{family, inked, distinct, unlikeMissing} for the font of the selected element."""
    return session.execute(GLYPH_PIXELS, selector)


def drawn_with_glyphs(result):
    return bool(result) and result["inked"] and result["distinct"] and result["unlikeMissing"]
