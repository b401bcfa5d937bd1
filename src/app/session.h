// Who uses the window. In open mode the PC's user, with no sign-in; in
// controlled mode an account signed in at start, shown in the title bar,
// logged off from the window's menu, and asked for its password again once
// the site's idle time has passed without input: the input that comes after
// it is held back (never reaches the control it was meant for) until the
// same account signs in again or logs off.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "accounts/actor.h"

class QWidget;

namespace ravex::app {

class CLoginDlg;

class CSession : public QObject {
    Q_OBJECT
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `clock`: steady_clock::now unless given (the tests turn it on).
    explicit CSession(Clock clock = {});
    ~CSession() override;

    // Reads the archive's mode and, in controlled mode, its idle time and
    // asks for a sign-in. False when the operator chose to quit instead. An
    // archive that cannot be read leaves the window as it is without one
    // (its writes find the archive's refusal there).
    bool Begin(QWidget* parent);

    bool Controlled() const { return controlled_; }
    // Nothing while logged off, or where the archive could not be read.
    const std::optional<accounts::Actor>& Actor() const { return actor_; }
    // "张三（主管）": the full name (else the login) and the role; empty in open mode.
    QString Who() const;

    // Logs off and asks for a sign-in again; the operator's quitting there
    // calls the quit handler.
    void LogOff();

    // Called whenever the account changes (signed in, logged off).
    void OnChanged(std::function<void()> changed) { changed_ = std::move(changed); }
    // Called when the operator quits at the sign-in that follows a log-off.
    void OnQuit(std::function<void()> quit) { quit_ = std::move(quit); }
    // The parent of the sign-in dialogs after Begin (the main window).
    void SetParentWindow(QWidget* parent) { parent_ = parent; }

    std::chrono::milliseconds IdleTime() const { return idle_; }
    void SetIdleTime(std::chrono::milliseconds idle) { idle_ = idle; }
    // Whether input is held back for a sign-in (also while it is asked).
    bool Held() const { return held_; }

  protected:
    // Installed on the application: every input event passes here first.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Asks for a sign-in; false when the operator quits.
    bool SignInLoop(QWidget* parent);
    void AskAgain();
    bool IsLoginDialogs(QObject* watched) const;

    Clock clock_;
    bool controlled_ = false;
    std::optional<accounts::Actor> actor_;
    std::chrono::milliseconds idle_{std::chrono::minutes(15)};
    std::chrono::steady_clock::time_point last_{};
    bool held_ = false;
    CLoginDlg* asking_ = nullptr;  // the sign-in dialog shown, while it is
    QWidget* parent_ = nullptr;
    std::function<void()> changed_;
    std::function<void()> quit_;
};

}  // namespace ravex::app
