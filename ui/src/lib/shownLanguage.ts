/* The language whose texts are shown, and the page's two languages by name. */
import type { i18n as I18n } from "i18next";

/**
 * The language whose texts are shown. A detected language without texts of its own (a "C" or
 * "fr" locale) falls back to Japanese, so the switches must read the resolved one.
 */
export function shownLanguage(i18n: I18n): string {
  return i18n.resolvedLanguage ?? i18n.language;
}

/** The page's two languages, each by its name in itself, as the language choices show them. */
export const LANGUAGE_NAMES = { ja: "日本語", en: "English" } as const;

/**
 * Keeps the document's language on the shown one, from now on: screen readers read by it, and
 * the web view picks the Japanese forms of the kanji by it.
 */
export function followShownLanguage(i18n: I18n, root: HTMLElement = document.documentElement): () => void {
  const mark = () => {
    const shown = shownLanguage(i18n);
    if (shown) root.lang = shown;
  };
  mark();
  i18n.on("languageChanged", mark);
  return () => i18n.off("languageChanged", mark);
}
