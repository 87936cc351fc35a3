/*
 * Holds the page that the bridge test loads: a script that runs each case of a table against
 * window.ombrevia, one after another, and hands the outcomes to the shell through
 * invoke("report"). Each case is a name, a function giving a promise and the expected value.
 * outcome() turns a resolved promise into {ok} and a rejected one into {err}, and a throw becomes
 * {thrown}, so every case yields one record that can be compared. Records are compared with
 * JSON.stringify, so key order and number formatting count. The command names the cases invoke
 * must be ones the shell's invoke handler answers.
 */
#include "bridge_page.hpp"

namespace ombrevia::test {

const std::string_view kBridgePage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge test</title></head>
<body><script>
const bridge = window.ombrevia;
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const outcome = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ err: error }));
// Characters of every UTF-8 length, so that parts end next to each of them.
const mixed = (length) => "aé日😀".repeat(Math.ceil(length / 5)).slice(0, length);
const bigJson = Array.from({ length: 40000 }, (_, i) => ({ i, name: "item " + i, tags: ["x", "ü"] }));

function waitForEvents(count) {
  return new Promise((resolve) => {
    const first = [], second = [];
    let stops = [];
    const check = () => {
      if (first.length < count || second.length < count) return;
      stops.forEach((stop) => stop());
      resolve({ first, second });
    };
    Promise.all([
      bridge.listen("tick", (e) => { first.push(e.payload); check(); }),
      bridge.listen("tick", (e) => { second.push(e.event + ":" + e.payload); check(); }),
    ]).then((s) => { stops = s; bridge.invoke("emit_ticks", { count }); });
  });
}

const cases = [
  ["small JSON round trip", () => outcome(bridge.invoke("echo", { a: [1, 2.5, null, true], s: "日本語 😀" })),
    { ok: { a: [1, 2.5, null, true], s: "日本語 😀" } }],
  ["payload that is not an object", () => outcome(bridge.invoke("echo", [1, "two"])), { ok: [1, "two"] }],
  ["no arguments are an empty object", () => outcome(bridge.invoke("echo")), { ok: {} }],
  ["large string reply from a task", () => outcome(bridge.invoke("echo_task", { text: "x".repeat(3 << 20) })),
    { ok: { text: "x".repeat(3 << 20) } }],
  ["large string reply of mixed characters", () => outcome(bridge.invoke("text_of", { text: mixed(2500000) })),
    { ok: mixed(2500000) }],
  ["large JSON reply", () => outcome(bridge.invoke("echo_task", { items: bigJson })), { ok: { items: bigJson } }],
  ["large payload inside an array", () => outcome(bridge.invoke("echo", [mixed(700000)])), { ok: [mixed(700000)] }],
  ["bytes payload", () => outcome(bridge.invoke("bytes_of", new Uint8Array([0, 1, 127, 128, 255]))),
    { ok: [0, 1, 127, 128, 255] }],
  ["error reply from another thread", () => outcome(bridge.invoke("fail_later", { text: "it broke" })),
    { err: "it broke" }],
  ["invalid UTF-8 in a reply", () => outcome(bridge.invoke("bad_utf8", {})), { ok: ["a\ufffdb", "c\ufffd".repeat(400000)] }],
  ["unknown command", () => outcome(bridge.invoke("nope", {})), { err: "Command nope not found" }],
  ["plug-in call outside the permission set", () => outcome(bridge.invoke("plugin:fs|write_file", { path: "/" })),
    { err: "Command plugin:fs|write_file not allowed by ACL" }],
  ["the channel without the token", () => outcome(window.webkit.messageHandlers.ombrevia.postMessage(
      { t: "guess", op: "invoke", cmd: "echo", kind: "json", text: "{}" }).catch((e) => Promise.reject(e.message))),
    { err: "not the application's page" }],
  ["events in order, to every listener", async () => {
      const { first, second } = await waitForEvents(300);
      return { ok: same(first, Array.from({ length: 300 }, (_, i) => i)) && second[299] === "tick:299" };
    }, { ok: true }],
  ["the bridge is frozen", async () => ({ ok: Object.isFrozen(bridge) && (() => {
      try { window.ombrevia = 1; } catch (e) {}
      return window.ombrevia === bridge; })() }), { ok: true }],
];

(async () => {
  const results = [];
  for (const [name, run, expected] of cases) {
    let actual;
    try { actual = await run(); } catch (e) { actual = { thrown: String(e) }; }
    results.push({ name, pass: same(actual, expected), actual: JSON.stringify(actual).slice(0, 200) });
  }
  await bridge.invoke("report", { results });
})();
</script></body></html>
)html";

} // namespace ombrevia::test
