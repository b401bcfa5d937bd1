/*
 * Turns logger operations into request frames, exchanges and decoded replies. The methods build a
 * frame with the protocol functions and pass it to Exchange with a Command; Exchange asks LinkOf
 * for the link, the reply's shape and the serial wait, and sends the frame over that member of
 * links_. An empty result can mean that no reply came or that the reply did not decode. Writes
 * differ in what they call success: some are content with a reply of the expected shape, others
 * look at what it says.
 */
#include "device/logger.h"

#include <utility>
#include <variant>

#include "protocol/history_records.h"

namespace ravex::device {

using namespace ravex::protocol;
using link::ReplyShape;

namespace {

// Which of a logger's links a command takes (see link::Links).
enum class Route { Commands, Tables, Serial };

// The serial reply waits. TCP waits as it always does.
constexpr int kCommandWaitMs = 300;      // the main window's device commands
constexpr int kGprsWaitMs = 500;         // the 97-byte GPRS block
constexpr int kTableReadWaitMs = 500;    // a label table read on the COM port
constexpr int kTableWriteWaitMs = 800;   // a label table write
constexpr int kLabelIdListWaitMs = 500;  // the download's label ID list

// What LinkOf answers for a command. The reply shape tells the link how long an answer to expect;
// the wait is in milliseconds and meant for serial links.
struct CommandLink {
    Route route;
    ReplyShape reply;
    int serialWaitMs;
};

}  // namespace

// The key into LinkOf. A new entry needs a case there: without one it falls to the last return and
// is sent over the commands link with a short fixed reply expected.
enum class Logger::Command {
    ReadVersion,
    SetAddress,
    ReadClock,
    WriteClock,
    ReadRecordParams,
    WriteRecordParams,
    ClearHistory,
    ReadSwitches,
    WriteSwitches,
    ReadLimits,
    WriteLimits,
    ReadLiveValues,
    ReadCurve,
    WriteCurve,
    ReadZeroPoints,
    WriteZeroPoints,
    ReadGprs,
    WriteGprs,
    ReadIdMap,
    WriteIdMap,
    ReadLabelLimits,
    WriteLabelLimits,
    ReadHistoryCount,
    ReadLabelHistorySize,
    ReadLabelIds,
    Setting,
};

namespace {

// Every command's link, reply and serial wait: the one place they are written.
// `settingReplyLength` is the reply length a plain setting's request asks for.
CommandLink LinkOf(int command, int settingReplyLength) {
    using C = Logger::Command;
    // There is no default label, so a compiler that warns about unhandled enumerators can point to
    // a missing case.
    switch (static_cast<C>(command)) {
        case C::ReadVersion:
            return {Route::Commands, ReplyShape::Fixed(kVersionReplyLength), kCommandWaitMs};
        case C::ReadClock:
            return {Route::Commands, ReplyShape::Fixed(kClockReplyLength), kCommandWaitMs};
        // The short reply is not for writes alone: ReadSwitches gets its states in a frame of that
        // length too.
        case C::SetAddress:
        case C::WriteClock:
        case C::WriteRecordParams:
        case C::ClearHistory:
        case C::ReadSwitches:
        case C::WriteSwitches:
        case C::WriteLimits:
        case C::WriteCurve:
        case C::WriteZeroPoints:
            return {Route::Commands, ReplyShape::Fixed(kShortReplyLength), kCommandWaitMs};
        // The reply tells its unit by its length: 10 bytes minutes, 11 hours.
        case C::ReadRecordParams:
            return {Route::Commands,
                    ReplyShape::CountByte(kRecordParamsMinutesReplyLength,
                                          kRecordParamsHoursReplyLength),
                    kCommandWaitMs};
        case C::ReadLimits:
            return {Route::Commands, ReplyShape::Fixed(kLimitsReplyLength), kCommandWaitMs};
        case C::ReadLiveValues:
            return {Route::Commands, ReplyShape::Fixed(kLiveValuesReplyLength), kCommandWaitMs};
        case C::ReadCurve:
            return {Route::Commands, ReplyShape::Fixed(kCurveReplyLength), kCommandWaitMs};
        case C::ReadZeroPoints:
            return {Route::Commands, ReplyShape::Fixed(kZeroPointReplyLength), kCommandWaitMs};
        case C::ReadGprs:
            return {Route::Commands, ReplyShape::Fixed(kReadReplyLength), kGprsWaitMs};
        case C::WriteGprs:
            return {Route::Commands, ReplyShape::Fixed(kShortReplyLength), kGprsWaitMs};
        // A label table holds as many entries as the logger has labels.
        case C::ReadIdMap:
            // UpTo gives a capacity, not a length, so ReadIdMap hands the size that really came to
            // its decoder. The label limits and the label ID list work the same way.
            return {Route::Tables, ReplyShape::UpTo(kIdMapReplyCapacity), kTableReadWaitMs};
        case C::ReadLabelLimits:
            return {Route::Tables, ReplyShape::UpTo(kLimitsReplyCapacity), kTableReadWaitMs};
        // The tables are read over the tables link but written over the commands link, with the
        // longest wait of all.
        case C::WriteIdMap:
        case C::WriteLabelLimits:
            return {Route::Commands, ReplyShape::Fixed(kShortReplyLength), kTableWriteWaitMs};
        case C::ReadHistoryCount:
            return {Route::Commands, ReplyShape::Fixed(kHistoryCountReplyLength), kCommandWaitMs};
        case C::ReadLabelHistorySize:
            return {Route::Tables, ReplyShape::Fixed(kLabelHistorySizeReplyLength), kCommandWaitMs};
        // The only command on the serial link, whichever links carry the others.
        case C::ReadLabelIds:
            return {Route::Serial, ReplyShape::UpTo(kLabelIdListCapacity), kLabelIdListWaitMs};
        // The length comes from the caller of ExchangeSetting, which has already turned away those
        // below a frame's overhead.
        case C::Setting:
            return {Route::Commands, ReplyShape::Fixed(settingReplyLength), kCommandWaitMs};
    }
    return {Route::Commands, ReplyShape::Fixed(kShortReplyLength), kCommandWaitMs};
}

}  // namespace

Logger::Logger(const link::LinkSettings& settings, int deviceAddress)
    : Logger(link::MakeLinks(settings), deviceAddress) {}

// Takes over links made by the caller. One of them may be null: the commands routed to it then get
// no answer.
Logger::Logger(link::Links links, int deviceAddress)
    : links_(std::move(links)), address_(deviceAddress) {}

// The one place where frames leave for a link. `replyLength` matters for Command::Setting only;
// LinkOf ignores it for the other commands.
std::optional<Bytes> Logger::Exchange(Command command, const Bytes& request, int attempts,
                                      int replyLength) {
    const CommandLink how = LinkOf(static_cast<int>(command), replyLength);
    link::Link* route = how.route == Route::Commands ? links_.commands.get()
                        : how.route == Route::Tables ? links_.tables.get()
                                                     : links_.serial.get();
    // To the caller a logger without this link looks like one that did not answer.
    if (route == nullptr) {
        return std::nullopt;
    }
    return route->Exchange(request, how.reply, link::Waits{how.serialWaitMs, attempts});
}

// --- identity and clock --------------------------------------------------------

std::optional<LoggerVersion> Logger::ReadVersion() {
    const auto reply = Exchange(Command::ReadVersion, BuildReadVersionRequest(address_));
    return reply ? DecodeVersionReply(*reply) : std::nullopt;
}

// Hands back the address in the reply beside the version, so the caller can see when it is not
// address_. ReadVersion makes the same exchange but drops that address.
std::optional<Logger::VersionAnswer> Logger::ReadVersionAnswer(int attempts) {
    const auto reply = Exchange(Command::ReadVersion, BuildReadVersionRequest(address_), attempts);
    if (!reply) {
        return std::nullopt;
    }
    const auto version = DecodeVersionReply(*reply);
    if (!version) {
        return std::nullopt;
    }
    return VersionAnswer{*version, (*reply)[1]};
}

// Both addresses come from the caller and address_ stays as it is: after a change from 1 to 5, a
// Logger made for 1 still asks 1. Success means that a reply came.
bool Logger::SetAddress(int oldAddress, int newAddress) {
    return Exchange(Command::SetAddress, BuildSetAddressRequest(oldAddress, newAddress))
        .has_value();
}

std::optional<ClockTime> Logger::ReadClock() {
    const auto reply = Exchange(Command::ReadClock, BuildReadClockRequest(address_));
    return reply ? DecodeClockReply(*reply) : std::nullopt;
}

// The request is built without address_, as the time is meant for every logger on the line. To
// check a single logger, follow with ReadClock, which does use address_.
std::optional<int> Logger::WriteClock(const ClockTime& now) {
    const auto reply = Exchange(Command::WriteClock, BuildWriteClockRequest(now));
    return reply ? DecodeWriteClockReply(*reply) : std::nullopt;
}

// --- recording -----------------------------------------------------------------

std::optional<RecordParamsReading> Logger::ReadRecordParams() {
    const auto reply = Exchange(Command::ReadRecordParams, BuildReadRecordParamsRequest(address_));
    return reply ? DecodeRecordParamsReply(*reply) : std::nullopt;
}

// Folds silence and a refusal into false; WriteRecordParamsReply keeps them apart.
bool Logger::WriteRecordParams(RecordUnit unit, int interval, int capacity) {
    return WriteRecordParamsReply(unit, interval, capacity).value_or(false);
}

// Nothing when no reply came, false when the logger answered without accepting. The test needs the
// link kind and the unit as well as the reply.
std::optional<bool> Logger::WriteRecordParamsReply(RecordUnit unit, int interval, int capacity) {
    const auto reply = Exchange(Command::WriteRecordParams,
                                BuildWriteRecordParamsRequest(address_, unit, interval, capacity));
    if (!reply) {
        return std::nullopt;
    }
    return IsRecordParamsWriteAccepted(LinkKind(), unit, true, *reply);
}

bool Logger::ClearHistory() {
    return Exchange(Command::ClearHistory, BuildClearHistoryRequest(address_)).has_value();
}

// --- switches and limits -------------------------------------------------------

std::optional<SwitchStates> Logger::ReadSwitches(SwitchGroup group) {
    const auto reply = Exchange(Command::ReadSwitches, BuildReadSwitchRequest(group, address_));
    return reply ? DecodeSwitchReply(*reply) : std::nullopt;
}

// True means that an answer came; what the switches now hold shows only in ReadSwitches.
bool Logger::WriteSwitches(SwitchGroup group, SwitchStates states) {
    return Exchange(Command::WriteSwitches, BuildWriteSwitchRequest(group, address_, states))
        .has_value();
}

// One exchange per channel, and a silent channel 1 does not keep channel 2 from being read. A
// channel the logger lacks stays empty just like one that gave no answer, so the caller has to
// tell them apart by `channelCount`.
std::array<std::optional<LimitTenths>, 2> Logger::ReadLimits(LimitGroup group, int channelCount) {
    std::array<std::optional<LimitTenths>, 2> read;
    const int channels = HasChannel2(channelCount) ? 2 : 1;
    for (int channel = 1; channel <= channels; ++channel) {
        const auto reply =
            Exchange(Command::ReadLimits, BuildReadLimitsRequest(group, address_, channel));
        read[channel - 1] = reply ? DecodeLimitsReply(*reply) : std::nullopt;
    }
    return read;
}

std::array<bool, 2> Logger::WriteLimits(LimitGroup group, int channelCount,
                                        const std::array<ChannelLimits, 2>& limits) {
    // Channel 2 starts as true so that a one-channel logger does not seem to have failed a write
    // it never got: if channel 1 answers, the result is {true, true}. With two channels the loop
    // overwrites both.
    std::array<bool, 2> written{false, true};
    const int channels = HasChannel2(channelCount) ? 2 : 1;
    for (int channel = 1; channel <= channels; ++channel) {
        written[channel - 1] =
            Exchange(Command::WriteLimits,
                     BuildWriteLimitsRequest(group, address_, channel, limits[channel - 1]))
                .has_value();
    }
    return written;
}

// --- live values -----------------------------------------------------------------

std::optional<LiveValues> Logger::ReadLiveValues(int channelCount) {
    // The request is the same for one or two channels; `channelCount` only guides the decoding.
    const auto reply = Exchange(Command::ReadLiveValues, BuildReadLiveValuesRequest(address_));
    return reply ? DecodeLiveValuesReply(*reply, channelCount) : std::nullopt;
}

// --- calibration -----------------------------------------------------------------

std::optional<CurveTenths> Logger::ReadCurve(CurveChannel channel) {
    const auto reply = Exchange(Command::ReadCurve, BuildReadCurveRequest(address_, channel));
    return reply ? DecodeCurveReply(*reply) : std::nullopt;
}

bool Logger::WriteCurve(CurveChannel channel, const std::vector<std::string>& rows) {
    return Exchange(Command::WriteCurve, BuildWriteCurveRequest(address_, channel, rows))
        .has_value();
}

std::optional<ZeroPoints> Logger::ReadZeroPoints() {
    const auto reply = Exchange(Command::ReadZeroPoints, BuildReadZeroPointRequest(address_));
    return reply ? DecodeZeroPointReply(*reply) : std::nullopt;
}

bool Logger::WriteZeroPoints(std::string_view channel1Text, std::string_view channel2Text) {
    return Exchange(Command::WriteZeroPoints,
                    BuildWriteZeroPointRequest(address_, channel1Text, channel2Text))
        .has_value();
}

// --- GPRS --------------------------------------------------------------------------

std::optional<GprsReading> Logger::ReadGprs() {
    // No address goes into this request, so address_ plays no part in it.
    const auto reply = Exchange(Command::ReadGprs, BuildReadGprsRequest());
    return reply ? DecodeGprsReply(*reply) : std::nullopt;
}

// The frame is sent as the caller built it, so any address or content in it is the caller's
// matter.
bool Logger::WriteGprs(const Bytes& frame) {
    return Exchange(Command::WriteGprs, frame).has_value();
}

// --- label network -----------------------------------------------------------------

std::optional<std::vector<IdMapEntry>> Logger::ReadIdMap() {
    const auto reply = Exchange(Command::ReadIdMap, BuildReadIdMapRequest(Address()));
    if (!reply) {
        return std::nullopt;
    }
    return DecodeIdMapEntries(*reply, static_cast<int>(reply->size()));
}

bool Logger::WriteIdMap(std::span<const IdMapRow> rows) {
    const auto reply = Exchange(Command::WriteIdMap, BuildWriteIdMapRequest(Address(), rows));
    // A reply alone is not enough here, unlike in WriteSwitches: it must be an acknowledgement, so
    // a refusal gives false just as silence does.
    return reply && IsAcknowledged(*reply);
}

std::optional<std::vector<LimitEntry>> Logger::ReadLabelLimits(LimitKind kind) {
    const auto reply =
        Exchange(Command::ReadLabelLimits, BuildReadLabelLimitsRequest(Address(), kind));
    if (!reply) {
        return std::nullopt;
    }
    return DecodeLimitEntries(*reply, static_cast<int>(reply->size()));
}

LabelLimitsWrite Logger::WriteLabelLimits(LimitKind kind, std::span<const LimitRow> rows) {
    const auto request = BuildWriteLabelLimitsRequest(Address(), kind, rows);
    // The builder returns either a frame or the reason why it refuses the order of the rows. On a
    // refusal nothing is sent and the reason goes back with false; otherwise the reason is empty
    // and the flag tells whether the logger acknowledged.
    if (const auto* refusal = std::get_if<LimitOrderRefusal>(&request)) {
        return {*refusal, false};
    }
    const auto reply = Exchange(Command::WriteLabelLimits, std::get<Bytes>(request));
    return {std::nullopt, reply && IsAcknowledged(*reply)};
}

// --- a plain setting ---------------------------------------------------------------

std::optional<Bytes> Logger::ExchangeSetting(const Bytes& request, int replyLength) {
    if (replyLength < kFrameOverhead) {
        return std::nullopt;  // no frame is that short: nothing could answer it
    }
    // The attempts are spelled out because `replyLength` comes after them in the parameter list.
    return Exchange(Command::Setting, request, link::kExchangeAttempts, replyLength);
}

// --- history sizes -----------------------------------------------------------------

std::optional<int> Logger::ReadHistoryCount() {
    // The number is a count of records: Downloader asks for exactly that many and takes 0 as an
    // empty history.
    const auto reply = Exchange(Command::ReadHistoryCount, BuildReadHistoryCountRequest(Address()));
    return reply ? DecodeHistorySize(*reply) : std::nullopt;
}

// Decoded like ReadHistoryCount, but the number is the size of the bulk payload, not a count of
// records, and it is asked over the tables link.
std::optional<int> Logger::ReadLabelHistorySize() {
    const auto reply =
        Exchange(Command::ReadLabelHistorySize, BuildReadLabelHistorySizeRequest(Address()));
    return reply ? DecodeHistorySize(*reply) : std::nullopt;
}

std::optional<std::vector<int>> Logger::ReadLabelIds() {
    const auto reply = Exchange(Command::ReadLabelIds, BuildReadLabelIdMapRequest(Address()));
    if (!reply) {
        return std::nullopt;
    }
    // The order must be kept: the download's record lists belong to the IDs by position.
    return DecodeLabelIdList(*reply, static_cast<int>(reply->size()));
}

}  // namespace ravex::device
