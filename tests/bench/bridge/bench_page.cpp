#include "bench_page.hpp"

namespace ombrevia::bench {

// performance.now() is coarse here (whole milliseconds), so small calls are timed in batches.
const std::string_view kBenchPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge bench</title></head>
<body><p id="state">running</p><script>
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
async function timeBatches(batches, size, call) {
  const perCall = [];
  for (let b = 0; b < batches; b++) {
    const start = performance.now();
    for (let i = 0; i < size; i++) await call();
    perCall.push((performance.now() - start) / size);
  }
  return perCall;
}
async function bench() {
  const report = { errors: [] };
  const status = await window.ombrevia.invoke("get_engine_status", {});
  if (status !== "Stopped") report.errors.push("unexpected status " + JSON.stringify(status));
  await timeBatches(2, 10, () => window.ombrevia.invoke("get_engine_status", {}));
  const small = await timeBatches(20, 10, () => window.ombrevia.invoke("get_engine_status", {}));
  report.small_ms = small;

  // Reply and literal alternate, so that both meet the page's heap in the same state.
  const expected = await window.ombrevia.invoke("big_length", {});
  report.big_ms = [];
  report.literal_ms = [];
  for (let run = 0; run < 7; run++) {
    await window.ombrevia.invoke("prepare_big", {});
    const start = performance.now();
    const url = await window.ombrevia.invoke("big_data_url", {});
    // The check reads the text, so the clock also covers making it one flat string.
    const right = typeof url === "string" && url.length === expected && url.startsWith("data:image/png;base64,");
    report.big_ms.push(performance.now() - start);
    if (!right) report.errors.push("big reply arrived wrong: " + (typeof url) + " " + (url && url.length));
    report.literal_ms.push(await window.ombrevia.invoke("time_literal", {}));
  }

  const upload = ("data:image/png;base64," + "QUJD".repeat(expected / 4)).slice(0, expected);
  report.upload_ms = [];
  for (let run = 0; run < 3; run++) {
    const start = performance.now();
    const length = await window.ombrevia.invoke("upload_length", { base64Data: upload });
    report.upload_ms.push(performance.now() - start);
    if (length !== upload.length) report.errors.push("upload arrived wrong: " + length);
  }
  return report;
}
bench().then(
  (report) => window.ombrevia.invoke("bench_report", report),
  (error) => window.ombrevia.invoke("bench_report", { errors: [String(error)] }));
</script></body></html>
)html";

} // namespace ombrevia::bench
