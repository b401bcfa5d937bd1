// Request frames written out for the tests, apart from the builders they check.
#pragma once

#include <cstdint>
#include <vector>

namespace ravex::test {

// Start, address, command, selector, count, parameters, end mark and the
// 8-bit sum of every byte before it.
inline std::vector<std::uint8_t> Frame(int address, int command, int selector = 0,
                                       std::vector<std::uint8_t> params = {}) {
    const int head[] = {0xC1, address, command, selector, static_cast<int>(params.size())};
    std::vector<std::uint8_t> frame;
    frame.reserve(params.size() + 7);
    for (int b : head) {
        frame.push_back(static_cast<std::uint8_t>(b));
    }
    for (std::uint8_t p : params) {
        frame.push_back(p);
    }
    frame.push_back(0x55);
    std::uint8_t sum = 0;
    for (std::uint8_t b : frame) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    frame.push_back(sum);
    return frame;
}

}  // namespace ravex::test
