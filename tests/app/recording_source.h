// A main window stand-in for a panel or the label dialog on its own: the
// loggers it gives record every exchange a button makes (its command byte,
// which of the logger's links it takes and the serial reply wait the Logger
// asks for) and fail it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "device/logger.h"
#include "operations/logger_source.h"
#include "gprs/gprs_panel_owner.h"
#include "link/link.h"

namespace ravex::test {

class RecordingSource : public operations::ILoggerSource, public gprs::IGprsPanelOwner {
public:
    // The links of link::Links.
    enum class Route { Commands, Tables, Serial };
    struct Call {
        std::uint8_t command;
        Route route;
        int serialReplyMs;  // what the Logger asks the serial line to wait
        bool operator==(const Call&) const = default;
    };

    device::Logger CurrentLogger() override {
        link::Links links;
        links.commands = std::make_unique<RecordingLink>(*this, Route::Commands);
        links.tables = std::make_unique<RecordingLink>(*this, Route::Tables);
        links.serial = std::make_unique<RecordingLink>(*this, Route::Serial);
        return device::Logger(std::move(links), 1);
    }
    // Open mode, as the window is with no controlled archive: the PC's user.
    operations::Acting CurrentActing() override {
        return operations::Acting::As(archive::Archive::ActorWithoutArchive());
    }
    void ShowLabelDialog() override { ++labelDialogRequests; }
    void RecordWrite(const operations::Write& write, const std::string& result) override {
        writes.push_back({write.operation->auditName, write.values.dump(), result});
    }
    struct Write {
        std::string operation;
        std::string valuesSent;
        std::string result;
    };
    std::vector<Write> writes;

    // The serial wait of the main window's own commands, as the Logger gives
    // it to a clock read (the call is not kept).
    int WindowCommandWait() {
        (void)CurrentLogger().ReadClock();
        const int wait = calls.back().serialReplyMs;
        calls.pop_back();
        return wait;
    }

    std::vector<Call> calls;
    int labelDialogRequests = 0;

private:
    class RecordingLink final : public link::Link {
    public:
        RecordingLink(RecordingSource& source, Route route) : source_(source), route_(route) {}
        std::optional<link::Bytes> Exchange(const link::Bytes& request, link::ReplyShape,
                                            link::Waits waits) override {
            source_.calls.push_back({request.at(2), route_, waits.serialReplyMs});
            return std::nullopt;
        }
        protocol::LinkKind Kind() const override { return protocol::LinkKind::Serial; }

    private:
        RecordingSource& source_;
        Route route_;
    };
};

inline void PrintTo(const RecordingSource::Call& c, std::ostream* os) {
    static const char* const kRoutes[] = {"commands", "tables", "serial"};
    *os << std::hex << "0x" << int(c.command) << std::dec << " on "
        << kRoutes[static_cast<int>(c.route)] << " waiting " << c.serialReplyMs;
}

}  // namespace ravex::test
