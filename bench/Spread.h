#pragma once

// The spread of a benchmark's per-round figures.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

struct Spread {
    double min, p10, median, p90, max;
};

// Quantiles by nearest rank; all zero for no values.
inline Spread spreadOf(std::vector<double> values) {
    if (values.empty())
        return {0, 0, 0, 0, 0};
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[static_cast<size_t>(q * (values.size() - 1) + 0.5)]; };
    return {values.front(), at(0.1), at(0.5), at(0.9), values.back()};
}

} // namespace bench
