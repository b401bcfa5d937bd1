// What a panel or dialog of the main window needs to talk to the logger: the
// address the operator typed and one exchange over the link the window is set
// to (the COM port or TCP, with the window's waits).
#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace ravex::commands
