/*
 * Runs the calibration panels, which show two curve tables and two zero points as text in dialog
 * controls. That text is the working copy: reading from the logger, resetting and shifting change
 * only the controls, and a write sends what they hold at that moment. The base class does this
 * work on whichever CurveTable it is handed, and the derived panels supply the tables and their
 * default points. InitCurves fills controls that must already exist, so it has to come after the
 * dialog is initialised.
 */
#include "calibration/curve_panel.h"

#include <string>


#include "operations/perform.h"
#include "platform/application.h"
#include "platform/message_box.h"
#include "protocol/device_requests.h"
#include "resources/dialog_ids.h"
#include "resources/templates.h"

using namespace ravex::protocol;

namespace ravex::calibration {

using namespace ravex::resources;

namespace {

// Rows are numbered from 1 but the list starts at 0, so ids[0] is the control of row 1. ReadCurve,
// WriteCurve and ResetTable all rely on this order to match a control to its curve point.
std::vector<int> RowIds(int rows, int (*rowId)(int)) {
    std::vector<int> ids;
    for (int k = 1; k <= rows; ++k) {
        ids.push_back(rowId(k));
    }
    return ids;
}

const QString kStepAfterReset = QStringLiteral("1.0");
const QString kZeroText = QStringLiteral("0.0");

}  // namespace

CCurvePanel::CCurvePanel(const platform::DialogTemplate& dialogTemplate,
                         operations::ILoggerSource& loggers, QWidget* parent, QString initialChannel,
                         QString firstTableName, CurveTable table1, CurveTable table2)
    : CDialog(dialogTemplate, parent, platform::DialogRole::ChildPanel),
      m_strChannel(std::move(initialChannel)),
      m_loggers(loggers),
      m_firstTableName(std::move(firstTableName)),
      m_table1(std::move(table1)),
      m_table2(std::move(table2)) {}

// Ties m_strChannel to the combo's text. The member is only as fresh as the last exchange, which
// is why Shift asks for one first.
void CCurvePanel::DoDataExchange(platform::CDataExchange& dx) {
    dx.ComboText(IDC_SHIFT_TABLE, m_strChannel);
}

bool CCurvePanel::OnInitDialog() {
    CDialog::OnInitDialog();
    const std::pair<int, void (CCurvePanel::*)()> routes[] = {
        {IDC_READ_CURVE1, &CCurvePanel::OnReadCurve1},
        {IDC_WRITE_CURVE1, &CCurvePanel::OnWriteCurve1},
        {IDC_READ_CURVE2, &CCurvePanel::OnReadCurve2},
        {IDC_WRITE_CURVE2, &CCurvePanel::OnWriteCurve2},
        {IDC_READ_ZERO_POINT, &CCurvePanel::OnReadZeroPoint},
        {IDC_WRITE_ZERO_POINT, &CCurvePanel::OnSetZeroPoint},
        {IDC_SHIFT_UP, &CCurvePanel::OnShiftUp},
        {IDC_SHIFT_DOWN, &CCurvePanel::OnShiftDown},
    };
    for (const auto& [id, handler] : routes) {
        // The handler is captured by value because routes is gone once this method returns, while
        // the click handlers live on.
        OnClicked(id, [this, handler] { (this->*handler)(); });
    }
    // The check runs on every change, typed or set here; a replacement text
    // comes back through it once and then stays.
    for (const CurveTable* table : {&m_table1, &m_table2}) {
        // Copied into each row's handler, so that the check keeps the limits of the table the row
        // belongs to.
        const RowRange range = table->range;
        for (const int id : table->rowIds) {
            OnTextChanged(id, [this, id, range] { ClampRow(id, range); });
        }
    }
    return true;
}

// Without a replacement the text is left exactly as typed. Setting a text triggers this check
// again, so it settles only because a replacement text is itself accepted.
void CCurvePanel::ClampRow(int id, const RowRange& range) {
    const auto replacement = ClampedRowText(GetDlgItemText(id).toStdString(), range);
    if (replacement) {
        SetDlgItemText(id, QString::fromStdString(*replacement));
    }
}

void CCurvePanel::Message(const char* text) {
    platform::MessageBox(this, QString::fromUtf8(text));
}

void CCurvePanel::ReadCurve(const CurveTable& table) {
    const auto curve =
        platform::WithLogger(m_loggers, [&](device::Logger& logger) { return logger.ReadCurve(table.channel); });
    // A failed read leaves the rows as they were, so edits not yet written are not lost.
    if (!curve) {
        Message(protocol::kMsgReadFailed);
        return;
    }
    // The curve is indexed by row position and so must hold a point for every row id. Each text
    // set here also goes through ClampRow, like a typed one.
    for (std::size_t k = 0; k < table.rowIds.size(); ++k) {
        SetDlgItemText(table.rowIds[k], QString::fromStdString(protocol::TenthsText((*curve)[k])));
    }
}

// Passes the row texts on unparsed, in row order, so that position k is curve point k + 1. The
// outcome is put into words once, and that same text is both shown to the operator and recorded
// with the write.
void CCurvePanel::WriteCurve(const CurveTable& table) {
    std::vector<std::string> rows;
    for (const int id : table.rowIds) {
        rows.push_back(GetDlgItemText(id).toStdString());
    }
    const operations::Acting by = m_loggers.CurrentActing();
    const auto written = platform::WithLogger(m_loggers, [&](device::Logger& logger) {
        return operations::WriteCurve(by, logger, table.channel, rows);
    });
    const std::string result =
        operations::Told(written, written.answer ? protocol::kMsgSetSucceeded : protocol::kMsgSetFailed);
    Message(result.c_str());
    m_loggers.RecordWrite(written.write, result);
}

// Both zero points come from one read, so the two fields change together or not at all.
void CCurvePanel::OnReadZeroPoint() {
    const auto values =
        platform::WithLogger(m_loggers, [](device::Logger& logger) { return logger.ReadZeroPoints(); });
    if (!values) {
        Message(protocol::kMsgReadFailed);
        return;
    }
    SetDlgItemText(IDC_ZERO_POINT1, QString::fromStdString(protocol::TenthsText(values->channel1)));
    SetDlgItemText(IDC_ZERO_POINT2, QString::fromStdString(protocol::TenthsText(values->channel2)));
}

void CCurvePanel::OnSetZeroPoint() {
    const std::string channel1 = GetDlgItemText(IDC_ZERO_POINT1).toStdString();
    const std::string channel2 = GetDlgItemText(IDC_ZERO_POINT2).toStdString();
    // A refused text ends here, before the logger is used, and no write is recorded for it.
    if (const auto refusal = CheckZeroPointTexts(channel1, channel2)) {
        Message(refusal->c_str());
        return;
    }
    const operations::Acting by = m_loggers.CurrentActing();
    const auto written = platform::WithLogger(m_loggers, [&](device::Logger& logger) {
        return operations::WriteZeroPoints(by, logger, channel1, channel2);
    });
    const std::string result =
        operations::Told(written, written.answer ? protocol::kMsgSetSucceeded : protocol::kMsgSetFailed);
    Message(result.c_str());
    m_loggers.RecordWrite(written.write, result);
}

// Moves every row of one table by the same offset: a step of 0.5 with a direction of -1 gives
// -0.5. The table's range goes along with each row, and nothing is sent to the logger.
void CCurvePanel::Shift(double direction) {
    const double step = RowNumber(GetDlgItemText(IDC_SHIFT_STEP).toStdString());
    // Brings the combo's present text into m_strChannel; without it the choice below would go by
    // an earlier selection.
    UpdateData(true);
    // Only the exact name of the first table picks it; anything else typed
    // into the combo moves the second.
    const CurveTable& table = m_strChannel == m_firstTableName ? m_table1 : m_table2;
    for (const int id : table.rowIds) {
        const std::string text = GetDlgItemText(id).toStdString();
        SetDlgItemText(id, QString::fromStdString(ShiftedRowText(text, direction * step, table.range)));
    }
}

// rawPoint counts rows from 1, hence the + 1: the control at index 0 gets rawPoint(1).
void CCurvePanel::ResetTable(const CurveTable& table, double (*rawPoint)(int row)) {
    for (std::size_t k = 0; k < table.rowIds.size(); ++k) {
        const double point = rawPoint(static_cast<int>(k) + 1);
        SetDlgItemText(table.rowIds[k], QString::fromStdString(protocol::FormatTenthsValue(point)));
    }
}

void CCurvePanel::FillTable(const CurveTable& table, const QString& text) {
    for (const int id : table.rowIds) {
        SetDlgItemText(id, text);
    }
}

void CCurvePanel::SetTableEnabled(const CurveTable& table, bool enabled) {
    for (const int id : table.rowIds) {
        EnableDlgItem(id, enabled);
    }
}

// --- temperature and humidity --------------------------------------------------

CCurseWS::CCurseWS(operations::ILoggerSource& loggers, QWidget* parent)
    : CCurvePanel(CurvePanelTHTemplate(), loggers, parent, QStringLiteral("温度"),
                  QStringLiteral("温度"),
                  {CurveChannel::Channel1, RowIds(kTemperatureRows, Table1RowId), kTemperatureRange},
                  {CurveChannel::Channel2, RowIds(kHumidityRows, Table2RowId), kHumidityRange}) {}

// Puts default points into both tables, since this panel has two channels in every case. Only the
// controls change; the logger keeps its curves until a write.
void CCurseWS::InitCurves() {
    SetDlgItemText(IDC_SHIFT_STEP, kStepAfterReset);
    ResetTable(Table1(), TemperatureRawPoint);
    ResetTable(Table2(), HumidityRawPoint);
    SetDlgItemText(IDC_ZERO_POINT1, kZeroText);
    SetDlgItemText(IDC_ZERO_POINT2, kZeroText);
}

// --- one or two temperatures ---------------------------------------------------

CCurseSW::CCurseSW(operations::ILoggerSource& loggers, QWidget* parent)
    : CCurvePanel(CurvePanelTTTemplate(), loggers, parent, QStringLiteral("温度1"),
                  QStringLiteral("温度1"),
                  {CurveChannel::Channel1, RowIds(kTemperatureRows, Table1RowId), kTemperatureRange},
                  {CurveChannel::Channel2, RowIds(kTemperatureRows, Table2RowId),
                   kTemperatureRange}) {}

void CCurseSW::DoDataExchange(platform::CDataExchange& dx) {
    CCurvePanel::DoDataExchange(dx);
    // InitCurves uses this pointer without a check, so a data exchange must have run before it.
    m_cbChannel = Combo(IDC_SHIFT_TABLE);
}

// Any count above 1 means two channels; 1 or less leaves the second table at 0.0 and disabled. It
// may be called again for another logger, because each control that depends on the count is set in
// both cases.
void CCurseSW::InitCurves(int nChannels) {
    SetDlgItemText(IDC_SHIFT_STEP, kStepAfterReset);
    ResetTable(Table1(), TemperatureRawPoint);
    const bool twoChannels = nChannels > 1;
    if (twoChannels) {
        ResetTable(Table2(), TemperatureRawPoint);
    } else {
        FillTable(Table2(), kZeroText);
    }
    SetDlgItemText(IDC_ZERO_POINT1, kZeroText);
    SetDlgItemText(IDC_ZERO_POINT2, kZeroText);

    SetTableEnabled(Table2(), twoChannels);
    // The button that writes zero points is not disabled here, and OnSetZeroPoint reads both
    // fields. With one channel it therefore passes the 0.0 set above, unless a read has replaced
    // it.
    EnableDlgItem(IDC_ZERO_POINT2, twoChannels);
    EnableDlgItem(IDC_READ_CURVE2, twoChannels);
    EnableDlgItem(IDC_WRITE_CURVE2, twoChannels);

    // Emptied first, or a second call would list the names twice.
    m_cbChannel->ResetContent();
    m_cbChannel->AddString(QStringLiteral("温度1"));
    if (twoChannels) {
        m_cbChannel->AddString(QStringLiteral("温度2"));
    }
    // Entry 0 is the name the constructor gave as the first table's, so Shift starts out on that
    // table.
    m_cbChannel->SetCurSel(0);
}

}  // namespace ravex::calibration
