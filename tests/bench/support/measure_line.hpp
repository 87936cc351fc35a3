// The benchmarks' printed line, one per measure: its name, min/median/max over the runs, what it
// was compared with in the same run, the goal and whether it was met.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace ombrevia::bench {

inline double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0)
        return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double max_of(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// "min/median/max 1.2/3.4/5.6 ms"
inline std::string spread(const std::vector<double>& values, const char* unit, int digits = 1) {
    if (values.empty())
        return "no figures";
    char text[160];
    std::snprintf(text, sizeof text, "min/median/max %.*f/%.*f/%.*f %s", digits,
                  *std::min_element(values.begin(), values.end()), digits, median_of(values),
                  digits, max_of(values), unit);
    return text;
}

inline const char* verdict(bool met) {
    return met ? "met" : "missed";
}

// `beside` is the comparison ("" when there is none); `goal` ends with the verdict, or is
// "report only".
inline void print_measure(const std::string& name, const std::string& figures,
                          const std::string& beside, const std::string& goal) {
    std::printf("%s: %s%s%s; %s\n", name.c_str(), figures.c_str(), beside.empty() ? "" : "; ",
                beside.c_str(), goal.c_str());
    std::fflush(stdout);
}

} // namespace ombrevia::bench
