import type { i18n as I18n } from "i18next";

/**
 * The language whose texts are shown. A detected language without texts of its own (a "C" or
 * "fr" locale) falls back to Japanese, so the switches must read the resolved one.
 */
export function shownLanguage(i18n: I18n): string {
  return i18n.resolvedLanguage ?? i18n.language;
}
