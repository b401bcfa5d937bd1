// What a logger answers to one request frame. Pure: no I/O, no clock of its
// own unless asked for the current time; writes change the given state.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <vector>

#include "sim/logger_state.h"

namespace ravex::sim {

// Total length of the request frame whose first five bytes are `head`
// (count byte + 7; always 97 for the GPRS write, which announces 91 but
// carries 90). 0 when fewer than five bytes are given.
int RequestFrameLength(std::span<const std::uint8_t> head);

// Start byte 0xC1, a length matching RequestFrameLength, 0x55 second to last
// and the frame checksum last.
bool IsWellFormedRequest(std::span<const std::uint8_t> frame);

// Reply frame: C2, address, command, selector, data size, data, 0x55, checksum.
std::vector<std::uint8_t> BuildReplyFrame(std::uint8_t address, std::uint8_t command,
                                          std::uint8_t selector,
                                          std::span<const std::uint8_t> data);

// The logger's reply to `request`, or nothing for a malformed frame, an
// unknown command, or parameters the command does not take (wrong count,
// channel other than 1 or 2). Every address is answered, 0 included; the
// reply carries the logger's own address. Writes are applied to `state`.
// `pcNow` is the PC time the logger's clock runs from.
std::optional<std::vector<std::uint8_t>> RespondToRequest(LoggerState& state,
                                                          std::span<const std::uint8_t> request,
                                                          std::time_t pcNow);
std::optional<std::vector<std::uint8_t>> RespondToRequest(LoggerState& state,
                                                          std::span<const std::uint8_t> request);

}  // namespace ravex::sim
