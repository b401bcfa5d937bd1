// The history download of the main window: a worker thread asks for the size
// over the chosen link, then reads the whole history as one bulk reply from
// the main window's own serial port. Every list, filter and static change runs
// on the UI thread while the worker waits for it.
#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/ravex_tool_dlg.h"
#include "protocol/history_records.h"
#include "link/direct_serial.h"
#include "link/frame_trace.h"
#include "link/net_link.h"
#include "link/serial_port.h"
#include "platform/application.h"
#include "platform/message_box.h"
#include "resources/dialog_ids.h"

namespace ravex::app {

using namespace ravex::protocol;
using namespace ravex::history;
using namespace ravex::resources;

namespace {

constexpr int kInputPollPeriodMs = 1000;
constexpr int kSizeReplyWaitMs = 300;  // the label size over the serial line
constexpr int kIdListReplyWaitMs = 500;
constexpr int kBulkWriteWaitMs = 1000;
constexpr int kReadPauseMs = 50;
constexpr int kEmptyPollPauseMs = 500;
// How often a wait looks whether the operator has cancelled.
constexpr int kCancelCheckMs = 50;

// What the operator set up when the download started.
struct DownloadInputs {
    int com = 0;
    std::uint8_t address = 0;
    int linkMode = 0;
    int channelCount = 2;
};

}  // namespace

void CRavexToolDlg::OnDownloadData() {
    if (m_bDownloadRunning) {
        return;  // the button is disabled while one runs
    }
    if (m_downloadThread.joinable()) {
        m_downloadThread.join();  // the last one has ended; only its return is left
    }
    m_listHistory->DeleteAllItems();
    m_comboFilter->ResetContent();
    m_nRecordCount = 0;
    m_bCancelDownload = false;
    m_bDownloadRunning = true;
    EnableDlgItem(IDC_DOWNLOAD, false);
    m_downloadThread = std::thread(DownloadThreadProc, this);
}

int CRavexToolDlg::DownloadThreadProc(CRavexToolDlg* dlg) {
    int deviceType = 0;
    dlg->m_bBulkChecksumBad = false;
    platform::RunOnUiThread([&] {
        dlg->ShowProgressWindow();
        deviceType = dlg->m_comboDeviceType->GetCurSel();
    });
    const bool ok =
        deviceType == LoggerKindIndex(LoggerKind::Label) ? dlg->DownloadLabelHistory() : dlg->DownloadHistory();
    const bool cancelled = dlg->m_bCancelDownload.load();
    platform::RunOnUiThread([&] {
        if (dlg->m_dlgProgress) {
            dlg->m_dlgProgress->hide();
        }
        dlg->SetDlgItemText(IDC_RECORD_COUNT, QString::number(dlg->m_nRecordCount));
        dlg->EnableDlgItem(IDC_DOWNLOAD, true);
    });
    if (!dlg->m_bClosing) {
        dlg->Message(cancelled ? kMsgDownloadCancelled
                               : ok ? kMsgDownloadSucceeded : kMsgDownloadFailed);
        // The records are listed as they came; the operator decides whether to trust them.
        if (ok && !cancelled && dlg->m_bBulkChecksumBad) {
            dlg->Message(kMsgBulkChecksumMismatch);
        }
    }
    dlg->m_bDownloadRunning = false;
    return 0;
}

// Centred on the main window's client-area size, measured from its outer corner.
void CRavexToolDlg::ShowProgressWindow() {
    if (!m_dlgProgress) {
        return;
    }
    const QPoint corner = frameGeometry().topLeft();
    const QSize size = m_dlgProgress->size();
    m_dlgProgress->move(corner.x() + width() / 2 - size.width() / 2,
                        corner.y() + height() / 2 - size.height() / 2);
    m_dlgProgress->SetProgress(0, 0);
    m_dlgProgress->show();
    m_dlgProgress->raise();
    m_dlgProgress->repaint();
}

void CRavexToolDlg::CancelDownload() {
    if (m_bDownloadRunning) {
        m_bCancelDownload = true;
        m_hDataEvent.Set();
    }
}

void CRavexToolDlg::StopDownload() {
    if (!m_downloadThread.joinable()) {
        return;
    }
    m_bClosing = true;
    CancelDownload();
    // The worker may be waiting for the UI thread: keep serving it until it ends.
    while (m_bDownloadRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kCancelCheckMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_downloadThread.join();
}

// Timer 3: once bytes wait in the bulk port, stop polling and wake the worker.
void CRavexToolDlg::PollBulkInput() {
    if (!m_serialPort.IsOpen()) {
        return;
    }
    KillTimer(kInputPollTimer);
    if (m_serialPort.BytesWaiting() > 0) {
        m_hDataEvent.Set();
    } else {
        SetTimer(kInputPollTimer, kInputPollPeriodMs);
    }
}

namespace {

// Sleeps `ms`, waking early when `cancelled` becomes true.
void PauseUnlessCancelled(int ms, const std::atomic<bool>& cancelled) {
    for (int slept = 0; slept < ms && !cancelled; slept += kCancelCheckMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kCancelCheckMs, ms - slept)));
    }
}

DownloadInputs ReadInputs(CRavexToolDlg& dlg) {
    DownloadInputs in;
    platform::RunOnUiThread([&] {
        in.com = dlg.ComNumber();
        in.address = dlg.DeviceAddress();
        in.linkMode = dlg.LinkMode;
        in.channelCount = dlg.ChannelCount;
    });
    return in;
}

}  // namespace

std::optional<Bytes> CRavexToolDlg::BulkReceive(const Bytes& request, int expectedLength) {
    if (m_serialPort.IsOpen()) {
        m_serialPort.Close();
    }
    int com = 0;
    platform::RunOnUiThread([&] { com = ComNumber(); });
    // Not checked: a port that did not open shows as a reply that never starts.
    (void)m_serialPort.Open(this, com, 9600, 'N', 8, 1);
    m_serialPort.DiscardInput();
    const int written =
        m_serialPort.Write(request.data(), static_cast<int>(request.size()), kBulkWriteWaitMs);
    if (link::FrameTraceOn()) {
        link::TraceSent(link::SerialLinkText(com), request.data(), written,
                        static_cast<int>(request.size()));
    }

    m_hDataEvent.Reset();
    platform::RunOnUiThread([this] { SetTimer(kInputPollTimer, kInputPollPeriodMs); });
    bool started = false;
    for (int waited = 0; waited < m_serialPort.m_nRun && !m_bCancelDownload;
         waited += kCancelCheckMs) {
        if (m_hDataEvent.Wait(std::min(kCancelCheckMs, m_serialPort.m_nRun - waited))) {
            started = !m_bCancelDownload;
            break;
        }
    }
    if (!started) {
        platform::RunOnUiThread([this] { KillTimer(kInputPollTimer); });
        m_serialPort.Close();
        if (link::FrameTraceOn()) {
            link::TraceBulkReply(link::SerialLinkText(com), nullptr, 0, expectedLength);
        }
        return std::nullopt;
    }

    Bytes buffer(static_cast<std::size_t>(std::max(expectedLength, 0)), 0);
    int received = 0;
    int idle = 0;  // empty polls in total, never reset by arriving data
    while (received < expectedLength && idle < m_nMaxEmptyPolls && !m_bCancelDownload) {
        if (m_serialPort.BytesWaiting() > 0) {
            received += m_serialPort.Read(expectedLength - received, buffer.data() + received);
            platform::RunOnUiThread([&] {
                if (m_dlgProgress) {
                    m_dlgProgress->SetProgress(received, expectedLength);
                }
            });
            PauseUnlessCancelled(kReadPauseMs, m_bCancelDownload);
        } else {
            ++idle;
            PauseUnlessCancelled(kEmptyPollPauseMs, m_bCancelDownload);
        }
    }
    m_serialPort.Close();
    if (link::FrameTraceOn()) {
        // One row for the whole reply: its size and its first bytes.
        link::TraceBulkReply(link::SerialLinkText(com), buffer.data(), received, expectedLength);
    }
    if (idle >= m_nMaxEmptyPolls || m_bCancelDownload) {
        return std::nullopt;
    }
    switch (CheckBulkFrame(buffer)) {
        case BulkFrameCheck::BadFrame:
            return std::nullopt;  // whatever came, it was not the reply: none of it is a record
        case BulkFrameCheck::BadChecksum:
            m_bBulkChecksumBad = true;
            break;
        case BulkFrameCheck::Good:
            break;
    }
    return buffer;
}

bool CRavexToolDlg::DownloadHistory() {
    const DownloadInputs in = ReadInputs(*this);
    const Bytes request = BuildReadHistoryCountRequest(in.address);
    Bytes reply(kHistoryCountReplyLength, 0);
    if (!TransactOnLink(in.linkMode, in.com, request.data(), static_cast<int>(request.size()),
                        reply.data(), kHistoryCountReplyLength)) {
        return false;
    }
    const std::optional<int> count = DecodeHistorySize(reply);
    if (!count) {
        return false;
    }
    if (*count == 0) {
        return true;
    }
    const auto bulk =
        BulkReceive(BuildReadHistoryRecordsRequest(in.address, *count), HistoryBulkLength(*count));
    if (!bulk) {
        return false;
    }
    const std::vector<StandardRecord> records = DecodeHistoryRecords(*bulk, *count);
    const bool channel2Valid = protocol::HasChannel2(in.channelCount);
    platform::RunOnUiThread([&] { ListHistoryRecords(records, channel2Valid); });
    return true;
}

void CRavexToolDlg::ListHistoryRecords(const std::vector<StandardRecord>& records,
                                       bool channel2Valid) {
    const platform::CListCtrl::BatchUpdate batch(*m_listHistory);
    for (const StandardRecord& r : records) {
        AppendHistoryRow(m_nRecordCount, r.time, r.channel1, r.channel2, channel2Valid);
        ++m_nRecordCount;
    }
}

bool CRavexToolDlg::DownloadLabelHistory() {
    platform::RunOnUiThread([this] { ClearLabelStore(); });
    const DownloadInputs in = ReadInputs(*this);

    const Bytes sizeRequest = BuildReadLabelHistorySizeRequest(in.address);
    Bytes sizeReply(kLabelHistorySizeReplyLength, 0);
    const bool answered =
        in.linkMode == 1
            ? link::NetTransact(sizeReply.data(), this, sizeRequest.data(),
                                static_cast<int>(sizeRequest.size()),
                                kLabelHistorySizeReplyLength) != 0
            : link::DirectSerialTransact(sizeReply.data(), in.com, sizeRequest.data(),
                                         kLabelHistorySizeReplyLength, kSizeReplyWaitMs,
                                         false) != 0;
    if (!answered) {
        return false;
    }
    const std::optional<int> payloadSize = DecodeHistorySize(sizeReply);
    if (!payloadSize) {
        return false;
    }

    // The ID list always comes over the serial line, whatever the link.
    const Bytes idRequest = BuildReadLabelIdMapRequest(in.address);
    Bytes idReply(kLabelIdListCapacity, 0);
    int idReplyLength = 0;
    if (link::DirectSerialTransact(idReply.data(), in.com, idRequest.data(), kLabelIdListCapacity,
                                   kIdListReplyWaitMs, true, &idReplyLength) == 0) {
        return false;
    }
    const std::vector<int> ids = DecodeLabelIdList(idReply, idReplyLength);
    platform::RunOnUiThread([&] {
        for (std::size_t j = 0; j < ids.size(); ++j) {
            m_labelIds.push_back(ids[j]);
            const int item = m_comboFilter->AddString(QString::number(ids[j]));
            m_comboFilter->SetItemData(item, static_cast<qint64>(j));
        }
    });
    if (*payloadSize == 0) {
        return true;
    }

    const auto bulk = BulkReceive(BuildReadLabelHistoryRequest(in.address, *payloadSize),
                                  LabelBulkLength(*payloadSize));
    if (!bulk) {
        return false;
    }
    auto labels = DecodeLabelBlocks(*bulk, *payloadSize, static_cast<int>(ids.size()));
    platform::RunOnUiThread([&] { ListLabelRecords(ids, labels); });
    return true;
}

void CRavexToolDlg::ListLabelRecords(const std::vector<int>& ids,
                                     std::vector<std::vector<HistoryRecord>>& labels) {
    const platform::CListCtrl::BatchUpdate batch(*m_listHistory);
    int total = 0;
    for (std::size_t j = 0; j < ids.size() && j < labels.size(); ++j) {
        // A second entry of the same ID replaces the first one's records in the
        // store, after the first one's rows have been listed.
        LabelRecords(ids[j]) = std::move(labels[j]);
        total += FillLabelRecords(ids[j]);
    }
    m_nRecordCount = total;
    SetDlgItemText(IDC_RECORD_COUNT, QString::number(total));
}

}  // namespace ravex::app
