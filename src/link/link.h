// One request/reply exchange with a logger, whatever carries it.
//
// Three transports stand behind this interface: the shared serial channel
// (SerialTransact), the self-contained serial exchange (DirectSerialTransact)
// and TCP (NetTransact). Each keeps its own retry rhythm, waits and checks;
// the interface only says what reply is expected and how long the serial
// line waits for it. MakeLinks is the one place that chooses a transport.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "link/attempts.h"
#include "link/net_link.h"
#include "protocol/domain.h"
#include "protocol/frame.h"

namespace ravex::link {

using protocol::Bytes;

// What the reply of a request looks like.
struct ReplyShape {
    enum class Kind {
        Fixed,      // exactly `length` bytes
        CountByte,  // as many bytes as its count byte says: at least `shortest`, at most `length`
        UpTo,       // whatever arrives, at most `length`; the count byte is not trusted
                    // beyond what arrived
    };
    Kind kind = Kind::Fixed;
    int length = 0;
    int shortest = 0;

    static constexpr ReplyShape Fixed(int length) { return {Kind::Fixed, length, length}; }
    static constexpr ReplyShape CountByte(int shortest, int longest) {
        return {Kind::CountByte, longest, shortest};
    }
    static constexpr ReplyShape UpTo(int capacity) { return {Kind::UpTo, capacity, 0}; }
};

// How long a serial transport waits for the reply after sending (TCP waits
// as it always does and ignores this), and how many attempts every transport
// makes. An attempt count below 1 counts as 1.
struct Waits {
    int serialReplyMs;
    int attempts = kExchangeAttempts;
};

class Link {
  public:
    virtual ~Link() = default;
    // Sends `request` and returns the reply of a valid frame: for Fixed
    // exactly `length` bytes, for CountByte the bytes its count names, for
    // UpTo the bytes that arrived. Nothing when no valid reply came.
    virtual std::optional<Bytes> Exchange(const Bytes& request, ReplyShape shape, Waits waits) = 0;
    virtual protocol::LinkKind Kind() const = 0;
};

// What the operator chose: the COM port or TCP. The COM number counts for
// the serial-only exchanges and the history's bulk reply even over TCP.
struct LinkSettings {
    protocol::LinkKind kind = protocol::LinkKind::Serial;
    int comNumber = 0;
    // Where a TCP exchange goes; read afresh for every exchange. Not owned.
    INetEndpointSource* endpoint = nullptr;
};

// The links of one logger, by what a command needs:
//  - `commands`: the link the operator chose (shared serial channel or TCP);
//  - `tables`: TCP, or on the COM port the self-contained serial exchange;
//  - `serial`: the self-contained serial exchange, whatever the choice.
struct Links {
    std::unique_ptr<Link> commands;
    std::unique_ptr<Link> tables;
    std::unique_ptr<Link> serial;
    protocol::LinkKind kind = protocol::LinkKind::Serial;
    int comNumber = 0;
};

Links MakeLinks(const LinkSettings& settings);

// The main window's link radios as settings: LinkMode 1 is TCP to the
// endpoint, anything else the COM port.
LinkSettings LinkSettingsForMode(int linkMode, int comNumber, INetEndpointSource* endpoint);

}  // namespace ravex::link
