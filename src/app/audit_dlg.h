// The archive's audit trail as the operator reads it, oldest first with the
// newest in view: an entry stored under an earlier version's name shows
// today's beside it. The trail is read on a thread of its own, so a busy
// archive or a slow server never holds up the windows.
#pragma once

#include <QDialog>
#include <QString>

#include <thread>
#include <vector>

#include "archive/archive.h"

class QLabel;
class QTreeWidget;

namespace ravex::app {

class CAuditDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAuditDlg(QWidget* parent);
    // Ends a read under way (its connection's work cut short) and lets it go.
    ~CAuditDlg() override;
    CAuditDlg(const CAuditDlg&) = delete;
    CAuditDlg& operator=(const CAuditDlg&) = delete;

    // Reads the trail afresh and lists it when read; where the archive
    // cannot be read the list is emptied and the notice says why. Asked
    // while a read is under way, reads again once that one ends.
    void Refresh();
    // A read is under way.
    bool Reading() const { return reader_.joinable(); }

  private:
    struct Read {
        std::vector<archive::AuditEntry> entries;
        QString failure;
    };
    void Start();
    void Finished(Read read);
    void List(const std::vector<archive::AuditEntry>& entries);

    QTreeWidget* entries_ = nullptr;
    QLabel* notice_ = nullptr;
    archive::Interrupt interrupt_;  // for the reader's connection
    std::thread reader_;
    bool again_ = false;  // refreshed while reading
};

}  // namespace ravex::app
