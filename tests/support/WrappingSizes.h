#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

// Sizes a server or a package may declare whose sum does not fit in 64 bits: added without a check they come
// out as a small total (0 and 1), which any disk would seem to take.
struct WrappingSizes {
    const char* what;
    std::vector<std::uint64_t> sizes;
};

inline const std::vector<WrappingSizes>& SizesThatWrap() {
    static const std::uint64_t kQuarter = std::uint64_t{1} << 62;
    static const std::uint64_t kLargest = (std::uint64_t{1} << 63) - 1;
    static const std::vector<WrappingSizes> kSets = {
        {"four of 2^62", {kQuarter, kQuarter, kQuarter, kQuarter}},
        {"2^63 - 1 twice and 2", {kLargest, kLargest, 2}},
    };
    return kSets;
}

}  // namespace testsupport
