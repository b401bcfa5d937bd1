// Controlled mode in the window, through the real main window offscreen, a
// real SQLite archive switched to controlled mode and the simulator: the
// sign-in at start with the archive's refusals shown as they are, a new
// password asked of an account that must set one, the account and its role
// in the title bar, log-off, and the re-login after the idle time that holds
// back the input that came after it. Also the reason asked before a write.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <variant>

#include "app/login_dlg.h"
#include "app/main_window_fixture.h"
#include "app/reason_dlg.h"
#include "app/session.h"
#include "app/window_archive.h"
#include "archive/archive.h"
#include "archive/location.h"

namespace ravex::app {
namespace {

using namespace std::chrono_literals;
using resources::IDC_READ_CLOCK;

// Three distinct passwords: the initial one is given to every account the administrator adds, and
// SetUp then replaces it with the supervisor's own for one of them.
constexpr char kAdminPassword[] = "Kj8-wq3-pzx";
constexpr char kSupervisorPassword[] = "Tm4-xe9-rfv";
constexpr char kInitialPassword[] = "Hb2-np7-qyc";

// Unwraps a result that holds either a T or an error text. T can't be std::string itself, since
// get_if and get by type need the type to occur once in the variant.
template <class T>
T Must(archive::Result<T> r) {
    if (auto* e = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << *e;
        // ADD_FAILURE only records the failure and carries on. With no T to return, the whole test
        // process has to stop here, so later tests don't run either.
        std::abort();
    }
    return std::move(std::get<T>(r));
}

// RAVEX_SHOT_DIR=folder: the window `w` as `name`.png, to look at.
void Shot(QWidget* w, const char* name) {
    if (const char* shots = std::getenv("RAVEX_SHOT_DIR")) {
        w->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/") + QString::fromLatin1(name) +
                       QStringLiteral(".png"));
    }
}

// The sign-in dialog shown now, if any.
CLoginDlg* ShownLogin() {
    // Qt lists hidden top-level widgets too, so the visibility check keeps a dialog that has
    // closed but still exists from being taken for the current one.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dlg = qobject_cast<CLoginDlg*>(w); dlg != nullptr && dlg->isVisible()) {
            return dlg;
        }
    }
    return nullptr;
}

// Runs `step` on the sign-in dialog once it is shown (it runs its own loop).
// Each step either closes the dialog or leaves it for the next step.
void WhenLoginShown(std::function<void(CLoginDlg*)> step) {
    // Polls every 5 ms, because the call that opens the dialog blocks in the dialog's own loop.
    // Arm it before that call. The timer has no parent, outlives this function and deletes itself
    // once it has found a dialog.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, step = std::move(step)] {
        if (CLoginDlg* dlg = ShownLogin()) {
            // Stopped before the step runs: a step may spin the event loop itself, as qWait does,
            // and a live timer would then run the same step again. deleteLater is used because the
            // timer's own signal is still being handled.
            timer->stop();
            timer->deleteLater();
            step(dlg);
        }
    });
    timer->start(5);
}

QString Notice(CLoginDlg* dlg) { return dlg->findChild<QLabel*>(QStringLiteral("notice"))->text(); }

// Enters text as a user could. setText would change even a read-only field, so such a field is
// skipped, which lets SignIn serve the re-login too, where the login name is fixed. The ASSERT
// leaves only this helper, not the calling test.
void Type(CLoginDlg* dlg, const char* field, const std::string& text) {
    auto* edit = dlg->findChild<QLineEdit*>(QString::fromLatin1(field));
    ASSERT_NE(edit, nullptr) << field;
    if (!edit->isReadOnly()) {
        edit->setText(QString::fromStdString(text));
    }
}

void Press(CLoginDlg* dlg, const char* button) {
    dlg->findChild<QPushButton*>(QString::fromLatin1(button))->click();
}

void SignIn(CLoginDlg* dlg, const std::string& login, const std::string& password) {
    Type(dlg, "loginName", login);
    Type(dlg, "password", password);
    Press(dlg, "signIn");
}

// Fixture that prepares a controlled archive before the base class builds the window. No session
// exists after SetUp: a test first arms a step with WhenLoginShown and then calls Begin, which
// waits on the sign-in dialog.
class ControlledWindow : public MainWindow {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        location_ = dir_.filePath(QStringLiteral("archive.sqlite")).toStdString();
        // Begin is handed no archive location, so the temporary archive is named through the
        // application's settings. TearDown removes the key again.
        QSettings(QStringLiteral("ravextool"), QStringLiteral("ravextool"))
            .setValue(QString::fromLatin1(kArchiveLocationKey), QString::fromStdString(location_));
        {
            // The inner scope closes this archive handle before the window is set up.
            auto store = OpenArchive();
            archive::SitePolicy policy;
            // Three wrong passwords lock an account; the refusal cases below are counted out to
            // reach exactly this limit.
            policy.lockout.attempts = 3;
            Must(store->InitControlled("admin", "王管理", kAdminPassword, policy));
            // The actor from this sign-in is what adding and disabling accounts takes as its first
            // argument, so it has to come first.
            admin_.emplace(Must(store->SignIn("admin", kAdminPassword)));
            Must(store->AddAccount(*admin_, "zhang", "张三", accounts::Role::Supervisor, archive::AuthKind::Password,
                                   kInitialPassword));
            Must(store->AddAccount(*admin_, "li", "李四", accounts::Role::Operator, archive::AuthKind::Password,
                                   kInitialPassword));
            Must(store->AddAccount(*admin_, "wu", "吴五", accounts::Role::Operator, archive::AuthKind::Password,
                                   kInitialPassword));
            Must(store->DisableAccount(*admin_, "wu"));
            // zhang has set his own password; li still must.
            Must(store->ChangePassword(std::string("zhang"), kInitialPassword, kSupervisorPassword));
        }
        MainWindow::SetUp();
    }
    void TearDown() override {
        // The session holds the window as its parent and its callbacks reach the window through
        // the fixture, so it goes before the base class tears down.
        session_.reset();
        MainWindow::TearDown();
        QSettings(QStringLiteral("ravextool"), QStringLiteral("ravextool"))
            .remove(QString::fromLatin1(kArchiveLocationKey));
    }

    // Opens a new handle on each call, so the tests read what is stored in the archive rather than
    // the session's own state.
    std::unique_ptr<archive::Archive> OpenArchive() {
        std::string error;
        const auto at = archive::ParseLocation(location_, &error);
        EXPECT_TRUE(at) << error;
        return Must(archive::Archive::Open(*at));
    }

    // The session as the application makes it, on the fake clock.
    bool Begin() {
        // The lambda reads now_ at every call, so a test moves the session's time just by adding
        // to now_.
        session_ = std::make_unique<CSession>([this] { return now_; });
        // Blocks until the dialog is done. When the user leaves it, the window and callbacks stay
        // unconnected, but session_ is kept so that a test can still check that it has no actor.
        if (!session_->Begin(nullptr)) {
            return false;
        }
        session_->SetParentWindow(dlg_.get());
        session_->OnChanged([this] { dlg_->ShowWho(); });
        // Quitting only sets a flag, so the test can go on and check it.
        session_->OnQuit([this] { quit_ = true; });
        dlg_->SetSession(session_.get());
        return true;
    }

    std::vector<archive::AuditEntry> Entries(const std::string& operation) {
        archive::AuditFilter filter;
        filter.operations = {operation};
        return Must(OpenArchive()->AuditEntries(filter));
    }

    // Sends real mouse events. Calling click() on the button would bypass whatever watches or
    // blocks input, which is what these tests are about.
    void ClickReadClock() {
        QWidget* button = dlg_->GetDlgItem(IDC_READ_CLOCK);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QTemporaryDir dir_;
    std::string location_;
    std::optional<accounts::Actor> admin_;
    // Stands still unless a test adds to it, so idle time doesn't depend on how long the test
    // really takes.
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    std::unique_ptr<CSession> session_;
    bool quit_ = false;
};

// The supervisor's login gets a wrong password in cases 1, 4 and 5, which makes three and locks
// it, so case 6 is refused even with the right one. The unknown and disabled logins between them
// don't add to that count.
TEST_F(ControlledWindow, SignInRefusalsShownAsTheArchiveSaysThemThenQuit) {
    struct Case {
        const char* name;
        std::string login;
        std::string password;
        // Compared as a prefix, because the lock notice goes on after the part given here.
        std::string notice;
    };
    const std::vector<Case> cases = {
        {"wrong password", "zhang", "not-his-password", archive::kMsgSignInRefused},
        {"unknown login", "nobody", "whatever-1234", archive::kMsgSignInRefused},
        {"disabled", "wu", kInitialPassword, "账户已停用，请联系管理员"},
        {"second wrong", "zhang", "still-not-his", archive::kMsgSignInRefused},
        {"third wrong locks", "zhang", "again-not-his", archive::kMsgSignInRefused},
        {"locked keeps out the right password", "zhang", kSupervisorPassword, "账户已锁定，请在 "},
    };
    std::vector<QString> notices;
    std::function<void(CLoginDlg*)> step;
    std::size_t i = 0;
    // Declared as a std::function first so that the lambda can arm itself again. It captures
    // locals by reference, which is fine because Begin returns only after the dialog has closed.
    step = [&](CLoginDlg* dlg) {
        // With six cases, the seventh run finds i at 6 and leaves the dialog, which makes Begin
        // return false.
        if (i == cases.size()) {
            Press(dlg, "leave");
            return;
        }
        SignIn(dlg, cases[i].login, cases[i].password);
        notices.push_back(Notice(dlg));
        // Only for the picture: nothing is submitted with this login, as the next run leaves the
        // dialog.
        if (i + 1 == cases.size()) {
            Type(dlg, "loginName", "zhang");
            Shot(dlg, "login_locked");
        }
        EXPECT_TRUE(dlg->isVisible()) << cases[i].name;
        EXPECT_TRUE(dlg->findChild<QLineEdit*>(QStringLiteral("password"))->text().isEmpty()) << cases[i].name;
        ++i;
        // A refusal keeps the dialog open, so the new timer finds the same dialog again and runs
        // the next case on it.
        WhenLoginShown(step);
    };
    WhenLoginShown(step);
    EXPECT_FALSE(Begin());
    ASSERT_EQ(notices.size(), cases.size());
    for (std::size_t c = 0; c < cases.size(); ++c) {
        EXPECT_TRUE(notices[c].toStdString().starts_with(cases[c].notice))
            << cases[c].name << ": " << notices[c].toStdString();
    }
    EXPECT_FALSE(session_->Actor());
    // Each attempt is in the audit, none with what was typed.
    EXPECT_EQ(Entries(archive::kOperationSignInFailed).size(), cases.size());
    // Read without a filter, so the password change made in SetUp, which also took the
    // supervisor's password, is covered as well.
    for (const auto& e : Must(OpenArchive()->AuditEntries())) {
        EXPECT_EQ(e.valuesSent.find("not-his-password"), std::string::npos);
        EXPECT_EQ(e.valuesSent.find(kSupervisorPassword), std::string::npos);
    }
}

TEST_F(ControlledWindow, TitleShowsTheAccountAndItsRole) {
    WhenLoginShown([](CLoginDlg* dlg) {
        auto* password = dlg->findChild<QLineEdit*>(QStringLiteral("password"));
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        SignIn(dlg, "zhang", kSupervisorPassword);
    });
    ASSERT_TRUE(Begin());
    ASSERT_TRUE(session_->Actor());
    EXPECT_EQ(session_->Actor()->User(), "zhang");
    EXPECT_TRUE(dlg_->windowTitle().endsWith(QStringLiteral(" — 张三（主管）"))) << dlg_->windowTitle().toStdString();
    // SetUp has already signed the administrator in on this archive, so the last entry is checked
    // rather than the number of entries.
    EXPECT_EQ(Entries(archive::kOperationSignIn).back().user, "zhang");
}

TEST_F(ControlledWindow, AnAccountThatMustChangeItsPasswordSetsOneTwiceFirst) {
    std::vector<std::string> notices;
    // One step does all the attempts, since the dialog stays open until a new password is
    // accepted. Each notice is read right after its press, before the next attempt can replace it.
    WhenLoginShown([&](CLoginDlg* dlg) {
        SignIn(dlg, "li", kInitialPassword);
        EXPECT_TRUE(dlg->AsksNewPassword());
        EXPECT_EQ(dlg->findChild<QLineEdit*>(QStringLiteral("newPassword"))->echoMode(), QLineEdit::Password);
        // Not the same twice, then too short: asked again each time.
        Type(dlg, "newPassword", "Ux5-vc8-kdw");
        // Differs from the first only in its last letter and has the same length, so the mismatch
        // is the only thing to refuse.
        Type(dlg, "repeatPassword", "Ux5-vc8-kdq");
        Press(dlg, "signIn");
        notices.push_back(Notice(dlg).toStdString());
        Shot(dlg, "login_new_password");
        // The same five characters twice, so this time the length is the only ground for refusal.
        Type(dlg, "newPassword", "short");
        Type(dlg, "repeatPassword", "short");
        Press(dlg, "signIn");
        notices.push_back(Notice(dlg).toStdString());
        EXPECT_TRUE(dlg->isVisible());
        Type(dlg, "newPassword", "Ux5-vc8-kdw");
        Type(dlg, "repeatPassword", "Ux5-vc8-kdw");
        Press(dlg, "signIn");
    });
    ASSERT_TRUE(Begin());
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], "两次输入的新密码不一致");
    EXPECT_NE(notices[1].find("8"), std::string::npos) << notices[1];
    EXPECT_EQ(session_->Actor()->User(), "li");
    EXPECT_TRUE(dlg_->windowTitle().endsWith(QStringLiteral("李四（操作员）")));
    // The new password is the account's now, the first one no more.
    auto store = OpenArchive();
    // Both outcomes are examined through the variant, because Must would abort on the refusal
    // expected for the initial password.
    EXPECT_TRUE(std::holds_alternative<accounts::Actor>(store->SignIn("li", "Ux5-vc8-kdw")));
    EXPECT_FALSE(std::holds_alternative<accounts::Actor>(store->SignIn("li", kInitialPassword)));
}

TEST_F(ControlledWindow, LogOffAsksForASignInAndQuitsWhenTheOperatorDoes) {
    WhenLoginShown([](CLoginDlg* dlg) { SignIn(dlg, "zhang", kSupervisorPassword); });
    ASSERT_TRUE(Begin());
    QString titleWhileOff;
    bool clickRan = false;
    // Armed before LogOff, which returns only once this dialog is done. What the window looked
    // like meanwhile is saved in locals and checked afterwards.
    WhenLoginShown([&](CLoginDlg* dlg) {
        titleWhileOff = dlg_->windowTitle();
        EXPECT_FALSE(session_->Actor());
        // The window under the dialog takes no input meanwhile.
        ClickReadClock();
        // Gives a click that got through time to reach the simulator before its requests are
        // looked at.
        QTest::qWait(50);
        clickRan = !Sim().Requests().empty();
        SignIn(dlg, "admin", kAdminPassword);
    });
    session_->LogOff();
    EXPECT_FALSE(titleWhileOff.contains(QStringLiteral("张三")));
    EXPECT_FALSE(clickRan);
    EXPECT_TRUE(dlg_->windowTitle().endsWith(QStringLiteral(" — 王管理（管理员）")));
    EXPECT_FALSE(quit_);

    WhenLoginShown([](CLoginDlg* dlg) { Press(dlg, "leave"); });
    session_->LogOff();
    EXPECT_TRUE(quit_);
}

// Fake times from the sign-in: a click at 1 minute runs; the one at 3 minutes comes a full idle
// time of 2 minutes after it and is held back; the last comes 3 minutes later still.
TEST_F(ControlledWindow, AfterTheIdleTimeTheNextClickWaitsForThePasswordAndNeverRuns) {
    WhenLoginShown([](CLoginDlg* dlg) { SignIn(dlg, "zhang", kSupervisorPassword); });
    ASSERT_TRUE(Begin());
    UseLink(LinkKind::Serial);
    session_->SetIdleTime(2min);

    // Within the idle time a click runs.
    now_ += 1min;
    ClickReadClock();
    ASSERT_TRUE(test::WaitUntil([&] { return !Sim().Requests().empty(); }, 5000));
    // Emptied so that any request seen from here on must come from the held click.
    Sim().ClearRequests();

    now_ += 2min;
    // Starts at a value the check below rejects, so the 0 expected there can come only from the
    // step having run.
    std::size_t framesBeforeSignIn = 99;
    QString loginShown;
    WhenLoginShown([&](CLoginDlg* dlg) {
        framesBeforeSignIn = Sim().Requests().size();
        loginShown = dlg->findChild<QLineEdit*>(QStringLiteral("loginName"))->text();
        EXPECT_TRUE(dlg->findChild<QLineEdit*>(QStringLiteral("loginName"))->isReadOnly());
        // One wrong password is below the limit of three, so the account stays usable and the
        // dialog stays open for the right one.
        SignIn(dlg, "zhang", "wrong-password-1");
        EXPECT_TRUE(dlg->isVisible());
        Shot(dlg, "login_again");
        SignIn(dlg, "zhang", kSupervisorPassword);
    });
    ClickReadClock();
    ASSERT_TRUE(test::WaitUntil([&] { return !session_->Held(); }, 10000));
    EXPECT_EQ(framesBeforeSignIn, 0u);
    EXPECT_EQ(loginShown, QStringLiteral("zhang"));
    // A click replayed late would otherwise slip past the check below, which could pass before the
    // request had arrived.
    QTest::qWait(100);
    EXPECT_TRUE(Sim().Requests().empty()) << "the click held back ran after the sign-in";

    // Signed in again: the next click runs.
    ClickReadClock();
    EXPECT_TRUE(test::WaitUntil([&] { return !Sim().Requests().empty(); }, 5000));

    // Logging off at the re-login asks for a new sign-in.
    now_ += 3min;
    WhenLoginShown([&](CLoginDlg* dlg) {
        Press(dlg, "leave");
        // Armed after leaving the re-login, so that the new timer finds the following sign-in
        // dialog and not the one just left.
        WhenLoginShown([](CLoginDlg* start) { SignIn(start, "admin", kAdminPassword); });
    });
    ClickReadClock();
    // Between the log-off and the new sign-in there is no actor, so its presence is tested before
    // its user is read.
    ASSERT_TRUE(test::WaitUntil([&] { return session_->Actor() && session_->Actor()->User() == "admin"; }, 10000));
    EXPECT_FALSE(session_->Held());
}

// Open mode: no dialog, nothing in the title.
class OpenWindow : public MainWindow {};

// No step is armed here: Begin has to return by itself, as a dialog would have nobody to answer
// it.
TEST_F(OpenWindow, NoSignInAndTheTitleAsBefore) {
    const QString before = dlg_->windowTitle();
    CSession session;
    ASSERT_TRUE(session.Begin(nullptr));
    EXPECT_FALSE(session.Controlled());
    dlg_->SetSession(&session);
    EXPECT_EQ(dlg_->windowTitle(), before);
    EXPECT_EQ(ShownLogin(), nullptr);
}

// Needs no main window, only a Qt application, which must exist before the first widget is made.
class ReasonDialog : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::EnsureQtApplication(); }
};

TEST_F(ReasonDialog, RequiredChosenOrTypedAndCancelGivesNone) {
    struct Case {
        const char* name;
        std::function<void(CReasonDlg&, QComboBox*)> act;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {"a common one", [](CReasonDlg&, QComboBox* box) { box->setCurrentIndex(3); }, "新记录仪投入使用"},
        {"typed", [](CReasonDlg&, QComboBox* box) { box->setEditText(QStringLiteral("  探头更换  ")); }, "探头更换"},
        {"blanks only", [](CReasonDlg&, QComboBox* box) { box->setEditText(QStringLiteral("   ")); }, std::nullopt},
        {"cancelled", [](CReasonDlg& dlg, QComboBox* box) {
             // A valid reason is chosen first, so the empty result can only come from cancelling.
             box->setCurrentIndex(0);
             dlg.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
         }, std::nullopt},
    };
    for (const Case& c : cases) {
        // Both starting values fail the checks below, so a dialog that was never shown or examined
        // can't pass unnoticed.
        std::optional<std::string> got = "not asked";
        bool okWhileEmpty = true;
        // Queued before Ask, which blocks, so it fires inside the dialog's loop. The locals
        // captured by reference are still alive, since Ask returns within the same pass.
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dlg = qobject_cast<CReasonDlg*>(w);
                if (dlg == nullptr || !dlg->isVisible()) {
                    continue;
                }
                auto* box = dlg->findChild<QComboBox*>(QStringLiteral("reasonText"));
                auto* ok = dlg->findChild<QPushButton*>(QStringLiteral("ok"));
                // Read before the case acts, while no reason has been entered yet.
                okWhileEmpty = ok->isEnabled();
                Shot(dlg, "reason_dialog");
                EXPECT_EQ(box->count(), CommonReasons().size());
                c.act(*dlg, box);
                if (dlg->isVisible()) {
                    ok->click();  // does nothing while there is no reason
                }
                // Reached with blanks only: OK did not close the dialog, so it is rejected here,
                // or Ask would not return.
                if (dlg->isVisible()) {
                    EXPECT_FALSE(ok->isEnabled()) << c.name;
                    dlg->reject();
                }
            }
        });
        got = CReasonDlg::Ask(QStringLiteral("设置时钟"), nullptr);
        EXPECT_FALSE(okWhileEmpty) << c.name;
        EXPECT_EQ(got, c.reason) << c.name;
    }
}

}  // namespace
}  // namespace ravex::app
