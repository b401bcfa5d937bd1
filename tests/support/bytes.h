// Byte arrays written out in tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ravex::test {

inline std::vector<std::uint8_t> Hex(std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> out;
    for (int b : bytes) {
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

}  // namespace ravex::test
