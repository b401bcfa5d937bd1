// The label parameter dialog: the number of test points of a label network,
// the table of their addresses and IDs, and their temperature and humidity
// limits. A window of its own, owned by the main window; closing hides it, so
// what it holds stays until the program ends.
#pragma once

#include <vector>

#include "operations/logger_source.h"
#include "label/combo_list_ctrl.h"
#include "protocol/label_requests.h"
#include "platform/dialog.h"

namespace ravex::label {

class CLabelConfigDlg : public platform::CDialog {
    Q_OBJECT
public:
    // `loggers` gives the logger the operator has set up at every press.
    CLabelConfigDlg(operations::ILoggerSource& loggers, QWidget* parent);

    void OnPointCountChange();
    void OnReadPointCount();
    void OnWritePointCount();
    void OnReadIdMap();
    void OnWriteIdMap();
    void OnReadTempLimits() { ReadLimits(protocol::LimitKind::Temperature); }
    void OnWriteTempLimits() { WriteLimits(protocol::LimitKind::Temperature); }
    void OnReadHumLimits() { ReadLimits(protocol::LimitKind::Humidity); }
    void OnWriteHumLimits() { WriteLimits(protocol::LimitKind::Humidity); }
    // Recreates the rows of the three grids from m_nPointCount.
    void RebuildRows();

    CComboListCtrl* IdGrid() const;
    CComboListCtrl* TempGrid() const;
    CComboListCtrl* HumGrid() const;

    // The number of test points every table command works with.
    int PointCount() const { return m_nPointCount; }

protected:
    bool OnInitDialog() override;
    // The close box, Esc and the OK command of Enter only hide the window.
    void OnOK() override;
    void OnCancel() override;
    platform::CListCtrl* CreateReportList(const platform::ControlTemplate& control,
                                          QWidget* parent) override;

private:
    void ReadLimits(protocol::LimitKind kind);
    void WriteLimits(protocol::LimitKind kind);
    CComboListCtrl* LimitGrid(protocol::LimitKind kind) const;
    // Shows the message when no count is known yet.
    bool HasPoints();
    void Message(const char* text);

    int m_nPointCount = 0;
    operations::ILoggerSource& m_loggers;
};

}  // namespace ravex::label
