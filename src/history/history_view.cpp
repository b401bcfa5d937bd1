// The history list of the main window: standard rows, the label store and the
// label filter.
#include "app/ravex_tool_dlg.h"
#include "history/history_records.h"
#include "resources/dialog_ids.h"

namespace ravex::app {

using namespace ravex::history;
using namespace ravex::resources;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// The index is both the insert position and the number shown, so the caller decides where the
// numbering starts. FillLabelRecords differs here: it shows the position plus one.
void CRavexToolDlg::AppendHistoryRow(int index, const std::string& time, double channel1,
                                     double channel2, bool channel2Valid) {
    const int row = m_listHistory->InsertItem(index, QString::number(index));
    m_listHistory->SetItemText(row, 1, Q(time));
    m_listHistory->SetItemText(row, 2, Q(ChannelText(channel1)));
    m_listHistory->SetItemText(row, 3, Q(StandardChannel2Text(channel2, channel2Valid)));
}

// The two members go together: an id found in m_labelIds is the key used to fetch records from
// m_labelStore. Clearing only the store would leave ids that lead to no records.
void CRavexToolDlg::ClearLabelStore() {
    m_labelStore.clear();
    m_labelIds.clear();
}

std::vector<HistoryRecord>& CRavexToolDlg::LabelRecords(int labelId) {
    return m_labelStore[labelId];
}

// Appends to the list and leaves earlier rows in place. The result counts this label's records,
// not the rows listed: with 5 rows present and 3 records, the new rows are numbered 6 to 8 and 3
// is returned.
int CRavexToolDlg::FillLabelRecords(int labelId) {
    const std::vector<HistoryRecord>& records = LabelRecords(labelId);
    const QString id = QString::number(labelId);
    // Held under a name so that it lasts until the function returns and spans all the insertions.
    const platform::CListCtrl::BatchUpdate batch(*m_listHistory);
    for (const HistoryRecord& r : records) {
        // Numbered by the rows already listed, so labels listed one after
        // another keep counting 1, 2, 3 ...
        const int count = m_listHistory->GetItemCount();
        const int row = m_listHistory->InsertItem(count, QString::number(count + 1));
        m_listHistory->SetItemText(row, 1, id);
        m_listHistory->SetItemText(row, 2, Q(r.m_strTime));
        m_listHistory->SetItemText(row, 3, Q(ChannelText(r.m_dChannel1)));
        m_listHistory->SetItemText(row, 4, Q(LabelChannel2Text(r.m_dChannel2)));
        m_listHistory->SetItemText(row, 5, Q(AlarmText(r.m_nAlarm)));
    }
    return static_cast<int>(records.size());
}

void CRavexToolDlg::OnSelchangeLabelId() {
    const int selection = m_comboFilter->GetCurSel();
    if (selection < 0) {
        return;
    }
    // The item data is a position in m_labelIds, not a label id, hence the range check before it
    // is used as an index.
    const qint64 position = m_comboFilter->GetItemData(selection);
    if (position < 0 || position >= static_cast<qint64>(m_labelIds.size())) {
        return;  // names no label of the list: nothing changes
    }
    // Cleared only after both checks, and before the fill, which would otherwise append to the old
    // rows and number on from them.
    m_listHistory->DeleteAllItems();
    const int n = FillLabelRecords(m_labelIds[static_cast<std::size_t>(position)]);
    SetDlgItemText(IDC_RECORD_COUNT, QString::number(n));
}

}  // namespace ravex::app
