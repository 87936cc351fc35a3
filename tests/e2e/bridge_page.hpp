#pragma once
// The page of the bridge test: it runs its table of cases against window.ombrevia and hands the
// outcome to the shell with invoke("report", outcomes).
#include <string_view>

namespace ombrevia::test {

extern const std::string_view kBridgePage;

} // namespace ombrevia::test
