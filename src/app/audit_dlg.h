// The archive's audit trail as the operator reads it, oldest first: an entry
// stored under an earlier version's name shows today's beside it.
#pragma once

#include <QDialog>

class QTreeWidget;

namespace ravex::app {

class CAuditDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAuditDlg(QWidget* parent);

    // Reads the trail afresh; a message when the archive cannot be read.
    void Refresh();

  private:
    QTreeWidget* entries_ = nullptr;
};

}  // namespace ravex::app
