/*
 * Signs the operator in and holds back input after an idle period, through an event filter on the
 * application. Begin reads the archive's mode and installs the filter only in controlled mode,
 * after the first sign-in. The filter shares held_, last_ and asking_ with the sign-in steps:
 * input that comes too late sets held_ and queues AskAgain, an AskAgain without success goes on to
 * LogOff, and a sign-in clears held_. Both use the parent given through SetParentWindow, not the
 * one passed to Begin.
 */
#include "app/session.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <variant>

#include "accounts/rights.h"
#include "app/login_dlg.h"
#include "app/window_archive.h"
#include "archive/archive.h"

namespace ravex::app {

namespace {

// What counts as the operator's doing something. A mere pointer move does
// not: it neither keeps the session alive nor asks for the password.
bool IsInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
    }
}

}  // namespace

CSession::CSession(Clock clock) : clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] { return std::chrono::steady_clock::now(); };
    }
}

CSession::~CSession() {
    qApp->removeEventFilter(this);
}

bool CSession::Begin(QWidget* parent) {
    auto opened = OpenWindowArchive(archive::OpenMode::Existing);
    auto* store = std::get_if<0>(&opened);
    if (store == nullptr) {
        return true;  // no archive yet: open mode
    }
    auto mode = (*store)->Mode();
    if (!std::holds_alternative<archive::AccessMode>(mode) ||
        std::get<archive::AccessMode>(mode) != archive::AccessMode::Controlled) {
        if (auto actor = (*store)->OpenActor(); auto* a = std::get_if<accounts::Actor>(&actor)) {
            actor_ = std::move(*a);
        }
        return true;
    }
    controlled_ = true;
    // Where the policy cannot be read, idle_ keeps its default of 15 minutes.
    if (auto policy = (*store)->Policy(); auto* p = std::get_if<archive::SitePolicy>(&policy)) {
        idle_ = std::chrono::minutes(p->idleMinutes);
    }
    opened = {};  // not held open while the operator types
    if (!SignInLoop(parent)) {
        return false;
    }
    qApp->installEventFilter(this);
    return true;
}

QString CSession::Who() const {
    if (!controlled_ || !actor_) {
        return {};
    }
    const QString name = QString::fromStdString(actor_->FullName().empty() ? actor_->User() : actor_->FullName());
    return name + QStringLiteral("（") + QString::fromUtf8(accounts::RoleName(*actor_->AccountRole())) +
           QStringLiteral("）");
}

bool CSession::SignInLoop(QWidget* parent) {
    CLoginDlg dlg(CLoginDlg::Purpose::Start, {}, parent);
    // exec() runs a nested event loop, so the filter needs to know this dialog while it is up. The
    // pointer is to a stack object and is cleared before dlg goes out of scope.
    asking_ = &dlg;
    const bool signedIn = dlg.exec() == QDialog::Accepted && dlg.SignedIn();
    asking_ = nullptr;
    if (!signedIn) {
        return false;
    }
    actor_ = dlg.SignedIn();
    last_ = clock_();
    held_ = false;
    if (changed_) {
        changed_();
    }
    return true;
}

void CSession::LogOff() {
    if (!controlled_) {
        return;
    }
    actor_.reset();
    held_ = true;  // nothing of the window runs meanwhile
    if (changed_) {
        changed_();
    }
    if (!SignInLoop(parent_)) {
        if (quit_) {
            quit_();
        }
    }
}

void CSession::AskAgain() {
    // A queued call can arrive after a log-off has emptied actor_; there is then no account to ask
    // for.
    if (!actor_) {
        return;
    }
    CLoginDlg dlg(CLoginDlg::Purpose::Again, actor_->User(), parent_);
    asking_ = &dlg;
    const bool signedIn = dlg.exec() == QDialog::Accepted && dlg.SignedIn();
    asking_ = nullptr;
    if (signedIn) {
        actor_ = dlg.SignedIn();  // the account as it is now (a role changed meanwhile)
        last_ = clock_();
        held_ = false;
        if (changed_) {
            changed_();
        }
        return;
    }
    LogOff();
}

bool CSession::IsLoginDialogs(QObject* watched) const {
    if (asking_ == nullptr) {
        return false;
    }
    // The application filter sees the same input first at the native QWindow and then at the
    // widget under it; dropping either would leave the dialog without input.
    if (auto* w = qobject_cast<QWidget*>(watched)) {
        return w->window() == asking_;
    }
    if (auto* window = qobject_cast<QWindow*>(watched)) {
        return window == asking_->windowHandle();
    }
    return false;
}

bool CSession::eventFilter(QObject* watched, QEvent* event) {
    if (!controlled_ || !IsInput(event->type())) {
        return false;
    }
    if (held_) {
        return !IsLoginDialogs(watched);
    }
    const auto now = clock_();
    // With 15 minutes idle and last_ at 10:00, input at 10:14 passes and moves last_ to 10:14; the
    // next at 10:29 is exactly 15 minutes on and is dropped.
    if (now - last_ >= idle_) {
        // Set before the queued call runs, so further input stops at the held_ test and queues no
        // second dialog.
        held_ = true;
        // Asked once this input has been dropped, never from inside its delivery.
        QMetaObject::invokeMethod(this, &CSession::AskAgain, Qt::QueuedConnection);
        return true;
    }
    last_ = now;
    return false;
}

}  // namespace ravex::app
