import i18next from "i18next";
import { initReactI18next } from "react-i18next";

// Texts show as their keys, so the tests do not depend on the wording of a language.
const i18n = i18next.createInstance();
void i18n.use(initReactI18next).init({ lng: "cimode", resources: {} });

export default i18n;
