import { afterAll, describe, expect, it } from "vitest";
import i18n from "../../ui/src/i18n";
import en from "../../ui/src/locales/en";
import ja from "../../ui/src/locales/ja";

function keys(resource: Record<string, Record<string, string>>): string[] {
  return Object.entries(resource).flatMap(([section, texts]) =>
    Object.keys(texts).map((key) => `${section}.${key}`),
  );
}

const all = (resource: Record<string, Record<string, string>>) =>
  Object.values(resource).flatMap((texts) => Object.values(texts));

describe("translation resources", () => {
  it("carry the same sections and keys in both languages, in the same order, none of them empty", () => {
    expect(Object.keys(ja)).toEqual(Object.keys(en));
    expect(keys(ja)).toEqual(keys(en));
    for (const resource of [en, ja])
      expect(Object.values(resource).filter((texts) => Object.keys(texts).length === 0)).toEqual([]);
  });

  it("hold plain non-empty texts with a placeholder only in onboarding.download_asset", () => {
    for (const resource of [en, ja]) {
      expect(all(resource).every((text) => typeof text === "string" && text.length > 0)).toBe(true);
      const withPlaceholder = keys(resource).filter((key) => {
        const [section, name] = key.split(".");
        return (resource as Record<string, Record<string, string>>)[section][name].includes("{{");
      });
      expect(withPlaceholder).toEqual(["onboarding.download_asset"]);
      expect(resource.onboarding.download_asset).toContain("{{asset}}");
    }
  });
});

describe("language set-up", () => {
  afterAll(() => i18n.changeLanguage("en"));

  it.each([
    ["en", "Initial Setup Required"],
    ["ja", "初回セットアップが必要です"],
    ["en-US", "Initial Setup Required"],
    // A language without texts of its own falls back to Japanese.
    ["de-DE", "初回セットアップが必要です"],
  ])("%s shows %s and is stored", async (code, text) => {
    await i18n.changeLanguage(code);
    expect(i18n.t("app.setup_required")).toBe(text);
    expect(i18n.language).toBe(code);
    expect(localStorage.getItem("i18nextLng")).toBe(code);
  });

  it("inserts the asset name without escaping", async () => {
    await i18n.changeLanguage("en");
    expect(i18n.t("onboarding.download_asset", { asset: "a&b<c>.7z" })).toBe("Download a&b<c>.7z");
  });
});
