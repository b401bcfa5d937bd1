// What a panel or dialog of the main window needs to talk to the logger: the
// address the operator typed and one exchange over the link the window is set
// to (the COM port or TCP, with the window's waits).
#pragma once

#include <cstdint>
#include <vector>

#include "link/net_link.h"

namespace ravex::commands {

class IDeviceLink {
public:
    // Edit 1001's integer, low 8 bits.
    virtual std::uint8_t DeviceAddress() const = 0;
    // Clears `reply`, sends `request` and waits for exactly reply.size() bytes
    // of a valid reply frame; false on any failure.
    virtual bool DeviceTransact(const std::vector<std::uint8_t>& request,
                                std::vector<std::uint8_t>& reply) = 0;

protected:
    ~IDeviceLink() = default;
};

// What the GPRS panel and the label dialog read from the main window at every
// press. They choose their own waits and, for the label tables, their own
// transport, so they see the link settings themselves.
class IOwnerWindow : public IDeviceLink {
public:
    // The main window's LinkMode: 0 serial COM port, 1 TCP.
    virtual int CurrentLinkMode() const = 0;
    // Edit 1000's integer.
    virtual int ComNumber() const = 0;
    // Where a TCP exchange goes (the main window's address and port fields).
    virtual link::INetEndpointSource& NetEndpoint() = 0;
    // As DeviceTransact, with a serial reply wait of `serialReplyWaitMs`
    // instead of the main window's 300 ms; TCP waits as it always does.
    virtual bool TransactWithWait(const std::vector<std::uint8_t>& request,
                                  std::vector<std::uint8_t>& reply, int serialReplyWaitMs) = 0;
    // Creates the label parameter dialog on first use, shows it and centres it
    // over the main window.
    virtual void ShowLabelDialog() = 0;

protected:
    ~IOwnerWindow() = default;
};

}  // namespace ravex::commands
