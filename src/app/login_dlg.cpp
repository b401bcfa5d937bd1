/*
 * Asks for a login name and password in an application-modal dialog and keeps the signed-in
 * account in actor_. Each press of the sign-in button runs TrySignIn, which checks the fields,
 * opens the archive, changes the password first if asksNew_ is set, and then signs in. A refusal
 * leaves the dialog open with its reason in notice_; a demand for a new password reveals two
 * further fields and waits for another press. TrySignIn accepts the dialog only after a successful
 * sign-in, while the leave button rejects it.
 */
#include "app/login_dlg.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <variant>

#include "accounts/password.h"
#include "app/window_archive.h"
#include "archive/archive.h"

namespace ravex::app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Clears a password field so that its text does not stay in the widget.
void Wipe(QLineEdit* edit) {
    edit->clear();
}

}  // namespace

CLoginDlg::CLoginDlg(Purpose purpose, const std::string& login, QWidget* parent)
    : QDialog(parent), purpose_(purpose) {
    setObjectName(QStringLiteral("login"));
    setWindowTitle(purpose == Purpose::Start ? QStringLiteral("登录") : QStringLiteral("重新登录"));
    setWindowModality(Qt::ApplicationModal);
    if (parent != nullptr) {
        setFont(parent->font());
    }
    login_ = new QLineEdit(Q(login), this);
    login_->setObjectName(QStringLiteral("loginName"));
    login_->setAccessibleName(QStringLiteral("登录名"));
    // After an idle timeout the same account has to sign in again, so its name is shown but cannot
    // be edited.
    login_->setReadOnly(purpose == Purpose::Again);
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setAccessibleName(QStringLiteral("密码"));
    password_->setEchoMode(QLineEdit::Password);
    newPassword_ = new QLineEdit(this);
    newPassword_->setObjectName(QStringLiteral("newPassword"));
    newPassword_->setAccessibleName(QStringLiteral("新密码"));
    newPassword_->setEchoMode(QLineEdit::Password);
    repeat_ = new QLineEdit(this);
    repeat_->setObjectName(QStringLiteral("repeatPassword"));
    repeat_->setAccessibleName(QStringLiteral("再次输入新密码"));
    repeat_->setEchoMode(QLineEdit::Password);
    newLabel_ = new QLabel(QStringLiteral("新密码(&N)："), this);
    newLabel_->setBuddy(newPassword_);
    repeatLabel_ = new QLabel(QStringLiteral("再次输入(&R)："), this);
    repeatLabel_->setBuddy(repeat_);
    // Label and field are hidden in pairs until the archive demands a new password; TrySignIn then
    // shows the same four widgets.
    for (QWidget* w : {static_cast<QWidget*>(newLabel_), static_cast<QWidget*>(newPassword_),
                       static_cast<QWidget*>(repeatLabel_), static_cast<QWidget*>(repeat_)}) {
        w->setVisible(false);
    }
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("notice"));
    notice_->setWordWrap(true);
    // Room for the longest refusal (a lock's, with its end), so the dialog need not grow.
    notice_->setMinimumHeight(notice_->fontMetrics().lineSpacing() * 3);
    notice_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    notice_->setText(purpose == Purpose::Start
                         ? QStringLiteral("档案处于受控模式，请用账户登录。")
                         : QStringLiteral("空闲时间已到，请再次输入密码。"));

    auto* loginLabel = new QLabel(QStringLiteral("登录名(&L)："), this);
    loginLabel->setBuddy(login_);
    auto* passwordLabel = new QLabel(QStringLiteral("密码(&P)："), this);
    passwordLabel->setBuddy(password_);
    auto* form = new QFormLayout;
    form->addRow(loginLabel, login_);
    form->addRow(passwordLabel, password_);
    form->addRow(newLabel_, newPassword_);
    form->addRow(repeatLabel_, repeat_);

    signIn_ = new QPushButton(QStringLiteral("登录"), this);
    signIn_->setObjectName(QStringLiteral("signIn"));
    signIn_->setDefault(true);
    auto* leave = new QPushButton(purpose == Purpose::Start ? QStringLiteral("退出") : QStringLiteral("注销"), this);
    leave->setObjectName(QStringLiteral("leave"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(signIn_);
    buttons->addWidget(leave);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(notice_);
    layout->addLayout(buttons);
    setMinimumWidth(360);
    (purpose == Purpose::Start && login.empty() ? login_ : password_)->setFocus();
    connect(signIn_, &QPushButton::clicked, this, [this] { TrySignIn(); });
    connect(leave, &QPushButton::clicked, this, &QDialog::reject);
}

// Used for refusals that come from the archive: the three password fields are emptied and the name
// is kept. Input errors found in the dialog itself do not pass through here, so the current
// password need not be typed again for them.
void CLoginDlg::Refuse(const QString& text) {
    notice_->setText(text);
    Wipe(password_);
    Wipe(newPassword_);
    Wipe(repeat_);
    password_->setFocus();
}

void CLoginDlg::TrySignIn() {
    // Spaces around the name are dropped, but the password is taken exactly as typed, since they
    // may be part of it.
    const std::string login = login_->text().trimmed().toStdString();
    std::string password = password_->text().toStdString();
    if (login.empty() || password.empty()) {
        notice_->setText(QStringLiteral("请输入登录名和密码"));
        return;
    }
    std::string fresh;
    // The new password is compared and checked before the archive is opened, so a mismatch or a
    // rule broken here costs no archive access. Only the two new fields are emptied.
    if (asksNew_) {
        if (newPassword_->text() != repeat_->text()) {
            notice_->setText(QStringLiteral("两次输入的新密码不一致"));
            Wipe(newPassword_);
            Wipe(repeat_);
            newPassword_->setFocus();
            return;
        }
        fresh = newPassword_->text().toStdString();
        if (auto why = accounts::CheckNewPassword(login, fresh)) {
            notice_->setText(Q(*why));
            Wipe(newPassword_);
            Wipe(repeat_);
            newPassword_->setFocus();
            return;
        }
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor restores the cursor on every return below, including the early ones. Override
    // cursors stack in Qt, so each set needs exactly one restore.
    struct CursorBack {
        ~CursorBack() { QApplication::restoreOverrideCursor(); }
    } back;
    // Opened anew on each press. `store` refers to the archive held by `opened`, which therefore
    // has to live until the sign-in is done.
    auto opened = OpenWindowArchive(archive::OpenMode::Existing);
    if (auto* error = std::get_if<std::string>(&opened)) {
        Refuse(QStringLiteral("档案未能打开：") + Q(*error));
        return;
    }
    archive::Archive& store = *std::get<0>(opened);
    // The change comes before the sign-in because the archive refuses to sign the account in until
    // it has a new password. SignIn then has to be given the new one, hence the assignment after
    // the change.
    if (asksNew_) {
        auto changed = store.ChangePassword(login, password, fresh);
        if (auto* error = std::get_if<std::string>(&changed)) {
            Refuse(Q(*error));
            return;
        }
        password = fresh;
    }
    auto signedIn = store.SignIn(login, password);
    if (auto* error = std::get_if<std::string>(&signedIn)) {
        // This refusal is recognised by the start of its text and must be tested before the
        // general one, because Refuse would empty the password that the next press passes to
        // ChangePassword.
        if (error->starts_with(archive::kMsgMustChangePassword)) {
            asksNew_ = true;
            for (QWidget* w : {static_cast<QWidget*>(newLabel_), static_cast<QWidget*>(newPassword_),
                               static_cast<QWidget*>(repeatLabel_), static_cast<QWidget*>(repeat_)}) {
                w->setVisible(true);
            }
            // The password typed stays: it proves the account for the change.
            notice_->setText(QStringLiteral("必须先设置新密码：请输入新密码两次。"));
            newPassword_->setFocus();
            return;
        }
        Refuse(Q(*error));
        return;
    }
    auto& actor = std::get<accounts::Actor>(signedIn);
    // Stored before accept() ends the dialog, so the account is in place by the time the caller
    // sees the accepted result.
    actor_ = std::move(actor);
    Wipe(password_);
    Wipe(newPassword_);
    Wipe(repeat_);
    accept();
}

}  // namespace ravex::app
