// The archive's audit trail as the operator reads it, oldest first with the
// newest in view: an entry stored under an earlier version's name shows
// today's beside it, and found by either. Filtered by time, user, logger
// and operation; the entries shown exported to PDF and CSV; the archive
// verified from here, with what verify found and the heads it checked. The
// trail is read and verified on a thread of its own, so a busy archive or a
// slow server never holds up the windows.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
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
    // Verifies the archive on the reader's thread and shows what it found.
    void Verify();
    // A read or a verify is under way.
    bool Reading() const { return reader_.joinable(); }

  private:
    struct Read {
        std::vector<archive::AuditEntry> entries;
        std::vector<archive::Logger> loggers;
        std::optional<archive::VerifyResult> verified;  // asked for
        QString failure;
    };
    enum class Export { Pdf, Csv };
    void Start(bool verify);
    void Finished(Read read);
    void List(const std::vector<archive::AuditEntry>& entries);
    // The filter of the controls; the error text where a time cannot be read.
    std::optional<QString> MakeFilter(archive::AuditFilter& filter, QString& chosenOperation) const;
    std::vector<std::string> FilterLines() const;
    void ShowVerification(const archive::VerifyResult& result);
    void ExportShown(Export format);
    void UpdateOperations(const std::vector<archive::AuditEntry>& entries);
    void UpdateLoggers(const std::vector<archive::Logger>& loggers);

    QTreeWidget* entries_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* verification_ = nullptr;
    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
    QLineEdit* user_ = nullptr;
    QComboBox* logger_ = nullptr;
    QComboBox* operation_ = nullptr;
    std::vector<archive::AuditEntry> shown_;  // the entries listed, for an export
    std::vector<std::string> verificationLines_;  // of the latest verify
    bool verifyAgain_ = false;  // verify asked while reading
    archive::Interrupt interrupt_;  // for the reader's connection
    std::thread reader_;
    bool again_ = false;  // refreshed while reading
};

}  // namespace ravex::app
