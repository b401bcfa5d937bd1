/*
 * Runs a dialog that reads and writes a label logger's point count, its ID map and its temperature
 * and humidity limits, the last three in a grid each. Setup gives the grids their columns before
 * the buttons and the count edit are connected to their handlers. A change in the count edit
 * rebuilds the rows of the grids; the read handlers then fill those rows, and the write handlers
 * gather, check and send them. m_nPointCount ties these together: the edit sets it, so does each
 * successful read, and it decides how many rows an ID or limit write takes.
 */
#include "label/label_config_dlg.h"

#include <QPalette>
#include <QString>

#include <algorithm>

#include "operations/perform.h"
#include "operations/settings.h"
#include "platform/application.h"
#include "platform/message_box.h"
#include "protocol/device_requests.h"
#include "resources/dialog_ids.h"
#include "resources/templates.h"

using namespace ravex::protocol;

namespace ravex::label {

using namespace ravex::resources;

namespace {

constexpr int kNumberColumnWidth = 50;
constexpr int kValueColumnWidth = 67;

// What differs between the grids: two UTF-8 headings, and whether column 1 is closed to editing.
// Column 0 is the same row number in each.
struct GridColumns {
    const char* column1;
    const char* column2;
    bool column1ReadOnly;
};

void SetUpGrid(CComboListCtrl& grid, const GridColumns& columns) {
    grid.InsertColumn(0, QStringLiteral("序号"), platform::ColumnAlign::Left, kNumberColumnWidth);
    grid.InsertColumn(1, QString::fromUtf8(columns.column1), platform::ColumnAlign::Centre,
                      kValueColumnWidth);
    grid.InsertColumn(2, QString::fromUtf8(columns.column2), platform::ColumnAlign::Centre,
                      kValueColumnWidth);
    // Read-only stops the user's edits, not SetItemText: RebuildRows and OnReadIdMap still fill
    // the address column of the ID grid, which is closed this way.
    grid.SetReadOnlyColumn(0);
    if (columns.column1ReadOnly) {
        grid.SetReadOnlyColumn(1);
    }
    // Every row comes in selected; like a list that does not always show its
    // selection, the highlight shows only while the grid has the focus.
    QPalette palette = grid.palette();
    // Base and Text are the colours of an unselected row, so in the Inactive group a selected row
    // looks like any other while it stays selected.
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Base));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Text));
    grid.setPalette(palette);
    // The editable columns take any text; the commands read what they can.
    for (int column = 0; column < 3; ++column) {
        grid.SetColumnValidChars(column, QString());
    }
}

// Columns 1 and 2 of the first `count` rows (at most 20) as the commands read them.
template <typename Row>
std::vector<Row> GridRows(const CComboListCtrl& grid, int count) {
    std::vector<Row> rows;
    // The cap matters because an ID or limit read stores its entry count uncapped: with 25
    // entries, the first 20 rows are still the last ones taken.
    for (int i = 0; i < std::min(count, kMaxPoints); ++i) {
        // The braces fill Row's members in declaration order, column 1 first, so the order of
        // members in IdMapRow and LimitRow has to match the columns.
        rows.push_back({grid.GetItemText(i, 1).toStdString(), grid.GetItemText(i, 2).toStdString()});
    }
    return rows;
}

QString Number(int value) { return QString::fromStdString(protocol::FormatInteger(value)); }
QString Tenths(int tenths) { return QString::fromStdString(protocol::TenthsText(tenths)); }

}  // namespace

CLabelConfigDlg::CLabelConfigDlg(operations::ILoggerSource& loggers, QWidget* parent)
    : CDialog(resources::LabelConfigTemplate(), parent), m_loggers(loggers) {}

platform::CListCtrl* CLabelConfigDlg::CreateReportList(const platform::ControlTemplate&,
                                                       QWidget* parent) {
    // The grid getters cast to CComboListCtrl and would give null for a plain list, which
    // OnInitDialog and RebuildRows dereference unchecked.
    return new CComboListCtrl(parent);
}

CComboListCtrl* CLabelConfigDlg::IdGrid() const {
    return qobject_cast<CComboListCtrl*>(GetDlgItem(IDC_LABEL_ID_GRID));
}
CComboListCtrl* CLabelConfigDlg::TempGrid() const {
    return qobject_cast<CComboListCtrl*>(GetDlgItem(IDC_LABEL_TEMP_GRID));
}
CComboListCtrl* CLabelConfigDlg::HumGrid() const {
    return qobject_cast<CComboListCtrl*>(GetDlgItem(IDC_LABEL_HUM_GRID));
}
CComboListCtrl* CLabelConfigDlg::LimitGrid(LimitKind kind) const {
    return kind == LimitKind::Temperature ? TempGrid() : HumGrid();
}

bool CLabelConfigDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetUpGrid(*IdGrid(), {"地址", "ID号", true});
    SetUpGrid(*TempGrid(), {"温度上限", "温度下限", false});
    SetUpGrid(*HumGrid(), {"湿度上限", "湿度下限", false});

    // Pairs each button with a member function; adding a button takes one more line here.
    const std::pair<int, void (CLabelConfigDlg::*)()> routes[] = {
        {IDC_LABEL_READ_COUNT, &CLabelConfigDlg::OnReadPointCount},
        {IDC_LABEL_WRITE_COUNT, &CLabelConfigDlg::OnWritePointCount},
        {IDC_LABEL_READ_IDS, &CLabelConfigDlg::OnReadIdMap},
        {IDC_LABEL_WRITE_IDS, &CLabelConfigDlg::OnWriteIdMap},
        {IDC_LABEL_READ_TEMP, &CLabelConfigDlg::OnReadTempLimits},
        {IDC_LABEL_WRITE_TEMP, &CLabelConfigDlg::OnWriteTempLimits},
        {IDC_LABEL_READ_HUM, &CLabelConfigDlg::OnReadHumLimits},
        {IDC_LABEL_WRITE_HUM, &CLabelConfigDlg::OnWriteHumLimits},
    };
    for (const auto& [id, handler] : routes) {
        // The handler pointer is captured by value because the table is gone once setup returns,
        // long before a click.
        OnClicked(id, [this, handler] { (this->*handler)(); });
    }
    OnTextChanged(IDC_LABEL_POINT_COUNT, [this] { OnPointCountChange(); });
    return true;
}

// Both ways out hide the dialog without calling the base class, so the count and the grid texts
// are still there when it is shown again.
void CLabelConfigDlg::OnOK() { hide(); }

void CLabelConfigDlg::OnCancel() { hide(); }

void CLabelConfigDlg::Message(const char* text) {
    platform::MessageBox(this, QString::fromUtf8(text));
}

// Empties the grids and gives each m_nPointCount numbered rows, so typed or read texts are lost. A
// count of 3 leaves rows 1 to 3, with addresses 1 to 3 preset in the ID grid and the other cells
// blank. Zero or less leaves the grids empty.
void CLabelConfigDlg::RebuildRows() {
    CComboListCtrl* grids[] = {IdGrid(), TempGrid(), HumGrid()};
    for (CComboListCtrl* grid : grids) {
        grid->DeleteAllItems();
    }
    for (int i = 1; i <= m_nPointCount; ++i) {
        for (CComboListCtrl* grid : grids) {
            const int row = grid->InsertItem(grid->GetItemCount(), Number(i));
            // Each new row comes in selected and focused.
            grid->selectionModel()->select(grid->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
            // NoUpdate moves the current row without touching the selection, so the rows selected
            // earlier stay selected and the last one ends up current.
            grid->selectionModel()->setCurrentIndex(grid->model()->index(row, 0),
                                                    QItemSelectionModel::NoUpdate);
        }
        IdGrid()->SetItemText(i - 1, 1, Number(i));
    }
}

// Entering 25 sets the text to 20, which runs this handler again inside the call; the rows are
// then built twice with the same result.
void CLabelConfigDlg::OnPointCountChange() {
    m_nPointCount = GetDlgItemInt(IDC_LABEL_POINT_COUNT);
    if (m_nPointCount > kMaxPoints) {
        m_nPointCount = kMaxPoints;
        // Comes back here once with the text 20, which then stays.
        SetDlgItemText(IDC_LABEL_POINT_COUNT, Number(kMaxPoints));
    }
    RebuildRows();
}

// Guards the ID and limit handlers. An earlier read that returned no entries also sets the count
// to zero and brings up this message.
bool CLabelConfigDlg::HasPoints() {
    if (m_nPointCount <= 0) {
        Message(kMsgReadCountFirst);
        return false;
    }
    return true;
}

void CLabelConfigDlg::OnReadPointCount() {
    const operations::SettingRun read = platform::WithLogger(m_loggers, [](device::Logger& logger) {
        // A read needs no options, so the lookup finds none, and nothing is recorded for it.
        return operations::RunSetting("label-count-read", {}, logger, LoggerKind::Label,
                                      [](const std::string&) { return std::nullopt; });
    });
    const nlohmann::ordered_json* count = read.printed ? read.printed->Find("count") : nullptr;
    if (count == nullptr) {
        Message(read.told.c_str());
        return;
    }
    // If the logger reports 8 and the edit already shows 8, the handler does not run, and the
    // rebuild below is what clears the old rows.
    m_nPointCount = count->get<int>();
    // The change handler caps the count at 20 and rebuilds the rows; an
    // unchanged text raises no change, so the cap and the rebuild follow here too.
    SetDlgItemText(IDC_LABEL_POINT_COUNT, Number(m_nPointCount));
    m_nPointCount = std::min(m_nPointCount, kMaxPoints);
    RebuildRows();
}

void CLabelConfigDlg::OnWritePointCount() {
    // Taken from the edit again, since an ID or limit read may have changed the member alone: with
    // 10 in the edit and 5 entries read, 10 is what gets written.
    m_nPointCount = GetDlgItemInt(IDC_LABEL_POINT_COUNT);
    // The edit's number is the option, as the command line would give it.
    const std::string count = std::to_string(m_nPointCount);
    const operations::Acting by = m_loggers.CurrentActing();
    const operations::SettingRun written = platform::WithLogger(m_loggers, [&](device::Logger& logger) {
        return operations::RunSetting("label-count-write", by, logger, LoggerKind::Label,
                                      [&count](const std::string& option) -> std::optional<std::string> {
                                          return option == "count" ? std::optional(count) : std::nullopt;
                                      });
    });
    Message(written.told.c_str());
    // Refused values were never sent: nothing to audit (a write refused for
    // who made it has its write, and is).
    if (written.write) {
        m_loggers.RecordWrite(*written.write, written.told);
    }
}

void CLabelConfigDlg::OnReadIdMap() {
    if (!HasPoints()) {
        return;
    }
    const auto read = platform::WithLogger(m_loggers, [](device::Logger& logger) { return logger.ReadIdMap(); });
    if (!read) {
        Message(protocol::kMsgReadFailed);
        return;
    }
    const std::vector<IdMapEntry>& entries = *read;
    // Later writes follow this number, also in the limit grids: after 5 entries are read into 8
    // rows, rows 6 to 8 stay visible but are not sent.
    m_nPointCount = static_cast<int>(entries.size());
    // Rows are not rebuilt: an entry without a row is not shown, and rows
    // beyond the entries keep their texts.
    CComboListCtrl* grid = IdGrid();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int row = static_cast<int>(i);
        grid->SetItemText(row, 1, Number(entries[i].address));
        grid->SetItemText(row, 2, Number(entries[i].Id()));
    }
}

void CLabelConfigDlg::OnWriteIdMap() {
    if (!HasPoints()) {
        return;
    }
    const auto rows = GridRows<IdMapRow>(*IdGrid(), m_nPointCount);
    // A refusal here comes before the logger is used, so it is shown but not recorded.
    if (const auto refusal = CheckIdMapRows(rows)) {
        Message(refusal->c_str());
        return;
    }
    const operations::Acting by = m_loggers.CurrentActing();
    const auto done = platform::WithLogger(
        m_loggers, [&](device::Logger& logger) { return operations::WriteIdMap(by, logger, rows); });
    const std::string result =
        operations::Told(done, done.answer ? protocol::kMsgSetSucceeded : protocol::kMsgSetFailed);
    Message(result.c_str());
    // Recorded whether or not the logger answered; the result text tells the two apart.
    m_loggers.RecordWrite(done.write, result);
}

void CLabelConfigDlg::ReadLimits(LimitKind kind) {
    if (!HasPoints()) {
        return;
    }
    const auto read =
        platform::WithLogger(m_loggers, [kind](device::Logger& logger) { return logger.ReadLabelLimits(kind); });
    // A failed read leaves both the count and the grid texts as they were.
    if (!read) {
        Message(protocol::kMsgReadFailed);
        return;
    }
    const std::vector<LimitEntry>& entries = *read;
    m_nPointCount = static_cast<int>(entries.size());
    CComboListCtrl* grid = LimitGrid(kind);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int row = static_cast<int>(i);
        // Upper goes in column 1 and lower in column 2, as the headings say and as WriteLimits
        // reads them back.
        grid->SetItemText(row, 1, Tenths(entries[i].upper));
        grid->SetItemText(row, 2, Tenths(entries[i].lower));
    }
}

void CLabelConfigDlg::WriteLimits(LimitKind kind) {
    if (!HasPoints()) {
        return;
    }
    const auto rows = GridRows<LimitRow>(*LimitGrid(kind), m_nPointCount);
    if (const auto refusal = CheckLimitRows(kind, rows)) {
        Message(refusal->c_str());
        return;
    }
    // A row out of order is refused before anything is sent.
    const operations::Acting by = m_loggers.CurrentActing();
    const auto write = platform::WithLogger(m_loggers, [&](device::Logger& logger) {
        return operations::WriteLabelLimits(by, logger, kind, rows);
    });
    // This refusal carries a write to record, so it is recorded with its own text; it is tested
    // before the answer is looked at.
    if (write.refusal) {
        Message(write.refusal->c_str());
        m_loggers.RecordWrite(write.write, *write.refusal);
        return;
    }
    // Rows out of order were not sent, so the user gets the message for this kind of limit and no
    // record is made.
    if (write.answer.refusal) {
        Message(OrderMessage(kind));
        return;
    }
    const char* result = write.answer.written ? protocol::kMsgSetSucceeded : protocol::kMsgSetFailed;
    Message(result);
    m_loggers.RecordWrite(write.write, result);
}

}  // namespace ravex::label
