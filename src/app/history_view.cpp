// The history list of the main window: standard rows, the label store and the
// label filter.
#include "app/ravex_tool_dlg.h"
#include "app/report_dlg.h"
#include "history/chart_data.h"
#include "history/history_chart.h"
#include "protocol/history_records.h"
#include "resources/dialog_ids.h"

namespace ravex::app {

using namespace ravex::protocol;
using namespace ravex::history;
using namespace ravex::resources;

namespace {
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
}  // namespace

// `index` is both the position of the new row and the number it shows. ListHistoryRecords passes
// m_nRecordCount, so standard rows count from 0, whereas label rows count from 1.
void CRavexToolDlg::AppendHistoryRow(int index, const std::string& time, double channel1,
                                     double channel2, bool channel2Valid) {
    const int row = m_listHistory->InsertItem(index, QString::number(index));
    m_listHistory->SetItemText(row, 1, Q(time));
    m_listHistory->SetItemText(row, 2, Q(ChannelText(channel1)));
    m_listHistory->SetItemText(row, 3, Q(StandardChannel2Text(channel2, channel2Valid)));
}

// m_listedRecords holds one entry per row in list order, so the two are emptied together.
// m_nRecordCount is left alone; a caller that starts a new standard list sets it to 0 itself.
void CRavexToolDlg::ClearHistoryList() {
    m_listHistory->DeleteAllItems();
    m_listedRecords.clear();
}

// The three describe the same labels and are dropped together. The filter box is not emptied here;
// while m_labelIds is empty, an entry left in it fails the range check in OnSelchangeLabelId.
void CRavexToolDlg::ClearLabelStore() {
    m_labelStore.clear();
    m_labelStampTexts.clear();
    m_labelIds.clear();
}

// An ID not yet in the store gets an empty entry, so the reference can be read or assigned to
// without a lookup first.
std::vector<Record>& CRavexToolDlg::LabelRecords(int labelId) {
    return m_labelStore[labelId];
}

// Appends one label's stored records below the rows already there and returns how many it added,
// not the length of the list. Labels with 3 and 2 records listed in turn give rows 1 to 5 and
// return 3 and 2, which ListLabelRecords adds up.
int CRavexToolDlg::FillLabelRecords(int labelId) {
    const std::vector<Record>& records = LabelRecords(labelId);
    // Keyed by the record's position within this label. A record with no text here has its time
    // formatted from its stamp.
    const StoredStampTexts& stampTexts = m_labelStampTexts[labelId];
    const QString id = QString::number(labelId);
    const platform::CListCtrl::BatchUpdate batch(*m_listHistory);
    m_listedRecords.reserve(m_listedRecords.size() + records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        // Numbered by the rows already listed, so labels listed one after
        // another keep counting 1, 2, 3 ...
        const int count = m_listHistory->GetItemCount();
        const int row = m_listHistory->InsertItem(count, QString::number(count + 1));
        m_listHistory->SetItemText(row, 1, id);
        const auto stored = stampTexts.find(i);
        m_listHistory->SetItemText(
            row, 2, Q(stored != stampTexts.end() ? stored->second : StampText(r.stamp)));
        // The label layout hands the stored tenths to the formatter as they are; the standard
        // layout divides by 10.0 before AppendHistoryRow.
        m_listHistory->SetItemText(row, 3, Q(TenthsText(r.channel1)));
        m_listHistory->SetItemText(row, 4, Q(Channel2Text(r.channel2)));
        m_listHistory->SetItemText(row, 5, Q(AlarmText(r.alarm.value_or(0))));
        m_listedRecords.push_back({labelId, r});
    }
    return static_cast<int>(records.size());
}

// Goes from the chosen entry to its position in m_labelIds, then to the ID and its stored records.
// As the store is keyed by ID, two entries of the same ID both list the records that were stored
// last.
void CRavexToolDlg::OnSelchangeLabelId() {
    const int selection = m_comboFilter->GetCurSel();
    if (selection < 0) {
        return;
    }
    const qint64 position = m_comboFilter->GetItemData(selection);
    if (position < 0 || position >= static_cast<qint64>(m_labelIds.size())) {
        return;  // names no label of the list: nothing changes
    }
    ClearHistoryList();
    const int n = FillLabelRecords(m_labelIds[static_cast<std::size_t>(position)]);
    SetDlgItemText(IDC_RECORD_COUNT, QString::number(n));
}

// Replaces the list with records from the archive, using the same listing methods as a download.
// It does nothing while a download runs, because that download will fill the same list and label
// store.
void CRavexToolDlg::ListArchivedSeries(const archive::Logger& stored,
                                       const std::vector<archive::LabelSeries>& series) {
    if (m_bDownloadRunning) {
        return;
    }
    const LoggerKind kind = stored.kind;
    // From here on the chart and the report take this logger as the source of the list; the next
    // download resets it.
    m_listedArchiveLogger = stored;
    // The kind is selected and its handler run before any row is added. The counter is zeroed
    // after that, since the first standard row takes its number from it.
    m_comboDeviceType->SetCurSel(LoggerKindIndex(kind));
    OnSelchangeDeviceType();
    m_nRecordCount = 0;
    if (IsLabelNetwork(kind)) {
        ClearLabelStore();
        std::vector<int> ids;
        std::vector<std::vector<Record>> labels;
        std::vector<StoredStampTexts> stampTexts;
        // The three vectors grow in step, so one index names a label's ID, records and stamp
        // texts. The reference from emplace_back stays valid during the call because stampTexts is
        // not grown again until the next round.
        for (const archive::LabelSeries& one : series) {
            ids.push_back(one.labelId);
            labels.push_back(ListedRecordsOf(one, true, stampTexts.emplace_back()));
        }
        AddLabelIds(ids);
        ListLabelRecords(ids, labels, stampTexts);
        return;
    }
    std::vector<Record> records;
    StoredStampTexts stampTexts;
    for (const archive::LabelSeries& one : series) {
        StoredStampTexts own;
        const std::vector<Record> listed = ListedRecordsOf(one, false, own);
        for (const auto& [position, text] : own) {
            // Positions count within one series, so they are shifted by the records already
            // gathered: after a first series of 100, position 3 of the second becomes 103. This
            // has to happen before the insert below changes records.size().
            stampTexts[records.size() + position] = text;
        }
        records.insert(records.end(), listed.begin(), listed.end());
    }
    ListHistoryRecords(records, HasChannel2(ChannelCount), stampTexts);
    // ListHistoryRecords advances only the counter, so the field is set here; ListLabelRecords
    // sets it itself.
    SetDlgItemText(IDC_RECORD_COUNT, QString::number(m_nRecordCount));
}

std::array<std::string, 4> CRavexToolDlg::AlarmEditTexts() const {
    // The order is fixed for the callers, which receive the texts by position: channel 1 upper and
    // lower, then channel 2 upper and lower.
    const int alarmEdits[] = {IDC_ALARM_CH1_UPPER, IDC_ALARM_CH1_LOWER, IDC_ALARM_CH2_UPPER,
                              IDC_ALARM_CH2_LOWER};
    std::array<std::string, 4> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        texts[i] = GetDlgItemText(alarmEdits[i]).toStdString();
    }
    return texts;
}

// Takes a fresh snapshot on each call. The rows are read from the list widget, so a label filter
// applies to the chart as well.
ChartSource CRavexToolDlg::HistoryChartSource() const {
    ChartSource source;
    const std::optional<LoggerKind> kind = CurrentKind();
    source.deviceKind = kind ? LoggerKindIndex(*kind) : -1;
    source.rows = ChartRowsOf(*m_listHistory, kind == LoggerKind::Label);
    source.alarmTexts = AlarmEditTexts();
    // The logger the list shows: the stored one, else that of the last
    // download.
    if (m_listedArchiveLogger) {
        source.recordingInterval =
            ReadIntervalOf(m_listedArchiveLogger->link, m_listedArchiveLogger->address);
    } else if (!m_downloadMeta.link.empty()) {
        source.recordingInterval = ReadIntervalOf(m_downloadMeta.link, m_downloadMeta.address);
    }
    return source;
}

void CRavexToolDlg::ShowHistoryChart() {
    if (!m_dlgChart) {
        // The window is built once and then kept. The unique_ptr owns it although it also has a Qt
        // parent: the member is destroyed before the parent's base class deletes its children, so
        // it is deleted once.
        m_dlgChart =
            std::make_unique<CHistoryChartDlg>([this] { return HistoryChartSource(); }, this);
        m_dlgChart->setWindowIcon(m_hIcon);
        // While it is shown the chart follows the list (a download, the label
        // filter, a new kind) and the alarm edits; one redraw per burst of changes.
        const auto follow = [this] {
            if (m_dlgChart && m_dlgChart->isVisible()) {
                m_dlgChart->ScheduleRefresh();
            }
        };
        QAbstractItemModel* model = m_listHistory->model();
        // Connected only when the window is created, since connecting on each showing would repeat
        // the calls. With the chart as context object, these connections end when it is destroyed.
        connect(model, &QAbstractItemModel::rowsInserted, m_dlgChart.get(), follow);
        connect(model, &QAbstractItemModel::rowsRemoved, m_dlgChart.get(), follow);
        connect(model, &QAbstractItemModel::modelReset, m_dlgChart.get(), follow);
        connect(model, &QAbstractItemModel::dataChanged, m_dlgChart.get(), follow);
        for (const int edit :
             {IDC_ALARM_CH1_UPPER, IDC_ALARM_CH1_LOWER, IDC_ALARM_CH2_UPPER, IDC_ALARM_CH2_LOWER}) {
            OnTextChanged(edit, follow);
        }
        // Another kind names the axes anew, also when the list was empty already.
        OnSelChange(IDC_DEVICE_TYPE, follow);
    } else {
        // Changes made while the window was hidden were ignored by `follow`, so the data is
        // fetched again before it is shown.
        m_dlgChart->Refresh();
    }
    m_dlgChart->show();
    m_dlgChart->raise();
    m_dlgChart->activateWindow();
}

ListedRecords CRavexToolDlg::ListedForReport() {
    ListedRecords listed;
    const LoggerKind kind = CurrentKind().value_or(LoggerKind::TemperatureHumidity);
    listed.logger.kind = kind;
    // The logger of the last download, as the archive keeps it; before any
    // download the logger of the link and address edits.
    if (!m_downloadMeta.link.empty()) {
        listed.logger.address = m_downloadMeta.address;
        listed.logger.link = m_downloadMeta.link;
        listed.logger.hardwareVersion = m_downloadMeta.hardwareVersion;
        listed.logger.softwareVersion = m_downloadMeta.softwareVersion;
    } else {
        const AuditContext where = CurrentAuditContext();
        listed.logger.address = where.address;
        listed.logger.link = where.link;
        // Versions are used only if they were read over the same link and address; those of
        // another logger stay out of the report.
        if (m_readVersions && m_readVersions->where.link == where.link &&
            m_readVersions->where.address == where.address) {
            listed.logger.hardwareVersion = m_readVersions->hardware;
            listed.logger.softwareVersion = m_readVersions->software;
        }
    }
    listed.alarmLimits = ReportAlarmLimits(AlarmEditTexts(), protocol::ChannelCount(kind));
    // One series per label in the order the list first shows it.
    ListedSeries shown = SeriesOfListed(ListedHistory());
    listed.series = std::move(shown.series);
    listed.rowsWithoutTime = shown.rowsWithoutTime;
    return listed;
}

// An empty `stored` means whatever the list shows now. If that came from the archive, the method
// calls itself once with that logger, and the filled argument keeps it from recursing again.
void CRavexToolDlg::ShowReportDialog(const std::optional<archive::Logger>& stored) {
    ListedRecords listed = ListedForReport();
    if (!stored && m_listedArchiveLogger) {
        return ShowReportDialog(m_listedArchiveLogger);
    }
    if (stored) {
        // The records came from the archive: its logger, not the edits'.
        listed.logger.address = stored->address;
        listed.logger.kind = stored->kind;
        listed.logger.link = stored->link;
        // ListedForReport may have filled these from the last download or version reading, which
        // need not belong to the stored logger.
        listed.logger.hardwareVersion.reset();
        listed.logger.softwareVersion.reset();
        listed.loggerName = stored->name;
    }
    // Looked up after the override above, so that the interval belongs to the link and address the
    // report will name.
    listed.recordingInterval = ReadIntervalOf(listed.logger.link, listed.logger.address);
    if (!m_dlgReport) {
        m_dlgReport = std::make_unique<CReportDlg>(*this, this);
        m_dlgReport->setWindowIcon(m_hIcon);
    }
    m_dlgReport->Load(std::move(listed));
    m_dlgReport->show();
    m_dlgReport->raise();
    m_dlgReport->activateWindow();
}

}  // namespace ravex::app
