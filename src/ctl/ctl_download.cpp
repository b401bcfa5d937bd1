#include "ctl/ctl_download.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "commands/device_requests.h"
#include "history/history_records.h"

namespace ravex::ctl {

using namespace ravex::history;

namespace {

constexpr int kSizeReplyWaitMs = 300;  // the label size over the serial line
constexpr int kIdListReplyWaitMs = 500;

BulkProgress ProgressOnStderr(bool shown) {
    if (!shown) {
        return {};
    }
    return [](int received, int expected) {
        std::fprintf(stderr, "\r%d / %d", received, expected);
        if (received >= expected) {
            std::fputc('\n', stderr);
        }
        std::fflush(stderr);
    };
}

// The standard history: size over the chosen link, bulk over the COM port.
std::optional<ListRows> DownloadStandard(CtlLink& link, const DownloadRequest& request) {
    Bytes reply(kHistoryCountReplyLength, 0);
    if (!link.Transact(BuildReadHistoryCountRequest(request.address), reply)) {
        return std::nullopt;
    }
    const std::optional<int> count = DecodeHistorySize(reply);
    if (!count) {
        return std::nullopt;
    }
    ListRows rows;
    if (*count == 0) {
        return rows;
    }
    const auto bulk = BulkReceive(link.ComNumber(),
                                  BuildReadHistoryRecordsRequest(request.address, *count),
                                  HistoryBulkLength(*count), ProgressOnStderr(request.progress));
    if (!bulk) {
        return std::nullopt;
    }
    const bool channel2Valid = commands::HasChannel2(request.channelCount);
    int index = 0;
    for (const StandardRecord& r : DecodeHistoryRecords(*bulk, *count)) {
        rows.push_back({std::to_string(index), r.time, ChannelText(r.channel1),
                        StandardChannel2Text(r.channel2, channel2Valid)});
        ++index;
    }
    return rows;
}

// The label history: size, the ID list over the serial line whatever the
// link, then the bulk over the COM port.
std::optional<ListRows> DownloadLabels(CtlLink& link, const DownloadRequest& request) {
    Bytes sizeReply(kLabelHistorySizeReplyLength, 0);
    const Bytes sizeRequest = BuildReadLabelHistorySizeRequest(request.address);
    const bool answered = link.LinkMode() == 1
                              ? link.Transact(sizeRequest, sizeReply)
                              : link.DirectTransact(sizeRequest, sizeReply, kSizeReplyWaitMs, false);
    if (!answered) {
        return std::nullopt;
    }
    const std::optional<int> payloadSize = DecodeHistorySize(sizeReply);
    if (!payloadSize) {
        return std::nullopt;
    }
    Bytes idReply(kLabelIdListCapacity, 0);
    int idReplyLength = 0;
    if (!link.DirectTransact(BuildReadLabelIdMapRequest(request.address), idReply,
                             kIdListReplyWaitMs, true, &idReplyLength)) {
        return std::nullopt;
    }
    const std::vector<int> ids = DecodeLabelIdList(idReply, idReplyLength);
    ListRows rows;
    if (*payloadSize == 0) {
        return rows;
    }
    const auto bulk = BulkReceive(link.ComNumber(),
                                  BuildReadLabelHistoryRequest(request.address, *payloadSize),
                                  LabelBulkLength(*payloadSize), ProgressOnStderr(request.progress));
    if (!bulk) {
        return std::nullopt;
    }
    const auto labels = DecodeLabelBlocks(*bulk, *payloadSize, static_cast<int>(ids.size()));
    // Listed label by label in the order of the ID list, numbered from 1.
    for (std::size_t j = 0; j < ids.size() && j < labels.size(); ++j) {
        for (const HistoryRecord& r : labels[j]) {
            rows.push_back({std::to_string(rows.size() + 1), std::to_string(ids[j]), r.m_strTime,
                            ChannelText(r.m_dChannel1), LabelChannel2Text(r.m_dChannel2),
                            AlarmText(r.m_nAlarm)});
        }
    }
    return rows;
}

}  // namespace

std::vector<std::string> ExportLines(ExportFormat format, const SaveTime& saveTime,
                                     const std::string& deviceText, bool labelLayout,
                                     const ListRows& rows) {
    std::vector<std::string> lines;
    for (const std::string& line : ExportHeaderLines(format, saveTime, deviceText,
                                                     static_cast<int>(rows.size()), labelLayout)) {
        lines.push_back(line);
    }
    for (const auto& cells : rows) {
        lines.push_back(ExportRowLine(format, cells));
    }
    return lines;
}

DownloadResult RunDownload(CtlLink& link, const DownloadRequest& request) {
    DownloadResult result;
    const auto rows = request.label ? DownloadLabels(link, request) : DownloadStandard(link, request);
    if (!rows) {
        result.message = kMsgDownloadFailed;
        return result;
    }
    result.recordCount = static_cast<int>(rows->size());
    if (rows->empty()) {
        result.message = kMsgNothingToSave;
        return result;
    }
    const auto lines =
        ExportLines(request.format, LocalSaveTime(std::time(nullptr)), request.deviceText, request.label, *rows);

    if (request.output == "-") {
        result.path = "-";
        std::string bytes;
        for (const auto& line : lines) {
            bytes += EncodeGbk(line);
            bytes += "\r\n";
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
            std::fflush(stdout) != 0) {
            result.message = kMsgSaveFailed;
        }
        return result;
    }

    result.path = ExportFilePath(request.output, request.format);
    GbkFileWriter writer;
    if (!writer.Create(result.path)) {
        result.message = kMsgCreateFileFailed;
        return result;
    }
    bool written = true;
    for (const auto& line : lines) {
        written = writer.WriteLine(line) && written;
    }
    written = writer.Close() && written;
    if (!written) {
        result.message = kMsgSaveFailed;
    }
    return result;
}

}  // namespace ravex::ctl
