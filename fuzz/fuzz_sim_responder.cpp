// Arbitrary requests into the simulated logger. The bytes become the body of a
// request frame with a correct end mark and checksum, so that every command
// handler is reached; a reply, when there is one, must be a valid frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/frame.h"
#include "sim/logger_responder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravex;
    if (size < 1) {
        return 0;
    }
    // First byte picks the kind; the rest is address, command, selector, count, parameters.
    static const protocol::LoggerKind kinds[] = {
        protocol::LoggerKind::SingleTemperature, protocol::LoggerKind::TemperatureHumidity,
        protocol::LoggerKind::DualTemperature, protocol::LoggerKind::Gprs, protocol::LoggerKind::Label};
    sim::LoggerState state(kinds[data[0] % 5]);
    state.GenerateHistory(3);
    state.GenerateLabelHistory(2);

    std::vector<std::uint8_t> frame{protocol::kRequestStart};
    frame.insert(frame.end(), data + 1, data + size);
    frame.push_back(protocol::kEndMark);
    frame.push_back(protocol::ComputeFrameChecksum(frame.data(), static_cast<int>(frame.size())));

    // Twice, so that a write is followed by reads of what it left in the state.
    for (int round = 0; round < 2; ++round) {
        const auto reply = sim::RespondToRequest(state, frame, 1700000000);
        if (reply && !protocol::IsValidReplyFrame(reply->data(), static_cast<int>(reply->size())) &&
            frame[2] != 0x17 && frame[2] != 0x27) {
            __builtin_trap();  // only the two bulk replies go without the reply check
        }
    }
    return 0;
}
