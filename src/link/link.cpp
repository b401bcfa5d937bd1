#include "link/link.h"

#include <algorithm>

#include "link/direct_serial.h"
#include "link/port_hold.h"
#include "link/serial_port.h"

namespace ravex::link {

namespace {

using protocol::LinkKind;

// Trims a reply buffer to the `length` bytes of the valid reply in it.
std::optional<Bytes> Trimmed(Bytes reply, int length) {
    if (length <= 0 || length > static_cast<int>(reply.size())) {
        return std::nullopt;
    }
    reply.resize(static_cast<std::size_t>(length));
    return reply;
}

Bytes ZeroedReply(int length) {
    return Bytes(static_cast<std::size_t>(std::max(length, 0)), 0);
}

// An exchange always sends its request at least once.
int AttemptsOf(const Waits& waits) { return std::max(waits.attempts, 1); }

// The shared serial channel: three attempts (or as many as the waits say),
// each opening the port, with the reply wait the command asks for. It learns a reply's length from its count
// byte, so "up to" reads the same way.
class SharedSerialLink final : public Link {
  public:
    explicit SharedSerialLink(int comNumber) : com_(comNumber) {}

    std::optional<Bytes> Exchange(const Bytes& request, ReplyShape shape, Waits waits) override {
        Bytes reply = ZeroedReply(shape.length);
        if (shape.kind == ReplyShape::Kind::Fixed) {
            if (SerialTransact(waits.serialReplyMs, com_, request.data(),
                               static_cast<int>(request.size()), reply.data(), shape.length,
                               AttemptsOf(waits)) != 0) {
                return std::nullopt;
            }
            return reply;
        }
        const int length = SerialTransactVar(com_, request.data(), reply.data(), shape.length,
                                             waits.serialReplyMs, AttemptsOf(waits));
        return Trimmed(std::move(reply), length);
    }
    LinkKind Kind() const override { return LinkKind::Serial; }

  private:
    int com_;
};

// The self-contained serial exchange: its own open and settings, one read
// after the wait. Count-byte and up-to replies are read as whatever arrived.
class DirectSerialLink final : public Link {
  public:
    explicit DirectSerialLink(int comNumber) : com_(comNumber) {}

    std::optional<Bytes> Exchange(const Bytes& request, ReplyShape shape, Waits waits) override {
        Bytes reply = ZeroedReply(shape.length);
        const bool anyLength = shape.kind != ReplyShape::Kind::Fixed;
        int received = 0;
        if (DirectSerialTransact(reply.data(), com_, request.data(), shape.length,
                                 waits.serialReplyMs, anyLength, &received,
                                 AttemptsOf(waits)) == 0) {
            return std::nullopt;
        }
        return anyLength ? Trimmed(std::move(reply), received) : std::optional<Bytes>(reply);
    }
    LinkKind Kind() const override { return LinkKind::Serial; }

  private:
    int com_;
};

// TCP: one connection per exchange, three attempts on it (or as many as the
// waits say; their serial wait does not count here). A count-byte reply
// takes a first exchange that tells the length and a second of that length;
// an up-to reply is read as a reply of the whole capacity.
class TcpLink final : public Link {
  public:
    explicit TcpLink(INetEndpointSource* endpoint) : endpoint_(endpoint) {}

    std::optional<Bytes> Exchange(const Bytes& request, ReplyShape shape, Waits waits) override {
        // The endpoint's lock, as collect and the batch hold it; somebody
        // else's hold is refused at once, never waited for. A lock folder
        // that cannot be used leaves the exchange as it always was.
        PortHold hold;
        if (endpoint_ != nullptr) {
            std::string host;
            int port = 0;
            endpoint_->ReadNetEndpoint(host, port);
            hold = PortHold::Endpoint(host, port);
            if (hold.Busy()) {
                NoteEndpointBusy(hold.FailureText());
                return std::nullopt;
            }
        }
        const int attempts = AttemptsOf(waits);
        int length = shape.length;
        if (shape.kind == ReplyShape::Kind::CountByte) {
            length = NetTransactVar(endpoint_, request.data(), shape.shortest, shape.length,
                                    attempts);
            if (length <= 0 || length > shape.length) {
                return std::nullopt;
            }
        }
        Bytes reply = ZeroedReply(length);
        if (NetTransact(reply.data(), endpoint_, request.data(), static_cast<int>(request.size()),
                        length, attempts) == 0) {
            return std::nullopt;
        }
        return reply;
    }
    LinkKind Kind() const override { return LinkKind::Tcp; }

  private:
    INetEndpointSource* endpoint_;
};

}  // namespace

LinkSettings LinkSettingsForMode(int linkMode, int comNumber, INetEndpointSource* endpoint) {
    constexpr int kTcpMode = 1;
    return {linkMode == kTcpMode ? LinkKind::Tcp : LinkKind::Serial, comNumber, endpoint};
}

Links MakeLinks(const LinkSettings& settings) {
    Links links;
    links.kind = settings.kind;
    links.comNumber = settings.comNumber;
    links.serial = std::make_unique<DirectSerialLink>(settings.comNumber);
    if (settings.kind == LinkKind::Tcp) {
        links.commands = std::make_unique<TcpLink>(settings.endpoint);
        links.tables = std::make_unique<TcpLink>(settings.endpoint);
    } else {
        links.commands = std::make_unique<SharedSerialLink>(settings.comNumber);
        links.tables = std::make_unique<DirectSerialLink>(settings.comNumber);
    }
    return links;
}

}  // namespace ravex::link
