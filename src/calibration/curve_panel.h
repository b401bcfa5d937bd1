// The calibration panels of the main window's panel area: two tables of
// calibrated values against fixed raw points, the two zero-point corrections
// and a shift of one table by a step. CCurseWS serves temperature-humidity
// loggers, CCurseSW loggers with one or two temperatures; they differ in the
// second table and in how they are reset.
//
// The edits are the only store of the values: every command reads or writes
// them directly. Every button calls one Logger method of the logger its
// source gives at the press.
#pragma once

#include <QString>

#include <vector>

#include "protocol/curve_requests.h"
#include "operations/logger_source.h"
#include "platform/controls.h"
#include "platform/dialog.h"

namespace ravex::calibration {

// One table of a panel: the edits of its rows in row order, the channel its
// curve travels on and the range of its values.
struct CurveTable {
    protocol::CurveChannel channel;
    std::vector<int> rowIds;
    protocol::RowRange range;
};

class CCurvePanel : public platform::CDialog {
    Q_OBJECT
public:
    // Button handlers.
    void OnReadCurve1() { ReadCurve(m_table1); }
    void OnWriteCurve1() { WriteCurve(m_table1); }
    void OnReadCurve2() { ReadCurve(m_table2); }
    void OnWriteCurve2() { WriteCurve(m_table2); }
    void OnReadZeroPoint();
    void OnSetZeroPoint();
    void OnShiftUp() { Shift(+1.0); }
    void OnShiftDown() { Shift(-1.0); }

    const CurveTable& Table1() const { return m_table1; }
    const CurveTable& Table2() const { return m_table2; }

    // Text of combo 1077 as the last transfer saw it.
    const QString& Channel() const { return m_strChannel; }

protected:
    // `firstTableName` is the combo text that makes the shift act on table 1.
    CCurvePanel(const platform::DialogTemplate& dialogTemplate, operations::ILoggerSource& loggers,
                QWidget* parent, QString initialChannel, QString firstTableName,
                CurveTable table1, CurveTable table2);

    void DoDataExchange(platform::CDataExchange& dx) override;
    bool OnInitDialog() override;

    // Sets every row of a table to its raw point: the identity curve.
    void ResetTable(const CurveTable& table, double (*rawPoint)(int row));
    void FillTable(const CurveTable& table, const QString& text);
    void SetTableEnabled(const CurveTable& table, bool enabled);

private:
    void ReadCurve(const CurveTable& table);
    void WriteCurve(const CurveTable& table);
    void Shift(double direction);
    // The range check of a table edit, run on every change of its text.
    void ClampRow(int id, const protocol::RowRange& range);
    void Message(const char* text);

    QString m_strChannel;
    operations::ILoggerSource& m_loggers;
    const QString m_firstTableName;
    const CurveTable m_table1;
    const CurveTable m_table2;
};

// Temperature (°C, 15 rows) and relative humidity (%RH, 11 rows).
class CCurseWS : public CCurvePanel {
    Q_OBJECT
public:
    CCurseWS(operations::ILoggerSource& loggers, QWidget* parent);
    // Both curves back to the identity, both corrections 0, step 1.0. The
    // combo keeps its text.
    void InitCurves();
};

// Temperature 1 and temperature 2 (°C, 15 rows each).
class CCurseSW : public CCurvePanel {
    Q_OBJECT
public:
    CCurseSW(operations::ILoggerSource& loggers, QWidget* parent);
    // As CCurseWS::InitCurves for two channels; with one channel the second
    // table, its buttons and the second correction are zeroed and disabled and
    // the combo offers the first table only.
    void InitCurves(int nChannels);

protected:
    void DoDataExchange(platform::CDataExchange& dx) override;

private:
    platform::CComboBox* m_cbChannel = nullptr;
};

}  // namespace ravex::calibration
