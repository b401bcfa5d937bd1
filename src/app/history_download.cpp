// The history download of the main window over device::Downloader: its
// worker asks for the size over the chosen link (and a label network's ID
// list over the serial line), then reads the whole history as one bulk reply
// on the Downloader's own serial port. The window shows the progress, lets
// timer 3 look for the bulk reply's first byte on the UI thread, and lists
// the records; every list, filter and static change runs on the UI thread
// while the worker waits for it.
#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/ravex_tool_dlg.h"
#include "archive/location.h"
#include "archive/session.h"
#include "archive/store_download.h"
#include "platform/application.h"
#include "protocol/history_records.h"
#include "resources/dialog_ids.h"

namespace ravex::app {

using namespace ravex::protocol;
using namespace ravex::resources;

namespace {

constexpr int kInputPollPeriodMs = 1000;
// How often the first-byte wait looks whether the operator has cancelled.
constexpr int kCancelCheckMs = 50;

}  // namespace

void CRavexToolDlg::OnDownloadData() {
    if (m_bDownloadRunning) {
        return;  // the button is disabled while one runs
    }
    // The last one has ended; only its worker's return is left. A cancelled
    // downloader stays cancelled: every download has one of its own.
    m_downloader.reset();
    ClearHistoryList();
    m_comboFilter->ResetContent();
    m_nRecordCount = 0;
    m_bDownloadRunning = true;
    EnableDlgItem(IDC_DOWNLOAD, false);
    ShowProgressWindow();

    // What the operator set up at the press.
    const LoggerKind kind = CurrentKind().value_or(LoggerKind::TemperatureHumidity);
    const bool channel2Valid = HasChannel2(ChannelCount);
    if (IsLabelNetwork(kind)) {
        ClearLabelStore();
    }
    const AuditContext where = CurrentAuditContext();
    m_downloadMeta = archive::DownloadMeta{};
    m_listedArchiveLogger.reset();
    m_downloadMeta.user = archive::PcUserName();
    m_downloadMeta.link = where.link;
    m_downloadMeta.address = where.address;
    m_downloadMeta.kind = kind;
    // An interval read from another logger is not this download's.
    if (!ReadIntervalOf(where.link, where.address)) {
        m_readInterval.reset();
    }
    if (m_readVersions && m_readVersions->where.link == where.link &&
        m_readVersions->where.address == where.address) {
        m_downloadMeta.hardwareVersion = m_readVersions->hardware;
        m_downloadMeta.softwareVersion = m_readVersions->software;
    }
    device::Downloader::Hooks hooks;
    hooks.progress = [this](int received, int expected) {
        platform::RunOnUiThread([&] {
            if (m_dlgProgress) {
                m_dlgProgress->SetProgress(received, expected);
            }
        });
    };
    hooks.firstByteWait = [this](link::BulkReader& reader, int timeoutMs) {
        return WaitForBulkStart(reader, timeoutMs);
    };
    hooks.labelIds = [this](const std::vector<int>& ids) {
        platform::RunOnUiThread([&] { AddLabelIds(ids); });
    };
    m_downloader = std::make_unique<device::Downloader>(std::move(hooks));
    m_downloader->Start(CurrentLogger(), kind,
                        [this, kind, channel2Valid](device::DownloadOutcome outcome) {
                            DownloadEnded(outcome, IsLabelNetwork(kind), channel2Valid);
                        });
}

// On the Downloader's worker: the records listed, the window set back and the
// operator told. The messages are shown from here, the thread that used the
// ports, so that a port that could not be opened is explained after them.
void CRavexToolDlg::DownloadEnded(device::DownloadOutcome& outcome, bool labels,
                                  bool channel2Valid) {
    const bool ok = outcome.status == device::DownloadStatus::Done;
    const bool cancelled = outcome.status == device::DownloadStatus::Cancelled;
    // Kept at once, before listing takes the label records over; the list
    // keeps the records whatever the archive says.
    archive::StoreResult stored;
    std::optional<std::string> storeError;
    const char* const result =
        cancelled ? kMsgDownloadCancelled : ok ? kMsgDownloadSucceeded : kMsgDownloadFailed;
    // The download and its audit entry go in together, before any box is
    // up: a window closed or killed while the operator reads it loses neither.
    if (ok) {
        storeError = StoreDownload(outcome.history, result, stored);
    }
    if (ok) {
        platform::RunOnUiThread([&] {
            if (labels) {
                ListLabelRecords(outcome.history.labelIds, outcome.history.labels);
            } else {
                ListHistoryRecords(outcome.history.records, channel2Valid);
            }
        });
    }
    platform::RunOnUiThread([this, ok, cancelled] {
        if (!ok && !cancelled) {
            // No answer: the logger on the line may not be the one read.
            m_readInterval.reset();
        }
        if (m_dlgProgress) {
            m_dlgProgress->hide();
        }
        SetDlgItemText(IDC_RECORD_COUNT, QString::number(m_nRecordCount));
        EnableDlgItem(IDC_DOWNLOAD, true);
    });
    if (!m_bClosing) {
        Message(result);
        // The records are listed as they came; the operator decides whether to trust them.
        if (ok && outcome.history.checksumBad) {
            Message(kMsgBulkChecksumMismatch);
        }
        if (storeError) {
            Message("历史数据未能存入档案：" + *storeError);
        }
    }
    m_bDownloadRunning = false;
}

std::optional<std::string> CRavexToolDlg::StoreDownload(const device::DownloadedHistory& history,
                                                        const std::string& resultText,
                                                        archive::StoreResult& stored) {
    std::string error;
    const auto location = archive::ParseLocation(ArchiveLocationText(), &error);
    if (!location) {
        return error + "\n下载未能暂存：" + error;
    }
    // Kept for the next start rather than lost when the archive cannot take
    // it; what was kept earlier (the start could not store it) goes in first.
    // Kept as the window's actor's; nobody (controlled mode, no login) is refused.
    const operations::Acting by = CurrentActing();
    if (!by.actor) {
        (void)WindowRefusal(CurrentAuditContext(), accounts::Right::Download, archive::kOperationDownload,
                            "{}");
        return by.noActor;
    }
    const archive::KeptDownload kept =
        archive::KeepDownload(*location, nullptr, *by.actor, m_downloadMeta, history, resultText, true);
    if (!kept.replayed.empty() && !m_bClosing) {
        // One box of them, as the window's start shows them.
        std::string told;
        for (const std::string& line : kept.replayed) {
            told += (told.empty() ? "" : "\n") + line;
        }
        Message(told);
    }
    if (kept.refused) {
        return kept.error;
    }
    if (!kept.stored) {
        return kept.error + "\n" +
               (kept.spoolError.empty()
                    ? "下载已暂存于 " + kept.spoolFile + "，下次启动时先存入档案"
                    : "下载也未能暂存：" + kept.spoolError);
    }
    stored = *kept.stored;
    return std::nullopt;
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

// The label IDs into the filter as soon as the ID list has come (UI thread);
// an entry's data is its position in the list.
void CRavexToolDlg::AddLabelIds(const std::vector<int>& ids) {
    for (std::size_t j = 0; j < ids.size(); ++j) {
        m_labelIds.push_back(ids[j]);
        const int item = m_comboFilter->AddString(QString::number(ids[j]));
        m_comboFilter->SetItemData(item, static_cast<qint64>(j));
    }
}

void CRavexToolDlg::CancelDownload() {
    if (m_bDownloadRunning && m_downloader) {
        m_downloader->Cancel();
        m_hDataEvent.Set();
    }
}

void CRavexToolDlg::LimitBulkFirstByteWait(std::chrono::milliseconds limit) {
    m_bulkFirstByteLimitMs = static_cast<int>(limit.count());
}

void CRavexToolDlg::StopDownload() {
    if (!m_downloader) {
        return;
    }
    m_bClosing = true;
    CancelDownload();
    // The worker may be waiting for the UI thread: keep serving it until it ends.
    while (m_bDownloadRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kCancelCheckMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_downloader.reset();
}

// On the worker, for the bulk reply's first byte: timer 3 looks at the bulk
// port on the UI thread and sets m_hDataEvent once bytes wait; the worker
// waits for it in slices, at most `timeoutMs`, until the operator cancels.
bool CRavexToolDlg::WaitForBulkStart(link::BulkReader& reader, int timeoutMs) {
    if (const int limit = m_bulkFirstByteLimitMs.load(); limit > 0) {
        timeoutMs = std::min(timeoutMs, limit);
    }
    m_hDataEvent.Reset();
    platform::RunOnUiThread([this] { SetTimer(kInputPollTimer, kInputPollPeriodMs); });
    bool started = false;
    for (int waited = 0; waited < timeoutMs && !reader.Cancelled(); waited += kCancelCheckMs) {
        if (m_hDataEvent.Wait(std::min(kCancelCheckMs, timeoutMs - waited))) {
            started = !reader.Cancelled();
            break;
        }
    }
    if (!started) {
        platform::RunOnUiThread([this] { KillTimer(kInputPollTimer); });
    }
    return started;
}

// Timer 3: once bytes wait in the bulk port, stop polling and wake the worker.
void CRavexToolDlg::PollBulkInput() {
    if (!m_downloader) {
        return;
    }
    KillTimer(kInputPollTimer);
    if (m_downloader->Reader().BytesWaiting() > 0) {
        m_hDataEvent.Set();
    } else {
        SetTimer(kInputPollTimer, kInputPollPeriodMs);
    }
}

void CRavexToolDlg::ListHistoryRecords(const std::vector<Record>& records, bool channel2Valid,
                                       const StoredStampTexts& storedStamps) {
    const platform::CListCtrl::BatchUpdate batch(*m_listHistory);
    m_listedRecords.reserve(m_listedRecords.size() + records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        const auto stored = storedStamps.find(i);
        AppendHistoryRow(m_nRecordCount,
                         stored != storedStamps.end() ? stored->second : StampText(r.stamp),
                         r.channel1 / 10.0,
                         r.channel2.value_or(0) / 10.0, channel2Valid);
        // Kept as the row shows it: no second channel where it says "ERR".
        Record shown = r;
        shown.channel2 = channel2Valid ? std::optional<int>(r.channel2.value_or(0)) : std::nullopt;
        m_listedRecords.push_back({std::nullopt, shown});
        ++m_nRecordCount;
    }
}

void CRavexToolDlg::ListLabelRecords(const std::vector<int>& ids,
                                     std::vector<std::vector<Record>>& labels,
                                     const std::vector<StoredStampTexts>& storedStamps) {
    const platform::CListCtrl::BatchUpdate batch(*m_listHistory);
    int total = 0;
    for (std::size_t j = 0; j < ids.size() && j < labels.size(); ++j) {
        // A second entry of the same ID replaces the first one's records in the
        // store, after the first one's rows have been listed.
        LabelRecords(ids[j]) = std::move(labels[j]);
        m_labelStampTexts[ids[j]] = j < storedStamps.size() ? storedStamps[j] : StoredStampTexts{};
        total += FillLabelRecords(ids[j]);
    }
    m_nRecordCount = total;
    SetDlgItemText(IDC_RECORD_COUNT, QString::number(total));
}

}  // namespace ravex::app
