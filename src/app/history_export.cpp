// Saving the listed history rows to a text, CSV or Word-named file in GBK.
#include <ctime>
#include <vector>

#include <QFile>

#include "app/ravex_tool_dlg.h"
#include "archive/archive.h"
#include "protocol/export_format.h"
#include "protocol/history_records.h"
#include "protocol/frame.h"
#include "platform/application.h"
#include "platform/message_box.h"
#include "resources/dialog_ids.h"

namespace ravex::app {

using namespace ravex::protocol;
using namespace ravex::history;
using namespace ravex::resources;

namespace {

// The order of the three pairs matters: the index of the chosen one comes back as filterIndex, and
// FormatFromFilterIndex picks the format from it.
constexpr char kSaveFilter[] =
    "文本文件(*.txt)|*.txt|Excel文件(*.csv)|*.csv|Word文件(*.doc)|*.doc||";
// Both counts must match the columns the list is filled with: number, time and two channels in
// AppendHistoryRow; number, ID, time, two channels and alarm in FillLabelRecords.
constexpr int kStandardColumns = 4;
constexpr int kLabelColumns = 6;

}  // namespace

void CRavexToolDlg::OnSaveData() {
    const std::string deviceText = GetDlgItemText(IDC_DEVICE_ADDRESS).toStdString();
    // The count is taken from the field on screen, not from m_nRecordCount: once a label is picked
    // in the filter, the field holds that label's rows while the member keeps the earlier total.
    const int recordCount = protocol::ParseEditInteger(GetDlgItemText(IDC_RECORD_COUNT).toStdString());
    if (recordCount <= 0) {
        Message(kMsgNothingToSave);
        return;
    }
    const bool labelLayout = CurrentKind() == LoggerKind::Label;
    // The time of the press, not of the operator's answer to the dialog.
    const ClockTime saveTime = LocalClockTime(std::time(nullptr));

    const auto choice = platform::GetSaveFileName(this, QString::fromUtf8(kSaveFilter));
    if (!choice) {
        return;
    }
    const std::optional<ExportFormat> format = FormatFromFilterIndex(choice->filterIndex);
    if (!format) {
        return;
    }
    const QString path = QString::fromStdString(ExportFilePath(choice->path.toStdString(), *format));

    const std::string values =
        ValuesJson({{"file", path}, {"records", QString::number(recordCount)}});
    // Asked before the writer creates the file, so a refused export leaves the chosen path as it
    // was.
    if (const auto refusal = Refusal(accounts::Right::Export, archive::kOperationSaveData, values)) {
        Message(*refusal);
        return;
    }
    GbkFileWriter writer;
    if (!writer.Create(QFile::encodeName(path).toStdString())) {
        Message(kMsgCreateFileFailed);
        Audit(accounts::Right::Export, archive::kOperationSaveData, values, kMsgCreateFileFailed);
        return;
    }
    bool written = true;
    {
        platform::CWaitCursor busy;
        for (const std::string& line :
             ExportHeaderLines(*format, saveTime, deviceText, recordCount, labelLayout)) {
            // WriteLine stands first so that every header line is attempted even after one has
            // failed, while a single failure keeps `written` false. The row loop below tests the
            // flag and stops instead.
            written = writer.WriteLine(line) && written;
        }
        const int columns = labelLayout ? kLabelColumns : kStandardColumns;
        // Reused from row to row; the column loop overwrites every cell, so no text carries over.
        std::vector<std::string> cells(static_cast<std::size_t>(columns));
        // The row count is read again for every row, as the list stands then.
        for (int row = 0; written && row < m_listHistory->GetItemCount(); ++row) {
            for (int column = 0; column < columns; ++column) {
                cells[static_cast<std::size_t>(column)] =
                    m_listHistory->GetItemText(row, column).toStdString();
            }
            written = writer.WriteLine(ExportRowLine(*format, cells));
        }
        // A full disk shows at the latest when the file is closed.
        written = writer.Close() && written;
    }
    const char* const result = written ? kMsgSaveSucceeded : kMsgSaveFailed;
    Message(result);
    Audit(accounts::Right::Export, archive::kOperationSaveData, values, result);
}

}  // namespace ravex::app
