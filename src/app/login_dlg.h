// Signing in to an archive in controlled mode: the login name and the
// password (never echoed, never kept once tried), what the archive answers
// shown as it says it (wrong password, locked, disabled). An account that
// must set a new password is asked for one twice before it signs in.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>
#include <string>

#include "accounts/actor.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ravex::app {

class CLoginDlg : public QDialog {
    Q_OBJECT
  public:
    // At start (and after a log-off) anybody signs in, or the program ends
    // ("退出"). Again (after the idle time) the same account signs in, or
    // logs off ("注销").
    enum class Purpose { Start, Again };

    CLoginDlg(Purpose purpose, const std::string& login, QWidget* parent);

    // The account that signed in; set once the dialog is accepted.
    const std::optional<accounts::Actor>& SignedIn() const { return actor_; }
    // Whether the new-password fields are shown (an account that must change it).
    bool AsksNewPassword() const { return asksNew_; }

  private:
    void TrySignIn();
    void Refuse(const QString& text);

    Purpose purpose_;
    QLineEdit* login_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* newLabel_ = nullptr;
    QLineEdit* newPassword_ = nullptr;
    QLabel* repeatLabel_ = nullptr;
    QLineEdit* repeat_ = nullptr;
    QLabel* notice_ = nullptr;
    QPushButton* signIn_ = nullptr;
    bool asksNew_ = false;
    std::optional<accounts::Actor> actor_;
};

}  // namespace ravex::app
