// A main window stand-in for the panel and the label dialog: it records which
// exchange each button asks for, with its serial reply wait, and fails it.
#pragma once

#include <cstdint>
#include <vector>

#include "commands/device_link.h"
#include "support/sim_fixture.h"

namespace ravex::test {

class RecordingOwner : public commands::IOwnerWindow {
public:
    struct Call {
        std::uint8_t command;
        int serialWaitMs;  // -1: the main window's own exchange step (300 ms)
        bool operator==(const Call&) const = default;
    };
    std::uint8_t DeviceAddress() const override { return 1; }
    bool DeviceTransact(const std::vector<std::uint8_t>& request,
                        std::vector<std::uint8_t>&) override {
        calls.push_back({request[2], -1});
        return false;
    }
    int CurrentLinkMode() const override { return 0; }
    int ComNumber() const override { return 0; }
    link::INetEndpointSource& NetEndpoint() override { return endpoint; }
    bool TransactWithWait(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>&,
                          int serialReplyWaitMs) override {
        calls.push_back({request[2], serialReplyWaitMs});
        return false;
    }
    void ShowLabelDialog() override { ++labelDialogRequests; }

    std::vector<Call> calls;
    int labelDialogRequests = 0;
    FixedEndpoint endpoint{"127.0.0.1", 1};
};

}  // namespace ravex::test
