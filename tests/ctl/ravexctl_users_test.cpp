// Controlled mode through ravexctl on a real SQLite file and a real
// PostgreSQL server: users init, signing in (good, wrong, unknown, disabled,
// locked, must change), an administrator's acts and their refusals, the
// audit of each, no password in any file or output, and verify finding an
// account changed behind the program's back.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <QtCore/QTemporaryDir>

#include "archive/pg_server.h"
#include "ctl/ctl_child.h"

namespace ravex::test {
namespace {

namespace fs = std::filesystem;
using archive::test::PgServer;
using archive::test::RunProgram;

enum class Backend { Sqlite, Postgres };

constexpr char kAdminPassword[] = "Adm1n-Pw-7731";
constexpr char kOperatorInitial[] = "Op-Initial-5521";
constexpr char kOperatorOwn[] = "Op-Own-Chosen-9902";
constexpr char kWrongPassword[] = "Wr0ng-Guess-4410";
constexpr char kResetPassword[] = "Reset-By-Admin-6618";

constexpr char kRefused[] = "用户名或密码错误\n";
// How archive verify --json ends where it found nothing.
constexpr char kIntact[] = R"("message":"档案完整"})";

Args Cat(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CtlUsers : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        dir = dir_.path().toStdString();
        if (GetParam() == Backend::Sqlite) {
            path_ = dir + "/archive.sqlite";
            at_ = path_;
            return;
        }
        PgServer& pg = PgServer::Instance();
        if (pg.Missing()) {
            GTEST_SKIP() << pg.Problem();
        }
        ASSERT_TRUE(pg.Running()) << pg.Problem();
        static int counter = 0;
        database_ = "ctl_users_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        ASSERT_EQ(pg.CreateDatabase(database_), "");
        at_ = "postgresql://" + pg.superuser() + "@127.0.0.1:" + std::to_string(pg.port()) + "/" + database_;
    }

    // A secret in a file of `mode`, as --password-file takes it.
    std::string SecretFile(const std::string& text, mode_t mode = 0600) {
        const std::string path = dir + "/secret" + std::to_string(files_++);
        std::ofstream(path) << text << "\n";
        chmod(path.c_str(), mode);
        return path;
    }

    Outcome Ctl(const Args& args, const Args& prefix = {}) {
        Outcome run = CtlChild(Cat(args, {"--archive", at_}), prefix).Wait();
        outputs_ += run.out + run.err;
        return run;
    }
    // `args` signed in as `user` with `password`.
    Outcome As(const std::string& user, const std::string& password, const Args& args) {
        return Ctl(Cat(args, {"--user", user, "--password-file", SecretFile(password)}));
    }

    // SQL run by the database's own tool, not by the program.
    std::string Tool(const std::string& sql) {
        std::string out, err;
        const int rc = GetParam() == Backend::Sqlite ? RunProgram({"sqlite3", "-bail", path_, sql}, &out, &err)
                                                     : PgServer::Instance().Psql(database_, sql, &out, &err);
        EXPECT_EQ(rc, 0) << sql << ": " << err;
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }

    // The archive with its first administrator "admin" and an operator "li"
    // who has set a password of its own.
    void SetUpAccounts() {
        const Outcome init = Ctl({"users", "init", "--login", "Admin", "--name", "王 管理",
                                  "--password-file", SecretFile(kAdminPassword)});
        ASSERT_EQ(init.status, 0) << init.err;
        EXPECT_EQ(init.out, "login: admin\nmessage: 档案已切换为受控模式\n");
        const Outcome add = As("admin", kAdminPassword,
                               {"users", "add", "li", "--name", "李四", "--role", "operator",
                                "--new-password-file", SecretFile(kOperatorInitial)});
        ASSERT_EQ(add.status, 0) << add.err;
        const Outcome changed = Ctl({"users", "passwd", "--user", "li", "--password-file",
                                     SecretFile(kOperatorInitial), "--new-password-file", SecretFile(kOperatorOwn)});
        ASSERT_EQ(changed.status, 0) << changed.err;
    }

    std::string Verify() {
        const Outcome v = Ctl({"archive", "verify", "--json"});
        return v.out;
    }

    QTemporaryDir dir_;
    std::string dir;
    std::string path_;
    std::string database_;
    std::string at_;
    std::string outputs_;  // every stdout and stderr of the test
    int files_ = 0;
};

// Each way a sign-in ends, told as the operator sees it: an unknown login
// and a wrong password alike, a disabled account only to whoever knows its
// password, a new password due before anything else.
TEST_P(CtlUsers, SignInIsRefusedAlikeForAWrongPasswordAndAnUnknownLogin) {
    SetUpAccounts();
    // A must-change account cannot act until it has set its password.
    ASSERT_EQ(As("admin", kAdminPassword, {"users", "add", "zhang", "--name", "张三", "--role", "supervisor",
                                           "--new-password-file", SecretFile(kOperatorInitial)})
                  .status,
              0);
    ASSERT_EQ(As("admin", kAdminPassword, {"users", "add", "wang", "--name", "王五", "--role", "operator",
                                           "--new-password-file", SecretFile(kOperatorInitial)})
                  .status,
              0);
    ASSERT_EQ(Ctl({"users", "passwd", "--user", "wang", "--password-file", SecretFile(kOperatorInitial),
                   "--new-password-file", SecretFile(kOperatorOwn)})
                  .status,
              0);
    ASSERT_EQ(As("admin", kAdminPassword, {"users", "disable", "wang"}).status, 0);

    struct Case {
        const char* what;
        std::string user;
        std::string password;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"good", "admin", kAdminPassword, 0, ""},
        {"login folded", "ADMIN", kAdminPassword, 0, ""},
        {"wrong password", "admin", kWrongPassword, 1, kRefused},
        {"unknown login", "nobody", kWrongPassword, 1, kRefused},
        {"a password in the login field", "Typed Pass#7781", kWrongPassword, 1, kRefused},
        {"disabled, wrong password", "wang", kWrongPassword, 1, kRefused},
        {"disabled", "wang", kOperatorOwn, 1, "账户已停用，请联系管理员\n"},
        {"must change", "zhang", kOperatorInitial, 1, "必须先设置新密码：ravexctl users passwd --user zhang\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = As(c.user, c.password, {"users", "list"});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, c.err);
    }
    // Each attempt is an entry, none of them with what was typed.
    EXPECT_EQ(Tool("SELECT COUNT(*) FROM audit WHERE operation = '登录失败' AND pc_user = 'nobody' AND result = "
                   "'没有此账户'"),
              "1");
    // A login that breaks the rule is kept only as a marker: it may be a password.
    EXPECT_EQ(Tool("SELECT values_sent FROM audit WHERE operation = '登录失败' AND pc_user = '（无效的登录名）'"),
              R"({"login":"（无效的登录名）"})");
    EXPECT_EQ(Tool("SELECT COUNT(*) FROM audit WHERE pc_user LIKE '%7781%' OR values_sent LIKE '%7781%'"), "0");
    EXPECT_EQ(Tool("SELECT result FROM audit WHERE operation = '登录失败' AND pc_user = 'wang' ORDER BY id"),
              "密码错误（账户已停用）\n账户已停用");
    const std::string list = As("admin", kAdminPassword, {"users", "list", "--json"}).out;
    EXPECT_NE(list.find(R"({"login":"wang","full_name":"王五","role":"operator","state":"disabled","auth":"password","must_change":false,"locked_until":null})"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find(R"("login":"zhang","full_name":"张三","role":"supervisor","state":"active","auth":"password","must_change":true)"),
              std::string::npos)
        << list;
}

// Five wrong passwords lock the account for the site's time; meanwhile no
// password is tried (the lock is no way to go on guessing): wrong or right,
// each is refused with the lock's end, and the right one is taken again once
// the lock has ended. An administrator's enable ends a
// lock at once.
TEST_P(CtlUsers, FiveWrongPasswordsLockForThePolicysTime) {
    SetUpAccounts();
    const Outcome policy = As("admin", kAdminPassword, {"users", "policy", "--lock-seconds", "10", "--json"});
    ASSERT_EQ(policy.status, 0) << policy.err;
    EXPECT_EQ(policy.out, R"({"format":2,"attempts":5,"lock_seconds":10,"idle_minutes":15})" "\n");
    // The policy is the site's: changing it is an administrator's, not an operator's.
    EXPECT_EQ(As("li", kOperatorOwn, {"users", "policy", "--lock-seconds", "1"}).status, 3);

    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(As("li", kWrongPassword, {"users", "list"}).err, kRefused) << i;
    }
    const std::string until = Tool("SELECT locked_until FROM accounts WHERE login = 'li'");
    ASSERT_FALSE(until.empty());
    const Outcome wrong = As("li", kWrongPassword, {"users", "list"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err.rfind("账户已锁定，请在 ", 0), 0u) << wrong.err;
    const Outcome locked = As("li", kOperatorOwn, {"users", "list"});
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.err.rfind("账户已锁定，请在 ", 0), 0u) << locked.err;
    EXPECT_EQ(Tool("SELECT COUNT(*) FROM audit WHERE operation = '账户锁定' AND pc_user = 'li'"), "1");
    EXPECT_EQ(Tool("SELECT result FROM audit WHERE operation = '登录失败' AND pc_user = 'li' ORDER BY id DESC "
                   "LIMIT 2"),
              "账户已锁定\n账户已锁定");
    EXPECT_EQ(Tool("SELECT locked_until FROM accounts WHERE login = 'li'"), until);  // not lengthened

    // Wait until the stored lock has passed, whole seconds and all.
    while (std::int64_t(std::time(nullptr)) <= std::stoll(until)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const Outcome after = As("li", kOperatorOwn, {"users", "list"});
    EXPECT_EQ(after.err, "缺少权限“管理账户”（角色：操作员）\n");  // signed in: only the right is missing
    EXPECT_EQ(Tool("SELECT failures FROM accounts WHERE login = 'li'"), "0");

    // Locked again, then opened by an administrator before the lock ends.
    ASSERT_EQ(As("admin", kAdminPassword, {"users", "policy", "--lock-seconds", "3600"}).status, 0);
    for (int i = 0; i < 5; ++i) {
        As("li", kWrongPassword, {"users", "list"});
    }
    EXPECT_EQ(As("li", kOperatorOwn, {"users", "list"}).err.rfind("账户已锁定", 0), 0u);
    EXPECT_NE(As("admin", kAdminPassword, {"users", "list"}).out.find("login=li full_name=李四 role=operator state=locked"),
              std::string::npos);
    ASSERT_EQ(As("admin", kAdminPassword, {"users", "enable", "li"}).status, 0);
    EXPECT_EQ(As("li", kOperatorOwn, {"users", "list"}).err, "缺少权限“管理账户”（角色：操作员）\n");
}

// An operator is refused every administrator's act, told the right it
// lacks, and the refusal is an entry with its role; nothing changes.
TEST_P(CtlUsers, AnOperatorIsRefusedUsersAddWithTheRightNamedAndAudited) {
    SetUpAccounts();
    const Outcome add = As("li", kOperatorOwn, {"users", "add", "mallory", "--name", "M", "--role", "administrator",
                                                "--new-password-file", SecretFile(kResetPassword)});
    EXPECT_EQ(add.status, 3);
    EXPECT_EQ(add.err, "缺少权限“管理账户”（角色：操作员）\n");
    EXPECT_EQ(add.out, "");
    EXPECT_EQ(Tool("SELECT COUNT(*) FROM accounts WHERE login = 'mallory'"), "0");
    EXPECT_EQ(Tool("SELECT pc_user || '|' || actor_role || '|' || result FROM audit WHERE operation = '添加账户' "
                   "ORDER BY id DESC LIMIT 1"),
              "li|operator|拒绝：缺少权限“管理账户”（角色：操作员）");
    EXPECT_EQ(As("li", kOperatorOwn, {"users", "mode", "open"}).err, "缺少权限“管理运行模式和密钥”（角色：操作员）\n");
    const Outcome reset =
        As("li", kOperatorOwn, {"users", "reset", "admin", "--new-password-file", SecretFile(kResetPassword)});
    EXPECT_EQ(reset.status, 3) << reset.err;
    EXPECT_NE(Verify().find(kIntact), std::string::npos);
}

// The last active administrator can be neither disabled nor demoted; with a
// second one, the first can.
TEST_P(CtlUsers, TheLastAdministratorCannotBeDisabledOrDemoted) {
    SetUpAccounts();
    const Outcome disable = As("admin", kAdminPassword, {"users", "disable", "admin"});
    EXPECT_EQ(disable.status, 1);
    EXPECT_EQ(disable.err, "不能停用或降级最后一个有效的管理员\n");
    EXPECT_EQ(As("admin", kAdminPassword, {"users", "role", "admin", "--role", "supervisor"}).err,
              "不能停用或降级最后一个有效的管理员\n");
    ASSERT_EQ(As("admin", kAdminPassword, {"users", "role", "li", "--role", "administrator"}).status, 0);
    EXPECT_EQ(As("li", kOperatorOwn, {"users", "disable", "admin"}).status, 0);
    // A disabled administrator no longer acts.
    EXPECT_EQ(As("admin", kAdminPassword, {"users", "list"}).err, "账户已停用，请联系管理员\n");
    EXPECT_EQ(As("li", kOperatorOwn, {"users", "disable", "li"}).err, "不能停用或降级最后一个有效的管理员\n");
    EXPECT_NE(Verify().find(kIntact), std::string::npos);
}

// Switching controlled mode off is an administrator's audited act; the
// accounts are kept, and only an administrator of them switches it on again.
TEST_P(CtlUsers, ModeOpenIsAuditedAndOnlyAnAdministratorSwitchesBack) {
    SetUpAccounts();
    const Outcome open = As("admin", kAdminPassword, {"users", "mode", "open"});
    ASSERT_EQ(open.status, 0) << open.err;
    EXPECT_EQ(Tool("SELECT pc_user || '|' || actor_role || '|' || values_sent || '|' || result FROM audit WHERE "
                   "operation = '切换模式' ORDER BY id DESC LIMIT 1"),
              R"(admin|administrator|{"mode":"open"}|已切换为开放模式)");
    EXPECT_EQ(As("admin", kAdminPassword, {"users", "list"}).err, "档案处于开放模式，无需登录（不要给 --user）\n");
    EXPECT_EQ(Ctl({"users", "list"}).err.rfind("档案处于开放模式：账户只在受控模式下管理", 0), 0u);

    EXPECT_EQ(Ctl({"users", "init", "--login", "li", "--password-file", SecretFile(kOperatorOwn)}).err,
              "档案已有账户：只有管理员能重新启用受控模式\n");
    EXPECT_EQ(Ctl({"users", "init", "--login", "admin", "--password-file", SecretFile(kWrongPassword)}).err, kRefused);
    const Outcome again = Ctl({"users", "init", "--login", "admin", "--password-file", SecretFile(kAdminPassword)});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(As("admin", kAdminPassword, {"users", "list"}).status, 0);
    EXPECT_EQ(Ctl({"users", "init", "--login", "admin", "--password-file", SecretFile(kAdminPassword)}).err,
              "档案已处于受控模式\n");
}

// No password typed, right or wrong, is found anywhere: not in the archive's
// bytes (the SQLite file and its journal, or a pg_dump), not in the audit
// entries, not in any output.
TEST_P(CtlUsers, NoPasswordIsInAnyFileOrOutput) {
    SetUpAccounts();
    As("li", kWrongPassword, {"users", "list"});
    As("nobody", kWrongPassword, {"users", "list"});
    ASSERT_EQ(As("admin", kAdminPassword, {"users", "reset", "li", "--new-password-file", SecretFile(kResetPassword)})
                  .status,
              0);
    As("li", kResetPassword, {"users", "list"});
    const Outcome audit = Ctl({"archive", "audit", "--json"});
    ASSERT_EQ(audit.status, 0) << audit.err;
    ASSERT_NE(audit.out.find("重置密码"), std::string::npos);

    std::string stored;
    if (GetParam() == Backend::Sqlite) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind("archive.sqlite", 0) == 0) {
                stored += ReadFile(entry.path());
            }
        }
        ASSERT_GT(stored.size(), 4096u);
    } else {
        std::string err;
        ASSERT_EQ(PgServer::Instance().Dump(database_, &stored, &err), 0) << err;
        ASSERT_NE(stored.find("argon2id"), std::string::npos);  // the dump holds the accounts
    }
    for (const char* password : {kAdminPassword, kOperatorInitial, kOperatorOwn, kWrongPassword, kResetPassword}) {
        SCOPED_TRACE(password);
        EXPECT_EQ(stored.find(password), std::string::npos);
        EXPECT_EQ(outputs_.find(password), std::string::npos);
    }
}

// verify replays the accounts' entries: a row edited, a hash swapped, a
// role raised, an account inserted or removed by SQL is found.
TEST_P(CtlUsers, VerifyFindsAnAccountChangedBehindTheProgramsBack) {
    struct Case {
        const char* what;
        std::string sql;
        std::string found;
    };
    const std::vector<Case> cases = {
        {"full name edited", "UPDATE accounts SET full_name = '李 四' WHERE login = 'li'", "账户 li 的全名与审计记录"},
        {"hash swapped", "UPDATE accounts SET password_hash = (SELECT password_hash FROM accounts WHERE login = "
                         "'admin') WHERE login = 'li'",
         "账户 li 的密码哈希与审计记录"},
        {"role raised", "UPDATE accounts SET role = 'administrator' WHERE login = 'li'", "账户 li 的角色与审计记录"},
        {"lock lifted", "UPDATE accounts SET failures = 0 WHERE login = 'li'", "账户 li 的密码错误次数与审计记录"},
        {"account inserted",
         "INSERT INTO accounts (login, full_name, role, state, auth, password_hash, must_change, failures, "
         "created_at) SELECT 'eve', 'Eve', 'administrator', 'active', 'password', password_hash, 0, 0, created_at "
         "FROM accounts WHERE login = 'admin'",
         "账户 eve 没有添加它的审计记录"},
        {"account deleted", "DELETE FROM accounts WHERE login = 'li'", "账户 li 在档案中已不存在"},
    };
    SetUpAccounts();
    As("li", kWrongPassword, {"users", "list"});  // one failure on the row
    ASSERT_NE(Verify().find(kIntact), std::string::npos);
    const std::string before = Tool("SELECT login || full_name || role || password_hash || failures FROM accounts "
                                    "ORDER BY id");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tool("CREATE TABLE accounts_kept AS SELECT * FROM accounts");
        Tool(c.sql);
        const std::string found = Verify();
        EXPECT_NE(found.find(R"("table":"accounts")"), std::string::npos) << found;
        EXPECT_NE(found.find(c.found), std::string::npos) << found;
        Tool("DELETE FROM accounts");
        Tool("INSERT INTO accounts SELECT * FROM accounts_kept");
        Tool("DROP TABLE accounts_kept");
        ASSERT_EQ(Tool("SELECT login || full_name || role || password_hash || failures FROM accounts ORDER BY id"),
                  before);
        ASSERT_NE(Verify().find(kIntact), std::string::npos);
    }
}

// A row changed by SQL is not acted on: neither the sign-in of its account
// nor an administrator's act by it or on it writes an entry that would make
// the change look right, and verify still finds it.
TEST_P(CtlUsers, ARowChangedBehindTheProgramsBackIsNotActedOn) {
    struct Case {
        const char* what;
        std::string sql;
        std::string user;
        std::string password;
        Args args;
    };
    const std::vector<Case> cases = {
        {"role raised, then its sign-in", "UPDATE accounts SET role = 'administrator' WHERE login = 'li'", "li",
         kOperatorOwn, {"users", "list"}},
        {"failures reset, then its sign-in", "UPDATE accounts SET failures = 0 WHERE login = 'li'", "li",
         kOperatorOwn, {"users", "list"}},
        {"hash swapped, then its sign-in",
         "UPDATE accounts SET password_hash = (SELECT password_hash FROM accounts WHERE login = 'admin') WHERE "
         "login = 'li'",
         "li", kAdminPassword, {"users", "list"}},
        {"acting administrator edited", "UPDATE accounts SET full_name = '王' WHERE login = 'admin'", "admin",
         kAdminPassword, {"users", "disable", "li"}},
        {"target edited", "UPDATE accounts SET full_name = '李 四' WHERE login = 'li'", "admin", kAdminPassword,
         {"users", "enable", "li"}},
    };
    SetUpAccounts();
    As("li", kWrongPassword, {"users", "list"});  // one failure on the row
    ASSERT_NE(Verify().find(kIntact), std::string::npos);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tool("CREATE TABLE accounts_kept AS SELECT * FROM accounts");
        Tool(c.sql);
        const std::string changed = Tool("SELECT login || full_name || role || password_hash || failures || "
                                         "state FROM accounts ORDER BY id");
        const Outcome run = As(c.user, c.password, c.args);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.err, "账户记录与审计记录不符，请运行 archive verify\n");
        EXPECT_EQ(Tool("SELECT login || full_name || role || password_hash || failures || state FROM accounts "
                       "ORDER BY id"),
                  changed);
        EXPECT_EQ(Tool("SELECT result FROM audit ORDER BY id DESC LIMIT 1"),
                  "拒绝：账户记录与审计记录不符，请运行 archive verify");
        const std::string found = Verify();
        EXPECT_EQ(found.find(kIntact), std::string::npos) << found;
        Tool("DELETE FROM accounts");
        Tool("INSERT INTO accounts SELECT * FROM accounts_kept");
        Tool("DROP TABLE accounts_kept");
        ASSERT_NE(Verify().find(kIntact), std::string::npos);
    }
}

// --password-file takes only a file its owner alone may read, and never
// through a symbolic link.
TEST_P(CtlUsers, APasswordFileOtherUsersCanReadOrASymlinkIsRefused) {
    SetUpAccounts();
    const std::string open = SecretFile(kAdminPassword, 0644);
    const Outcome wide = Ctl({"users", "list", "--user", "admin", "--password-file", open});
    EXPECT_EQ(wide.status, 1);
    EXPECT_EQ(wide.err, "密码文件的权限必须是 0600：" + open + "（现为 0644）\n");
    const std::string link = dir + "/link";
    ASSERT_EQ(symlink(SecretFile(kAdminPassword).c_str(), link.c_str()), 0);
    const Outcome linked = Ctl({"users", "list", "--user", "admin", "--password-file", link});
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.err, "密码文件不能是符号链接：" + link + "\n");
    // Neither counted as a sign-in attempt.
    EXPECT_EQ(Tool("SELECT failures FROM accounts WHERE login = 'admin'"), "0");
}

// A PAM account signs in through a real PAM stack: pam_wrapper points the
// "ravextool" service at a directory of the test, whose pam_matrix module
// keeps the test's own user and password.
TEST_P(CtlUsers, APamAccountSignsInThroughThePamStack) {
    const char* wrapper = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
    const char* matrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
    if (access(wrapper, R_OK) != 0 || access(matrix, R_OK) != 0) {
        GTEST_SKIP() << "pam_wrapper (Debian's libpam-wrapper) is not installed";
    }
    SetUpAccounts();
    ASSERT_EQ(As("admin", kAdminPassword, {"users", "add", "site.user", "--name", "站点 用户", "--role",
                                           "administrator", "--pam"})
                  .status,
              0);
    const std::string services = dir + "/pam.d";
    fs::create_directory(services);
    const std::string passdb = dir + "/passdb";
    std::ofstream(passdb) << "site.user:Pam-Secret-3317:ravextool\n";
    std::ofstream(services + "/other") << "auth required pam_deny.so\naccount required pam_deny.so\n";
    std::ofstream(services + "/ravextool") << "auth required " << matrix << " passdb=" << passdb << "\n"
                                           << "account required " << matrix << " passdb=" << passdb << "\n";
    const char* asan = std::getenv("ASAN_OPTIONS");
    const Args prefix = {"env", std::string("LD_PRELOAD=") + wrapper, "PAM_WRAPPER=1",
                         "PAM_WRAPPER_SERVICE_DIR=" + services,
                         // Its libpam is opened without RTLD_DEEPBIND, which the sanitizers refuse.
                         "UID_WRAPPER_DISABLE_DEEPBIND=1",
                         // The wrapper is preloaded before the sanitizer's runtime.
                         std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                             "verify_asan_link_order=0"};
    const Outcome good = Ctl({"users", "list", "--user", "site.user", "--password-file",
                              SecretFile("Pam-Secret-3317")},
                             prefix);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("login=site.user full_name=站点 用户 role=administrator state=active auth=pam"),
              std::string::npos)
        << good.out;
    const Outcome wrong =
        Ctl({"users", "list", "--user", "site.user", "--password-file", SecretFile(kWrongPassword)}, prefix);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, kRefused);
    // A PAM account's password is the system's.
    EXPECT_EQ(As("admin", kAdminPassword, {"users", "reset", "site.user", "--new-password-file",
                                           SecretFile(kResetPassword)})
                  .err,
              "PAM 账户的密码由系统管理，请在系统中修改\n");
    EXPECT_EQ(Tool("SELECT COALESCE(password_hash, 'none') FROM accounts WHERE login = 'site.user'"), "none");
    EXPECT_NE(Verify().find(kIntact), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, CtlUsers, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace ravex::test
