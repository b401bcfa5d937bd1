// The archive window: the stored loggers, the downloads of the one chosen,
// its name, the chain check, and its merged series into the main window's list.
#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

#include "archive/archive.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace ravex::app {

class CRavexToolDlg;

class CArchiveDlg : public QDialog {
    Q_OBJECT
  public:
    CArchiveDlg(CRavexToolDlg& owner, QWidget* parent);

    // Reads the loggers afresh; the one chosen before stays chosen.
    void Refresh();

    void OnSelectLogger();
    void OnName();
    void OnVerify();
    // The merged series into the main window's list; false when it was not.
    bool OnOpen();
    // Opens it and the report dialog of the stored logger.
    void OnReport();

  private:
    const archive::Logger* Chosen() const;
    void ShowDownloads();
    void Message(const QString& text);

    CRavexToolDlg& m_owner;
    QTreeWidget* m_loggers = nullptr;
    QTreeWidget* m_downloads = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_notice = nullptr;  // what the reader of the series opened should know
    QPushButton* m_nameButton = nullptr;
    QPushButton* m_verifyButton = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_reportButton = nullptr;
    std::vector<archive::Logger> m_list;
};

}  // namespace ravex::app
