import { describe, expect, it } from "vitest";
import { tabOpenable } from "../../ui/src/frame/tabAccess";
import type { TabId } from "../../ui/src/page";

describe("tabOpenable", () => {
  const all: TabId[] = ["generator", "music", "voice", "video", "models", "settings"];

  it.each<[TabId, boolean, TabId[]]>([
    ["generator", true, all],
    ["generator", false, ["generator", "settings"]],
    ["music", false, ["music", "settings"]],
    ["models", false, ["models", "settings"]],
    // The way back from the settings leads to the onboarding.
    ["settings", false, ["generator", "settings"]],
  ])("on %s with the engine ready %s, %j can be opened", (active, ready, openable) => {
    expect(all.filter((tab) => tabOpenable(tab, active, ready))).toEqual(openable);
  });
});
