// The one exchange whose reply tells its own length (10 or 11 bytes), on
// either link.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "link/net_link.h"
#include "link/serial_port.h"

namespace ravex::link {

// The 7-byte `request`, and its reply of as many bytes as its count byte says
// (at most 11). Over TCP a first exchange only tells the length and a second
// one of that length brings the values; on the COM port the shared channel
// reads the count byte and then the rest. Nothing on failure.
std::optional<std::vector<std::uint8_t>> TransactVarReply(bool tcp, int comNumber,
                                                          INetEndpointSource* endpoint,
                                                          const std::vector<std::uint8_t>& request,
                                                          OwnerWindow owner);

}  // namespace ravex::link
