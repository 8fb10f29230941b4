#pragma once

// What every benchmark prints beside its figures: the machine's load, and percentiles of a
// set of samples. Header-only.

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace BenchFigures {

// The kernel's load line (1, 5 and 15 minutes, runnable/total, last pid): a figure taken on a
// busy machine says so.
inline std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string s;
    std::getline(in, s);
    return s;
}

// The sample at rank d (0 to 1) of the sorted set, the nearest rank rounded; 0 for no samples.
inline double Percentile(std::vector<double> v, double d) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(d * double(v.size() - 1) + 0.5))];
}

}  // namespace BenchFigures
