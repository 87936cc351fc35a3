import { describe, expect, it, vi } from "vitest";
import { ask, fetchJson, message, openUrl, outsideAddresses, save } from "../../ui/src/lib/plugins";

type Answer = (args: Record<string, unknown>) => unknown;

// A native side that answers each plug-in key from the table and records every call.
function nativeSide(answers: Record<string, Answer>) {
  const calls: [string, Record<string, unknown>][] = [];
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const answer = answers[cmd];
    if (!answer) throw `Command ${cmd} not allowed by ACL`;
    return answer(args);
  });
  window.ombrevia = { invoke, listen: vi.fn() };
  return calls;
}

describe("dialog helpers", () => {
  it("shows a message with its title and kind", async () => {
    const calls = nativeSide({ "plugin:dialog|message": () => true });
    await message("Setup failed: x", { title: "Ombrevia", kind: "error" });
    await message("plain");
    expect(calls).toEqual([
      ["plugin:dialog|message", { message: "Setup failed: x", title: "Ombrevia", kind: "error", buttons: "Ok" }],
      ["plugin:dialog|message", { message: "plain", title: null, kind: "info", buttons: "Ok" }],
    ]);
  });

  it.each([
    [true, true],
    [false, false],
  ])("asks a yes/no question: the answer %s gives %s", async (native, expected) => {
    const calls = nativeSide({ "plugin:dialog|message": () => native });
    await expect(ask("Delete?", { title: "Installed", kind: "warning" })).resolves.toBe(expected);
    expect(calls).toEqual([
      ["plugin:dialog|message", { message: "Delete?", title: "Installed", kind: "warning", buttons: "YesNo" }],
    ]);
  });

  it.each([
    ["/home/u/out.png", "/home/u/out.png"],
    [null, null],
  ])("save answers %s as %s", async (native, expected) => {
    const filters = [{ name: "PNG", extensions: ["png"] }];
    const calls = nativeSide({ "plugin:dialog|save": () => native });
    await expect(save({ filters, defaultPath: "image.png" })).resolves.toBe(expected);
    expect(calls).toEqual([["plugin:dialog|save", { filters, defaultPath: "image.png" }]]);
  });
});

describe("fetchJson", () => {
  it("registers, sends and reads one GET, and parses the body", async () => {
    const calls = nativeSide({
      "plugin:http|fetch": () => 4,
      "plugin:http|fetch_send": () => ({ status: 200, statusText: "OK", url: "u", headers: [], rid: 4 }),
      "plugin:http|fetch_read_body": () => '{"items":[{"id":1}]}',
    });
    await expect(fetchJson("https://civitai.com/api/v1/models?limit=12")).resolves.toEqual({ items: [{ id: 1 }] });
    expect(calls).toEqual([
      ["plugin:http|fetch", { method: "GET", url: "https://civitai.com/api/v1/models?limit=12" }],
      ["plugin:http|fetch_send", { rid: 4 }],
      ["plugin:http|fetch_read_body", { rid: 4 }],
    ]);
  });

  it("hands a refusal of the allow-list to the caller without sending", async () => {
    const text = "url not allowed on the configured scope: http://127.0.0.1:8188/";
    const calls = nativeSide({
      "plugin:http|fetch": () => {
        throw text;
      },
    });
    await expect(fetchJson("http://127.0.0.1:8188/")).rejects.toBe(text);
    expect(calls.map(([cmd]) => cmd)).toEqual(["plugin:http|fetch"]);
  });

  it("fails on a body that is not JSON", async () => {
    nativeSide({
      "plugin:http|fetch": () => 1,
      "plugin:http|fetch_send": () => ({ status: 502 }),
      "plugin:http|fetch_read_body": () => "<html>Bad gateway</html>",
    });
    await expect(fetchJson("https://civitai.com/api")).rejects.toThrow(SyntaxError);
  });
});

describe("openUrl", () => {
  it("sends the url and the program (none)", async () => {
    const calls = nativeSide({ "plugin:opener|open_url": () => null });
    await openUrl("https://huggingface.co/x");
    expect(calls).toEqual([["plugin:opener|open_url", { url: "https://huggingface.co/x", with: null }]]);
  });

  it("hands the refusal to the caller", async () => {
    window.ombrevia = { invoke: () => Promise.reject("Not allowed to open url file:///etc"), listen: vi.fn() };
    await expect(openUrl("file:///etc")).rejects.toBe("Not allowed to open url file:///etc");
  });
});

describe("outsideAddresses", () => {
  const defaults = {
    modelCatalogue: "https://civitai.com",
    modelHub: "https://huggingface.co",
    translator: "https://translate.google.com",
  };

  it("uses the public addresses without the shell", () => {
    expect(outsideAddresses()).toEqual(defaults);
  });

  it("takes what the shell configured, field by field", () => {
    window.ombrevia = Object.assign(
      { invoke: vi.fn(), listen: vi.fn() },
      { config: { addresses: { modelCatalogue: "http://127.0.0.1:4000", modelHub: "" } } },
    );
    expect(outsideAddresses()).toEqual({ ...defaults, modelCatalogue: "http://127.0.0.1:4000" });
  });
});
