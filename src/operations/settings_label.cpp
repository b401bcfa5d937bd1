// The settings of the label parameter dialog: the point count, the table of
// label addresses and IDs, the labels' limits.
#include "operations/setting_rows.h"

#include <string>
#include <utility>
#include <vector>

#include "operations/perform.h"
#include "protocol/label_requests.h"

namespace ravex::operations {

using namespace ravex::protocol;

namespace {

// The point count is a plain setting: its frames are the protocol's, the
// Logger's ExchangeSetting carries them, and its write is performed here.
int RunLabelCountRead(SettingCall& call) {
    device::Logger& logger = call.Logger();
    const auto reply = logger.ExchangeSetting(BuildReadPointCountRequest(logger.Address()), kShortReplyLength);
    // A missing reply ends the read here, so DecodePointCount is given only a reply that arrived.
    if (!reply) {
        return call.Fail(kMsgReadFailed);
    }
    Output out;
    out.Number("count", DecodePointCount(*reply));
    return call.Print(out);
}

int RunLabelCountWrite(SettingCall& call) {
    const int count = ParseInt("count", call.Require("count"));
    // The count is parsed and checked before the logger is asked for, so a refused count sends no
    // frame.
    if (const auto refusal = CheckPointCount(count)) {
        return call.Refuse(*refusal);
    }
    device::Logger& logger = call.Logger();
    // Perform gets the operation, its values for the record and the exchange itself as a lambda.
    // The lambda borrows `logger` and `count` by reference, so both must outlive the call. It
    // gives true only for a reply that arrived and is an acknowledgement; silence and any other
    // reply both give false.
    auto [written, write, refusal] = Perform(call.By(), logger, {&kWritePointCount, Values{{"count", count}}}, [&] {
        const auto reply =
            logger.ExchangeSetting(BuildWritePointCountRequest(logger.Address(), count), kShortReplyLength);
        return reply && IsAcknowledged(*reply);
    });
    // The record moves into the call ahead of the refusal check, so a refused write and a
    // performed one both leave it there. The other writes that go through a Write function keep
    // this order too.
    call.write = std::move(write);
    if (refusal) {
        return call.RefuseWrite(*refusal);
    }
    return call.Done(written);
}

// The read and the write both take `--type` through here, so one word means the same kind of limit
// in each.
LimitKind LabelLimitKindOf(const SettingCall& call) {
    return Choose<LimitKind>("type", call.Require("type"),
                             {{"temp", LimitKind::Temperature}, {"hum", LimitKind::Humidity}});
}

int RunLabelIdsRead(SettingCall& call) {
    const auto entries = call.Logger().ReadIdMap();
    if (!entries) {
        return call.Fail(kMsgReadFailed);
    }
    // A table without entries is no failure: it prints as an empty list.
    std::vector<Fields> rows;
    for (const auto& e : *entries) {
        rows.push_back({{"address", NumberValue(e.address)}, {"id", NumberValue(e.Id())}});
    }
    Output out;
    out.Rows("entries", rows);
    return call.Print(out);
}

// ADDR:ID or UPPER:LOWER pairs separated by commas, as the grid cells hold them.
std::vector<std::pair<std::string, std::string>> ParsePairs(const std::string& name,
                                                            const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& item : SplitList(text)) {
        // Only the first colon splits: "1:2:3" gives "1" and "2:3", and ":5" gives an empty first
        // half. The halves are not judged here, so each caller has to check both.
        const auto colon = item.find(':');
        if (colon == std::string::npos) {
            throw UsageError{"--" + name + " wants A:B pairs separated by commas, not '" + item + "'"};
        }
        pairs.emplace_back(item.substr(0, colon), item.substr(colon + 1));
    }
    return pairs;
}

int RunLabelIdsWrite(SettingCall& call) {
    // ParseInt is called on both halves only for its check and its results are dropped; the rows
    // carry the text as it was typed, which is what CheckIdMapRows and WriteIdMap work on.
    std::vector<IdMapRow> rows;
    for (const auto& [address, id] : ParsePairs("entries", call.Require("entries"))) {
        (void)ParseInt("entries", address);
        (void)ParseInt("entries", id);
        rows.push_back({address, id});
    }
    // The window's grid has at most 20 rows; the frame would keep the first 20.
    if (rows.size() > static_cast<std::size_t>(kMaxPoints)) {
        // The size comes before the check of the rows, so 21 entries get the message about too
        // many points even if one of them is bad as well.
        return call.Refuse(kMsgTooManyPoints);
    }
    if (const auto refusal = CheckIdMapRows(rows)) {
        return call.Refuse(*refusal);
    }
    auto [written, write, refusal] = WriteIdMap(call.By(), call.Logger(), rows);
    call.write = std::move(write);
    if (refusal) {
        return call.RefuseWrite(*refusal);
    }
    return call.Done(written);
}

int RunLabelLimitsRead(SettingCall& call) {
    const auto entries = call.Logger().ReadLabelLimits(LabelLimitKindOf(call));
    if (!entries) {
        return call.Fail(kMsgReadFailed);
    }
    std::vector<Fields> rows;
    for (const auto& e : *entries) {
        // The limits arrive as whole tenths; an upper of 255 is shown as 25.5.
        rows.push_back({{"upper", TenthsValue(e.upper)}, {"lower", TenthsValue(e.lower)}});
    }
    Output out;
    out.Rows("entries", rows);
    return call.Print(out);
}

int RunLabelLimitsWrite(SettingCall& call) {
    // One kind is settled at the start and then drives the check of the rows, the write and the
    // wording of the order message, which must all agree.
    const LimitKind kind = LabelLimitKindOf(call);
    std::vector<LimitRow> rows;
    for (const auto& [upper, lower] : ParsePairs("entries", call.Require("entries"))) {
        CheckDecimal("entries", upper);
        CheckDecimal("entries", lower);
        rows.push_back({upper, lower});
    }
    if (rows.size() > static_cast<std::size_t>(kMaxPoints)) {
        return call.Refuse(kMsgTooManyPoints);
    }
    if (const auto refusal = CheckLimitRows(kind, rows)) {
        return call.Refuse(*refusal);
    }
    // Two refusals can come back and they are handled differently. `refusal` belongs to the write
    // as a whole and takes the record with it; `answer.refusal` concerns the rows, and
    // `answer.written` counts only when neither is set.
    auto [answer, write, refusal] = WriteLabelLimits(call.By(), call.Logger(), kind, rows);
    if (refusal) {
        call.write = std::move(write);
        return call.RefuseWrite(*refusal);
    }
    // A row out of order was refused before anything went out: nothing to audit.
    if (answer.refusal) {
        return call.Refuse(OrderMessage(kind));
    }
    // The record is moved here and in the refusal branch above, not right after the call as in the
    // other writes, so that a refusal over the rows leaves `call.write` untouched.
    call.write = std::move(write);
    return call.Done(answer.written);
}

}  // namespace

// Each setting pairs a read with a write. The names in braces are the options its function asks
// for, so an option added to a function has to be added here too. The write half also names its
// operation; the limits name two, since `--type` picks between temperature and humidity.
std::vector<Setting> LabelSettingRows() {
    return {
        {"label-count", nullptr,
         {"label-count-read", "",
          "read the number of test points of a label network",
          {}, RunLabelCountRead,
          R"roff(.B label\-count\-read
Read the number of test points of a label network.)roff"},
         {"label-count-write", "--count N",
          "write the number of test points (0..20)",
          {"count"}, RunLabelCountWrite,
          R"roff(.B label\-count\-write \-\-count \fIN
Write the number of test points, 0..20.)roff", {&kWritePointCount}}},
        {"label-ids", nullptr,
         {"label-ids-read", "",
          "read the table of label addresses and IDs",
          {}, RunLabelIdsRead,
          R"roff(.B label\-ids\-read
Read the table of label addresses and IDs. Over TCP only a full table of 20
entries can be read, as in the program.)roff"},
         {"label-ids-write", "--entries ADDR:ID,...",
          "write the table of label addresses and IDs",
          {"entries"}, RunLabelIdsWrite,
          R"roff(.B label\-ids\-write \-\-entries \fIADDR\fB:\fIID\fB,...
Write the table of label addresses and IDs: at most 20 entries, addresses
0..255, IDs 0..65535.)roff", {&kWriteIdMap}}},
        {"label-limits", nullptr,
         {"label-limits-read", "--type temp|hum",
          "read the labels' temperature or humidity limits",
          {"type"}, RunLabelLimitsRead,
          R"roff(.B label\-limits\-read \-\-type \fItemp\fB|\fIhum
Read the labels' temperature or humidity limits.)roff"},
         {"label-limits-write", "--type temp|hum --entries UPPER:LOWER,...",
          "write the labels' temperature or humidity limits",
          {"type", "entries"}, RunLabelLimitsWrite,
          R"roff(.B label\-limits\-write \-\-type \fItemp\fB|\fIhum\fB \-\-entries \fIUPPER\fB:\fILOWER\fB,...
Write the labels' limits, one pair per label, at most 20, each within
\-3276.8..3276.7.)roff", {&kWriteTemperatureLimits, &kWriteHumidityLimits}}},
    };
}

}  // namespace ravex::operations
