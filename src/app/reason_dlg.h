// Why a setting is written, asked before every write to a logger in
// controlled mode: one of the common reasons or the operator's own words.
// A reason is required (OK stays disabled while there is none); Cancel
// means nothing is sent.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class QComboBox;
class QPushButton;
class QWidget;

namespace ravex::app {

// The reasons offered first, in the order shown.
QStringList CommonReasons();

class CReasonDlg : public QDialog {
    Q_OBJECT
  public:
    // `what`: the write asked about, as the operator knows it ("设置时钟").
    CReasonDlg(const QString& what, QWidget* parent);

    // The reason given, trimmed; empty while there is none.
    QString Reason() const;

    // Asks; the reason, or nothing when the operator cancelled.
    static std::optional<std::string> Ask(const QString& what, QWidget* parent);

  private:
    void Update();

    QComboBox* reason_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace ravex::app
