// One logger at one address, as every front end talks to it: one method per
// operation. The table of which link, which reply and which serial wait each
// command takes lives in logger.cpp and nowhere else.
//
// Nothing here shows a message or knows a window. A method returns what the
// logger answered as values (nothing when it did not answer validly); the
// front end turns them into texts with the text functions of protocol/.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/link.h"
#include "protocol/curve_requests.h"
#include "protocol/device_requests.h"
#include "protocol/domain.h"
#include "protocol/gprs_params.h"
#include "protocol/label_requests.h"

namespace ravex::device {

using protocol::Bytes;

// The outcome of a label limit table write: refused before sending (an
// order fault), or sent and acknowledged or not.
struct LabelLimitsWrite {
    std::optional<protocol::LimitOrderRefusal> refusal;
    bool written = false;
};

class Logger {
  public:
    // `deviceAddress` is the address as typed; its low 8 bits address the frames.
    Logger(const link::LinkSettings& settings, int deviceAddress);
    Logger(link::Links links, int deviceAddress);

    protocol::LinkKind LinkKind() const { return links_.kind; }
    int ComNumber() const { return links_.comNumber; }
    std::uint8_t Address() const { return static_cast<std::uint8_t>(address_ & 0xFF); }

    // --- identity and clock
    std::optional<protocol::LoggerVersion> ReadVersion();
    // The version read as ReadVersion makes it, in `attempts` attempts
    // instead of three, with the address the reply carries (the bus scan
    // tells by it whether the logger that answered is the one asked).
    struct VersionAnswer {
        protocol::LoggerVersion version;
        std::uint8_t replyAddress = 0;
    };
    std::optional<VersionAnswer> ReadVersionAnswer(int attempts);
    // Addressed by `oldAddress`, whatever this logger's address.
    bool SetAddress(int oldAddress, int newAddress);
    std::optional<protocol::ClockTime> ReadClock();
    // Goes to address 0 (every logger on the line); the answering logger's address.
    std::optional<int> WriteClock(const protocol::ClockTime& now);

    // --- recording
    std::optional<protocol::RecordParamsReading> ReadRecordParams();
    // True when the logger took them (over serial it confirms the unit).
    bool WriteRecordParams(protocol::RecordUnit unit, int interval, int capacity);
    // As WriteRecordParams; nothing when the logger did not answer at all.
    std::optional<bool> WriteRecordParamsReply(protocol::RecordUnit unit, int interval,
                                               int capacity);
    bool ClearHistory();

    // --- switches and limits
    std::optional<protocol::SwitchStates> ReadSwitches(protocol::SwitchGroup group);
    bool WriteSwitches(protocol::SwitchGroup group, protocol::SwitchStates states);
    // Channel 1, then channel 2 on a two-channel logger whatever became of
    // channel 1. An entry is empty when its channel was not read.
    std::array<std::optional<protocol::LimitTenths>, 2> ReadLimits(protocol::LimitGroup group,
                                                                   int channelCount);
    // Channel 1, then channel 2 on a two-channel logger; with one channel,
    // channel 2 counts as written. The values must have passed CheckLimits.
    std::array<bool, 2> WriteLimits(protocol::LimitGroup group, int channelCount,
                                    const std::array<protocol::ChannelLimits, 2>& limits);

    // --- live values
    // Channel 2 is empty on a one-channel logger.
    std::optional<protocol::LiveValues> ReadLiveValues(int channelCount);

    // --- calibration
    std::optional<protocol::CurveTenths> ReadCurve(protocol::CurveChannel channel);
    bool WriteCurve(protocol::CurveChannel channel, const std::vector<std::string>& rows);
    std::optional<protocol::ZeroPoints> ReadZeroPoints();
    // The texts must have passed CheckZeroPointTexts.
    bool WriteZeroPoints(std::string_view channel1Text, std::string_view channel2Text);

    // --- GPRS parameters
    std::optional<protocol::GprsReading> ReadGprs();
    // `frame` is the request of a BuildWriteGprsRequest that nothing refused.
    bool WriteGprs(const Bytes& frame);

    // --- label network
    std::optional<std::vector<protocol::IdMapEntry>> ReadIdMap();
    bool WriteIdMap(std::span<const protocol::IdMapRow> rows);
    std::optional<std::vector<protocol::LimitEntry>> ReadLabelLimits(protocol::LimitKind kind);
    LabelLimitsWrite WriteLabelLimits(protocol::LimitKind kind,
                                      std::span<const protocol::LimitRow> rows);

    // --- history sizes (the Downloader reads the bulk reply itself)
    // Records stored by a standard logger.
    std::optional<int> ReadHistoryCount();
    // Bytes of the label history's payload.
    std::optional<int> ReadLabelHistorySize();
    // The label IDs in the order of the label history's blocks. Always over
    // the serial line, whatever the link.
    std::optional<std::vector<int>> ReadLabelIds();

    // --- a plain setting
    // Sends `request` over the operator's link and gives the reply when it
    // is a valid frame of exactly `replyLength` bytes (nothing else, and
    // nothing for a length no frame has), with the device commands' serial
    // wait: a setting whose builder and decoder are in protocol/ needs no
    // method here. A command that takes another link, another wait or a
    // reply whose length is not known before it comes (a count byte, a
    // table) gets its own method and its own row in logger.cpp instead.
    std::optional<Bytes> ExchangeSetting(const Bytes& request, int replyLength);

    // Every command this class sends; its link, reply and wait are in logger.cpp.
    enum class Command;

  private:
    // `replyLength`: a plain setting's, which its row takes as its reply.
    std::optional<Bytes> Exchange(Command command, const Bytes& request,
                                  int attempts = link::kExchangeAttempts, int replyLength = 0);

    link::Links links_;
    int address_;
};

}  // namespace ravex::device
