#include "bench_page.hpp"

namespace ombrevia::bench {

// performance.now() is coarse here (whole milliseconds), so small calls are timed in batches.
const std::string_view kBenchPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge bench</title></head>
<body><p id="state">running</p><script>
const bridge = window.ombrevia;
async function timeBatches(batches, size, call) {
  const perCall = [];
  for (let b = 0; b < batches; b++) {
    const start = performance.now();
    for (let i = 0; i < size; i++) await call();
    perCall.push((performance.now() - start) / size);
  }
  return perCall;
}

// The longest main-loop stall of the shell while one command is answered, and the call's time.
async function stalls(report, runs, cmd, check) {
  const out = { stall_ms: [], call_ms: [] };
  for (let run = 0; run < runs; run++) {
    await bridge.invoke("stall_reset", {});
    const start = performance.now();
    const value = await bridge.invoke(cmd, {});
    out.call_ms.push(performance.now() - start);
    out.stall_ms.push(await bridge.invoke("stall_max", {}));
    const wrong = check(value);
    if (wrong) report.errors.push(cmd + " arrived wrong: " + wrong);
  }
  return out;
}

// count engine messages, each a "debug-log" and a "comfyui-ws-message" event, emitted from a
// worker thread; the page listens to the second only, as the real page does.
function burst(count) {
  return new Promise((resolve) => {
    let next = 0, outOfOrder = 0, start = 0, stop = () => {};
    bridge.listen("comfyui-ws-message", (e) => {
      const value = e.payload.data.value;
      if (value !== next) outOfOrder++;
      next = value + 1;
      if (next === count) {
        const ms = performance.now() - start;
        stop();
        resolve({ ms, outOfOrder });
      }
    }).then((unlisten) => {
      stop = unlisten;
      start = performance.now();
      bridge.invoke("emit_burst", { count });
    });
  });
}

async function bench() {
  const report = { errors: [] };
  const status = await bridge.invoke("get_engine_status", {});
  if (status !== "Stopped") report.errors.push("unexpected status " + JSON.stringify(status));
  await timeBatches(2, 10, () => bridge.invoke("get_engine_status", {}));
  report.small_ms = await timeBatches(20, 50, () => bridge.invoke("get_engine_status", {}));
  report.ping_ms = await timeBatches(20, 50, () => bridge.invoke("ping", {}));

  // Reply and literal alternate; the literal runs in a fresh page of its own each time.
  const expected = await bridge.invoke("big_length", {});
  report.big_ms = [];
  report.literal_ms = [];
  report.literal_again_ms = [];
  for (let run = 0; run < 7; run++) {
    await bridge.invoke("prepare_big", {});
    const start = performance.now();
    const url = await bridge.invoke("big_data_url", {});
    // The check reads the text, so the clock also covers making it one flat string.
    const right = typeof url === "string" && url.length === expected && url.startsWith("data:image/png;base64,");
    report.big_ms.push(performance.now() - start);
    if (!right) report.errors.push("big reply arrived wrong: " + (typeof url) + " " + (url && url.length));
    const literal = await bridge.invoke("time_literal", {});
    report.literal_ms.push(literal.first_ms);
    report.literal_again_ms.push(literal.again_ms);
  }

  const upload = ("data:image/png;base64," + "QUJD".repeat(expected / 4)).slice(0, expected);
  report.upload_ms = [];
  for (let run = 0; run < 3; run++) {
    const start = performance.now();
    const length = await bridge.invoke("upload_length", { base64Data: upload });
    report.upload_ms.push(performance.now() - start);
    if (length !== upload.length) report.errors.push("upload arrived wrong: " + length);
  }

  // The same heartbeat with nothing asked of the shell: what the machine's own load adds.
  report.idle_ms = [];
  for (let run = 0; run < 3; run++) {
    await bridge.invoke("stall_reset", {});
    await new Promise((resolve) => setTimeout(resolve, 1000));
    report.idle_ms.push(await bridge.invoke("stall_max", {}));
  }

  const setup = await bridge.invoke("bench_setup", {});
  await bridge.invoke("update_comfyui_path", { path: setup.root });
  report.history = await stalls(report, 5, "get_history", (items) =>
    !Array.isArray(items) ? typeof items + " " + String(items).slice(0, 200)
      : items.length !== setup.history_items ? items.length + " items"
      : items[0].image_url.length !== setup.history_item_bytes ? "item of " + items[0].image_url.length : "");
  report.models = await stalls(report, 5, "get_available_models", (models) =>
    !Array.isArray(models) ? typeof models + " " + String(models).slice(0, 200)
      : models.length !== setup.models ? models.length + " models"
      : models.some((m) => typeof m.preview_url !== "string") ? "a preview is missing" : "");

  report.burst_count = 100000;
  report.burst_ms = [];
  for (let run = 0; run < 3; run++) {
    const { ms, outOfOrder } = await burst(report.burst_count);
    report.burst_ms.push(ms);
    if (outOfOrder) report.errors.push(outOfOrder + " events out of order or missing");
  }
  return report;
}
bench().then(
  (report) => bridge.invoke("bench_report", report),
  (error) => bridge.invoke("bench_report", { errors: [String(error)] }));
</script></body></html>
)html";

} // namespace ombrevia::bench
