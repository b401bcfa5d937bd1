/*
 * Carries one request over the chosen link and turns the two links' different failure signals into
 * a single empty result. Both branches leave a buffer and a length behind, and the code after them
 * trims the one to the other.
 */
#include "link/var_reply.h"

namespace ravex::link {

namespace {
constexpr int kVarReplyCapacity = 11;
}  // namespace

std::optional<std::vector<std::uint8_t>> TransactVarReply(bool tcp, int comNumber,
                                                          INetEndpointSource* endpoint,
                                                          const std::vector<std::uint8_t>& request,
                                                          OwnerWindow owner) {
    std::vector<std::uint8_t> reply;
    int length = 0;
    if (tcp) {
        length = NetTransactVar(endpoint, request.data());
        if (length > 0) {
            reply.assign(static_cast<std::size_t>(length), 0);
            if (NetTransact(reply.data(), endpoint, request.data(),
                            static_cast<int>(request.size()), length) == 0) {
                // NetTransact reports failure as 0, so the length learned from the first exchange
                // must be dropped, or a buffer of zeros would be returned as a reply.
                length = 0;
            }
        }
    } else {
        reply.assign(kVarReplyCapacity, 0);
        length = SerialTransactVar(comNumber, request.data(), reply.data(), kVarReplyCapacity, 300, owner);
    }
    if (length <= 0 || length > static_cast<int>(reply.size())) {
        return std::nullopt;
    }
    reply.resize(static_cast<std::size_t>(length));
    return reply;
}

}  // namespace ravex::link
