import { beforeEach, describe, expect, it, vi } from "vitest";
import { saveDataUrl, type DataUrlSave } from "../../ui/src/lib/saveDataUrl";
import { Failure, fakeBridge, plugins, resetPlugins, type FakeBridge } from "./fakeBridge";

vi.mock("../../ui/src/lib/plugins", async () => (await import("./fakeBridge")).plugins);

let fake: FakeBridge;

const clip = "data:audio/wav;base64,UklGRg==";
const how: DataUrlSave = {
  filter: { name: "Audio", extensions: ["wav"] },
  defaultPath: "clip.wav",
  failure: "Failed to save:",
};

beforeEach(() => {
  fake = fakeBridge();
  resetPlugins();
  vi.spyOn(window, "alert").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("saveDataUrl", () => {
  it("writes the data URL to the path chosen in the dialog and answers that path", async () => {
    plugins.save.mockImplementation(async () => "/home/u/clip.wav");
    fake.answer("write_base64_to_file", null);
    await expect(saveDataUrl(clip, how)).resolves.toBe("/home/u/clip.wav");
    expect(plugins.save).toHaveBeenCalledWith({ filters: [how.filter], defaultPath: "clip.wav" });
    expect(fake.callsOf("write_base64_to_file").map((call) => call.args)).toEqual([
      { base64Data: clip, path: "/home/u/clip.wav" },
    ]);
    expect(window.alert).not.toHaveBeenCalled();
  });

  it.each([
    ["no data URL", null, null],
    ["an empty data URL", "", null],
    ["a cancelled dialog", clip, null],
  ] as const)("does nothing further after %s", async (_case, dataUrl, chosen) => {
    plugins.save.mockImplementation(async () => chosen);
    await expect(saveDataUrl(dataUrl, how)).resolves.toBeNull();
    expect(plugins.save).toHaveBeenCalledTimes(dataUrl ? 1 : 0);
    expect(fake.calls).toEqual([]);
    expect([vi.mocked(window.alert).mock.calls, vi.mocked(console.error).mock.calls]).toEqual([[], []]);
  });

  it.each([
    ["the dialog", () => plugins.save.mockRejectedValue("dialog.save not allowed by ACL"), "dialog.save not allowed by ACL"],
    ["the write", () => fake.answer("write_base64_to_file", new Failure("Permission denied (os error 13)")), "Permission denied (os error 13)"],
  ])("reports a failure of %s on the console, in an alert and to the caller's log", async (_case, fail, error) => {
    plugins.save.mockImplementation(async () => "/root/clip.wav");
    fail();
    const logFailure = vi.fn();
    await expect(saveDataUrl(clip, { ...how, logFailure })).resolves.toBeNull();
    expect(console.error).toHaveBeenCalledWith("Failed to save:", error);
    expect(window.alert).toHaveBeenCalledWith(`Failed to save: ${error}`);
    expect(logFailure.mock.calls).toEqual([[`Failed to save: ${error}`]]);
  });

  it("alerts a text of the caller's own when it gives one", async () => {
    plugins.save.mockImplementation(async () => "/root/out.png");
    await saveDataUrl("data:image/png;base64,iVBORw0KGgo=", {
      ...how,
      failure: "Failed to save image:",
      failureAlert: "Failed to save image.",
    });
    expect(console.error).toHaveBeenCalledWith("Failed to save image:", "write_base64_to_file is not available yet");
    expect(window.alert).toHaveBeenCalledWith("Failed to save image.");
  });
});
