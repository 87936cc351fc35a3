#pragma once
// The benchmark's page: it times the bridge from the page's side and reports with
// invoke("bench_report", figures).
#include <string_view>

namespace ombrevia::bench {

extern const std::string_view kBenchPage;

} // namespace ombrevia::bench
