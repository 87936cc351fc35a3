/* The page's texts in Japanese and English, and the detection of the language to show. */
import i18n from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";
import en from "./locales/en";
import ja from "./locales/ja";
import { followShownLanguage } from "./lib/shownLanguage";

// Default detector options: query, cookie, localStorage/sessionStorage "i18nextLng",
// navigator, <html lang>; the choice is cached in localStorage.
i18n
  .use(LanguageDetector)
  .use(initReactI18next)
  .init({
    resources: {
      en: { translation: en },
      ja: { translation: ja },
    },
    fallbackLng: "ja",
    interpolation: { escapeValue: false },
  });
// Detection has read the skeleton's lang already; from here on it says what is shown.
followShownLanguage(i18n);

export default i18n;
