// ravexctl users: controlled mode switched on with its first administrator,
// the accounts an administrator keeps, one's own password, the mode and the
// site's sign-in policy. Every act but init, passwd and showing the policy
// signs in its administrator first (--user).
#include "ctl/ctl_users.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "accounts/rights.h"
#include "archive/archive.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_output.h"
#include "ctl/ctl_signin.h"

namespace ravex::ctl {

namespace {

// Seconds since the epoch as the archive writes UTC times.
std::string UtcText(std::int64_t seconds) {
    // Seconds count in UTC, not local time: 0 gives 1970-01-01T00:00:00Z and 86400 gives
    // 1970-01-02T00:00:00Z. RunList converts the result to local time for display.
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Prints the error to stderr and derives the exit code from its opening words. The search is
// anchored at position 0, so the phrase further inside a message does not count. The wording is
// therefore part of the contract: if the archive's text for a missing right began differently, the
// exit code would change from kExitRefused to kExitFailed.
int Fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    // A refusal for a missing right is one of the program's refusals.
    return text.rfind("缺少权限", 0) == 0 ? kExitRefused : kExitFailed;
}

// Output to a file or pipe is buffered, so a write error may show only at the flush. Testing it
// keeps a full disk from ending in kExitOk.
int Print(bool json, const Output& out) {
    std::fputs(out.Render(json).c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

// One line typed at the terminal, with echo (a login, a full name), into
// `line`; the error, if any.
std::optional<std::string> ReadLine(const std::string& prompt, std::string& line) {
    // Opening the terminal itself, not stdin, lets the question be asked while stdin and stdout
    // are redirected, and keeps the prompt out of the printed JSON.
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return "没有可以输入的终端（/dev/tty：" + std::string(std::strerror(errno)) + "）";
    }
    (void)!write(tty, prompt.data(), prompt.size());
    line.clear();
    char c = 0;
    for (;;) {
        // A signal may interrupt the read before a byte arrives; the loop then reads again and
        // keeps what was typed so far.
        const ssize_t n = read(tty, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of input closes the line just as Enter does, and the closing character is not
        // stored. The size is tested before the push, so a line holds at most 1025 bytes.
        if (n <= 0 || c == '\n' || c == '\r' || line.size() > 1024) {
            break;
        }
        line.push_back(c);
    }
    close(tty);
    return std::nullopt;
}

// Either returns a role or throws, so the optional is filled whenever this returns. RunUsers
// relies on that when it dereferences the role later without a test.
std::optional<accounts::Role> RoleOf(const Args& args) {
    const std::string key = args.Require("role");
    const auto role = accounts::RoleFromKey(key);
    if (!role) {
        throw UsageError{"--role wants operator, supervisor, administrator or service, not '" + key + "'"};
    }
    return role;
}

// The archive for the accounts: it must be there (none is made for a
// typo), but init may set up a site's archive from nothing.
std::unique_ptr<archive::Archive> OpenOrFail(const archive::ArchiveLocation& at, archive::OpenMode mode,
                                             std::string& error) {
    // Open gives either an error text or the archive. The text goes to `error` and the caller sees
    // null; otherwise ownership moves to the caller, and the archive lives until RunUsers returns.
    auto opened = archive::Archive::Open(at, mode);
    if (auto* text = std::get_if<std::string>(&opened)) {
        error = *text;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<archive::Archive>>(opened));
}

// An empty login leaves the field out altogether, which is how the mode change reports, as it
// concerns no single account.
int Done(bool json, const std::string& login, const std::string& message) {
    Output out;
    if (!login.empty()) {
        out.Text("login", login);
    }
    out.Text("message", message);
    return Print(json, out);
}

// Serves both showing the policy and confirming a change, so a script reads the same three fields
// in either case.
Output PolicyOutput(const archive::SitePolicy& p) {
    Output out;
    out.Number("attempts", p.lockout.attempts);
    out.Number("lock_seconds", p.lockout.lockSeconds);
    out.Number("idle_minutes", p.idleMinutes);
    return out;
}

// Gathers login, name and password in that order, since the password prompt contains the login,
// and calls the archive only once all three are there. With --login and --password-file given,
// nothing is asked at the terminal.
int RunInit(const Args& args, archive::Archive& store, bool json) {
    std::string login;
    std::string name;
    if (const auto given = args.Get("login")) {
        login = *given;
    } else {
        if (const auto error = ReadLine("管理员的用户名：", login)) {
            return Fail(*error);
        }
    }
    if (const auto given = args.Get("name")) {
        // The name is asked for only when the login was asked for too. With --login but no --name
        // it stays empty and goes to the archive that way.
        name = *given;
    } else if (!args.Has("login")) {
        if (const auto error = ReadLine("管理员的全名：", name)) {
            return Fail(*error);
        }
    }
    // For init, --password-file holds the new administrator's password. In the other actions that
    // option is the password of the account signing in, and --new-password-file carries the new
    // one.
    auto password = ReadNewPassword(args, "password-file", login + " 的密码：");
    if (auto* error = std::get_if<std::string>(&password)) {
        return Fail(*error);
    }
    const auto done = store.InitControlled(login, name, std::get<PlainSecret>(password).Text());
    if (auto* error = std::get_if<std::string>(&done)) {
        return Fail(*error);
    }
    for (char& ch : login) {
        ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;  // as it is stored
    }
    return Done(json, login, "档案已切换为受控模式");
}

int RunList(archive::Archive& store, const accounts::Actor& actor, bool json) {
    // The archive receives the actor with the request; whatever it refuses comes back as text and
    // ends in Fail.
    const auto listed = store.Accounts(actor);
    if (auto* error = std::get_if<std::string>(&listed)) {
        return Fail(*error);
    }
    std::vector<Fields> rows;
    for (const archive::Account& a : std::get<std::vector<archive::Account>>(listed)) {
        Fields row = {{"login", TextValue(a.login)},
                      {"full_name", TextValue(a.fullName)},
                      {"role", TextValue(accounts::RoleKey(a.role))},
                      {"state", TextValue(archive::AccountStateKey(a.state))},
                      {"auth", TextValue(archive::AuthKey(a.auth))},
                      {"must_change", BoolValue(a.mustChange, a.mustChange ? "yes" : "no")}};
        // Both branches add locked_until, so each row has the same columns whether or not the
        // account is locked. A time that cannot be converted shows as empty text.
        if (a.lockedUntil) {
            const std::string utc = LocalIsoFromUtc(UtcText(*a.lockedUntil)).value_or("");
            row.emplace_back("locked_until", TimeValue(utc, utc));
        } else {
            row.emplace_back("locked_until", MissingValue(""));
        }
        rows.push_back(std::move(row));
    }
    Output out;
    out.Rows("accounts", rows);
    return Print(json, out);
}

}  // namespace

// Runs in stages whose order matters. Actions, operands, role and name are checked first and throw
// UsageError before the archive is opened, so a mistyped init creates nothing. Next come init,
// passwd and showing the policy, which return without signing in. What remains signs in once and
// then acts as that actor.
int RunUsers(const Args& args, const archive::ArchiveLocation& at) {
    const bool json = args.Flag("json");
    const std::string& action = args.action;
    static const char* const kActions[] = {"init", "add",  "disable", "enable", "reset",
                                           "role", "list", "passwd",  "mode",   "policy"};
    bool known = false;
    for (const char* a : kActions) {
        known = known || action == a;
    }
    if (action.empty()) {
        throw UsageError{"users wants init, add, disable, enable, reset, role, list, passwd, mode or policy"};
    }
    if (!known) {
        throw UsageError{"unknown users action '" + action + "'"};
    }
    // mode is in this group because it takes one operand as well, though that is the word open and
    // not a login.
    const bool takesLogin = action == "add" || action == "disable" || action == "enable" ||
                            action == "reset" || action == "role" || action == "mode";
    // The limit is one operand or none: `users list bob` fails on 'bob', and `users add bob extra`
    // fails on 'extra', the last one being named.
    if (args.operands.size() > (takesLogin ? 1u : 0u)) {
        throw UsageError{"unexpected argument '" + args.operands.back() + "'"};
    }
    if (takesLogin && args.operands.empty()) {
        throw UsageError{action == "mode" ? std::string("users mode wants open")
                                          : "users " + action + " wants the LOGIN"};
    }
    if (action == "mode" && args.operands.front() != "open") {
        throw UsageError{"users mode wants open, not '" + args.operands.front() + "'"};
    }
    // Filled only for add and role, the two actions that dereference it further down.
    std::optional<accounts::Role> role;
    if (action == "add" || action == "role") {
        role = RoleOf(args);
    }
    if (action == "add") {
        (void)args.Require("name");
        if (args.Flag("pam") && args.Has("new-password-file")) {
            throw UsageError{"a --pam account has no password: --new-password-file is not taken"};
        }
    }
    archive::SitePolicy wanted;
    // Any one of the three options turns policy from showing into changing. The value is read only
    // in the policy branch.
    const bool setsPolicy = args.Has("attempts") || args.Has("lock-seconds") || args.Has("idle-minutes");

    std::string error;
    // Only init may create an archive; for the other actions a wrong path is an error.
    const auto store =
        OpenOrFail(at, action == "init" ? archive::OpenMode::Create : archive::OpenMode::Existing, error);
    if (!store) {
        return Fail(error);
    }
    if (action == "init") {
        return RunInit(args, *store, json);
    }
    if (action == "passwd") {
        // One's own: the old password proves it, also for an account that
        // must set a new one and so cannot sign in first.
        const auto user = args.Get("user");
        if (!user) {
            throw UsageError{"users passwd wants --user LOGIN"};
        }
        // Here --password-file is the current password and --new-password-file the new one. They
        // are read in that order, so at the terminal the current one is asked for first, and both
        // are at hand before the archive is called.
        auto old = ReadPassword(args, "password-file", *user + " 的当前密码：");
        if (auto* e = std::get_if<std::string>(&old)) {
            return Fail(*e);
        }
        auto fresh = ReadNewPassword(args, "new-password-file", "新密码：");
        if (auto* e = std::get_if<std::string>(&fresh)) {
            return Fail(*e);
        }
        const auto changed = store->ChangePassword(*user, std::get<PlainSecret>(old).Text(),
                                                   std::get<PlainSecret>(fresh).Text());
        if (auto* e = std::get_if<std::string>(&changed)) {
            return Fail(*e);
        }
        return Done(json, *user, "密码已修改");
    }
    if (action == "policy") {
        const auto current = store->Policy();
        if (auto* e = std::get_if<std::string>(&current)) {
            return Fail(*e);
        }
        // The stored policy is the starting point, so options not given keep their values:
        // --attempts alone changes the attempts and writes the lock time and idle time back as
        // they were read.
        wanted = std::get<archive::SitePolicy>(current);
        if (!setsPolicy) {
            return Print(json, PolicyOutput(wanted));
        }
        if (const auto v = args.Get("attempts")) {
            wanted.lockout.attempts = ParseInt("attempts", *v);
        }
        if (const auto v = args.Get("lock-seconds")) {
            wanted.lockout.lockSeconds = ParseInt("lock-seconds", *v);
        }
        if (const auto v = args.Get("idle-minutes")) {
            wanted.idleMinutes = ParseInt("idle-minutes", *v);
        }
        // Checked before the sign-in, so an unacceptable value is reported without asking for a
        // password. It returns kExitRefused directly because Fail would choose the code by the
        // message's opening words.
        if (const auto bad = archive::CheckPolicy(wanted)) {
            std::fprintf(stderr, "%s\n", bad->c_str());
            return kExitRefused;
        }
    }

    // From here on each action needs an actor. In open mode this asks for nothing; in controlled
    // mode it may prompt for the password of --user, which comes before any prompt for a new
    // account password below.
    auto signedIn = SignedInActor(args, *store);
    if (auto* e = std::get_if<std::string>(&signedIn)) {
        return Fail(*e);
    }
    const accounts::Actor& actor = std::get<accounts::Actor>(signedIn);
    if (action == "list") {
        return RunList(*store, actor, json);
    }
    if (action == "policy") {
        const auto set = store->SetPolicy(actor, wanted);
        if (auto* e = std::get_if<std::string>(&set)) {
            return Fail(*e);
        }
        return Print(json, PolicyOutput(wanted));
    }
    if (action == "mode") {
        const auto set = store->SetOpenMode(actor);
        if (auto* e = std::get_if<std::string>(&set)) {
            return Fail(*e);
        }
        return Done(json, "", "档案已切换为开放模式");
    }
    // Only add, disable, enable, reset and role get this far, and the operand checks above left
    // each of them exactly one operand.
    const std::string login = args.operands.front();
    // Each branch below overwrites this, so a single error test after the chain serves them all.
    // The number itself is not used.
    archive::Result<std::int64_t> done = std::int64_t{0};
    std::string message;
    if (action == "add") {
        const bool pam = args.Flag("pam");
        // Declared outside the block so that the password outlives it and is still there for
        // AddAccount. It stays empty for a --pam account, for which no password is read.
        std::optional<PlainSecret> initial;
        if (!pam) {
            auto read = ReadNewPassword(args, "new-password-file", login + " 的初始密码：");
            if (auto* e = std::get_if<std::string>(&read)) {
                return Fail(*e);
            }
            // PlainSecret deletes its assignment operators, so the optional is filled by
            // constructing in place. The move constructor wipes the source.
            initial.emplace(std::move(std::get<PlainSecret>(read)));
        }
        done = store->AddAccount(actor, login, args.Require("name"), *role,
                                 pam ? archive::AuthKind::Pam : archive::AuthKind::Password,
                                 initial ? initial->Text() : std::string());
        message = pam ? "已添加账户（通过系统 PAM 验证）" : "已添加账户，首次登录须设置新密码";
    } else if (action == "disable") {
        done = store->DisableAccount(actor, login);
        message = "已停用账户";
    } else if (action == "enable") {
        done = store->EnableAccount(actor, login);
        message = "已启用账户";
    } else if (action == "reset") {
        auto read = ReadNewPassword(args, "new-password-file", login + " 的新密码：");
        if (auto* e = std::get_if<std::string>(&read)) {
            return Fail(*e);
        }
        done = store->ResetPassword(actor, login, std::get<PlainSecret>(read).Text());
        message = "已重置密码，下次登录须设置新密码";
    } else {
        // Only role is left for this branch, as the action was checked against the list at the
        // start. An action added to that list needs its own branch above, or it would land here
        // with an empty role.
        done = store->SetRole(actor, login, *role);
        message = std::string("角色已改为") + accounts::RoleName(*role);
    }
    if (auto* e = std::get_if<std::string>(&done)) {
        return Fail(*e);
    }
    return Done(json, login, message);
}

}  // namespace ravex::ctl
