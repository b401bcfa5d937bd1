// The history archive: each download with its records, merged per logger,
// and the audit trail of every logger write, export and download. Downloads
// and audit entries are each chained by SHA-256 so that Verify() finds a
// value changed behind the program's back. Nothing here updates or deletes a
// record, a download or an audit entry; a logger's name is the one thing
// that changes, and each naming is an audit entry itself.
//
// One Archive per thread: each has a database connection of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "accounts/actor.h"
#include "accounts/lockout.h"
#include "accounts/rights.h"
#include "archive/location.h"
#include "archive/stored_record.h"
#include "device/downloader.h"
#include "protocol/domain.h"

namespace ravex::archive {

inline constexpr int kSchemaVersion = 4;
// The operation of the audit entry that names a logger.
inline constexpr const char kOperationName[] = "命名";
// The operation of a download's audit entry, stored with the download.
inline constexpr const char kOperationDownload[] = "下载历史数据";
// The operation of a report's audit entry; collect also finds the previous
// report of a logger by it.
inline constexpr const char kOperationReport[] = "生成报告";
// The operation of the entry for history saved to a txt/csv/doc file.
inline constexpr const char kOperationSaveData[] = "数据保存";
// The operation of the entry an upgrade of an archive that held downloads
// appends: it names the last download stored before downloads named their
// entry, so that Verify() does not ask an entry of those.
inline constexpr const char kOperationUpgrade[] = "档案升级";

// The operation of the entry that switches the archive's mode; its values
// {"mode":"controlled"} or {"mode":"open"}. The newest such entry is the mode.
inline constexpr const char kOperationMode[] = "切换模式";

// The operation of an electronic signature's entry (a report's or a
// download's), chained as every entry; its values in SignatureValues' form.
inline constexpr const char kOperationSignature[] = "电子签名";
// What signing in open mode is told: there is no account to sign as.
inline constexpr const char kMsgNoSignatureInOpenMode[] = "开放模式下不能电子签名";

// Open: no login, the PC's user recorded, every right. Controlled: every act
// is an account's, checked against its role's rights.
enum class AccessMode { Open, Controlled };

// The entries of the accounts. Each that changes an account's row holds the
// row as it leaves it under "account" (login, full name, role, state, auth,
// the SHA-256 of the stored hash text, must-change, failures, lock), so that
// Verify() finds a row changed behind the program's back.
inline constexpr const char kOperationAccountAdd[] = "添加账户";
inline constexpr const char kOperationAccountDisable[] = "停用账户";
inline constexpr const char kOperationAccountEnable[] = "启用账户";
inline constexpr const char kOperationPasswordReset[] = "重置密码";
inline constexpr const char kOperationRoleChange[] = "更改角色";
inline constexpr const char kOperationPasswordChange[] = "修改密码";
inline constexpr const char kOperationSignIn[] = "登录";
inline constexpr const char kOperationSignInFailed[] = "登录失败";
inline constexpr const char kOperationAccountLock[] = "账户锁定";
// The site's sign-in policy changed: {"policy":{…}}. The mode entry that
// switches controlled mode on carries the first policy.
inline constexpr const char kOperationPolicy[] = "登录策略";

// What every wrong sign-in is told, whether the login exists or not.
inline constexpr const char kMsgSignInRefused[] = "用户名或密码错误";
// How the refusal of a right password begins whose account must set a new one
// first, so a front end can ask for it.
inline constexpr const char kMsgMustChangePassword[] = "必须先设置新密码";

// How an account proves who it is.
enum class AuthKind { Password, Pam };
const char* AuthKey(AuthKind auth);  // "password", "pam"

enum class AccountState { Active, Disabled, Locked };
const char* AccountStateKey(AccountState state);  // "active", "disabled", "locked"

// An account as the list shows it; never its hash.
struct Account {
    std::string login;
    std::string fullName;
    accounts::Role role = accounts::Role::Operator;
    AccountState state = AccountState::Active;
    AuthKind auth = AuthKind::Password;
    bool mustChange = false;
    std::optional<std::int64_t> lockedUntil;  // seconds since the epoch, while locked
};

// The site's sign-in rules, kept in the archive for every PC: wrong
// passwords that lock and for how long, and the idle time after which the
// window asks for the password again.
struct SitePolicy {
    accounts::LockoutPolicy lockout;
    int idleMinutes = 15;
};
// Why `policy` cannot be the site's; nothing where it can.
std::optional<std::string> CheckPolicy(const SitePolicy& policy);

// What is refused in controlled mode to whoever has not signed in.
inline constexpr const char kMsgSignInRequired[] = "档案处于受控模式：请先用账户登录";

// Where the archive cannot be read to learn its mode: refuse to act, or act
// as the PC's user in open mode (the window, which today writes and then
// tells that the audit entry could not be kept).
enum class WhenUnreadable { Refuse, ActOpen };

// What the front end knows about a download beside its records.
struct DownloadMeta {
    std::string whenUtc;  // ISO-8601, "2024-05-01T08:30:00Z"; empty: now
    std::string user;     // who downloaded it: the actor's User()
    // Controlled mode: the role (accounts' role key) it was downloaded in.
    std::optional<std::string> role;
    std::string link;     // as shown: "COM 3", "192.168.1.20:5000"
    int address = 0;
    protocol::LoggerKind kind = protocol::LoggerKind::TemperatureHumidity;
    std::optional<std::string> hardwareVersion;  // when read in this run
    std::optional<std::string> softwareVersion;
    // The name the operator gave the logger for this download (a fleet
    // file's); nothing: the logger is found by where it was downloaded.
    std::optional<std::string> loggerName;
};

struct StoreResult {
    std::int64_t downloadId = 0;
    std::int64_t loggerId = 0;
    int records = 0;     // in the download
    int newRecords = 0;  // not in the archive before
    // The name given is a logger of another kind: the download went to the
    // logger found by where it came from instead.
    bool nameSetAside = false;
};

// What the operator is told when a download's name was set aside: the name
// belongs to a logger of another kind, and the download went to the logger
// at its address and link, which would otherwise seem to have lost it.
std::string NameSetAsideText(const std::string& name, int address, const std::string& link);

struct Logger {
    std::int64_t id = 0;
    std::optional<std::string> name;
    int address = 0;
    protocol::LoggerKind kind = protocol::LoggerKind::TemperatureHumidity;
    std::string link;
    std::optional<std::string> lastDownloadUtc;
    std::int64_t recordCount = 0;
};

// What a list of the loggers changes with: the newest download (which
// brings its logger, its records and its time) and the loggers' names. Equal
// marks: nothing listed has changed. Cheap on an archive of any size.
struct ChangeMark {
    std::int64_t lastDownloadId = 0;
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> names;  // by logger id
    bool operator==(const ChangeMark&) const = default;
};

struct Download {
    std::int64_t id = 0;
    std::int64_t loggerId = 0;
    std::string whenUtc;
    std::string user;
    std::string link;
    int address = 0;
    protocol::LoggerKind kind = protocol::LoggerKind::TemperatureHumidity;
    std::optional<std::string> hardwareVersion;
    std::optional<std::string> softwareVersion;
    int recordCount = 0;
    int newRecordCount = 0;
    std::string bulkSha256;
    std::string prevHash;
    std::string hash;
};

struct AuditEntry {
    std::int64_t id = 0;  // set when read back
    std::string whenUtc;  // empty: now
    std::string user;
    std::string link;
    int address = 0;
    std::string operation;
    std::string valuesSent;  // text or JSON
    std::string result;      // the text the operator saw
    std::string prevHash;
    std::string hash;
    // Controlled mode: the role the user acted in (the accounts' role key),
    // the reason given and what the logger held before the write ("未知"
    // where it could not be read); nothing in open mode.
    std::optional<std::string> role = std::nullopt;
    std::optional<std::string> reason = std::nullopt;
    std::optional<std::string> valuesBefore = std::nullopt;
};

// What is signed: a report by its content hash (report::ReportContentSha256)
// and the file it was written to, or a download by its id and hash.
struct SignatureRequest {
    std::string meaning;  // "记录", "审核", "批准"
    std::string contentSha256;  // a report's; empty for a download
    std::string file;           // the report's file name, as given
    std::optional<std::int64_t> downloadId;
    // Where given, must be the download's chained hash; the signature keeps
    // the archive's.
    std::string downloadHash;
};

// One electronic signature as its entry keeps it.
struct StoredSignature {
    std::int64_t entryId = 0;
    std::string login;
    std::string fullName;
    std::string role;     // the accounts' role key
    std::string meaning;
    std::string whenUtc;  // the entry's time
    std::string when;     // local time with zone, "YYYY-MM-DD HH:MM:SS +08:00"
    std::string contentSha256;
    std::string file;
    std::optional<std::int64_t> downloadId;
    std::string downloadHash;
};

// The meanings a signature may have, and the right each needs: 记录 the
// right to report, 审核 and 批准 the right to sign as reviewer. Nothing for
// another word.
std::optional<accounts::Right> SignatureRight(const std::string& meaning);

// Which audit entries to read; a part left empty passes every entry.
struct AuditFilter {
    // UTC, as the entries keep it ("2024-05-01T08:30:00Z"); both ends
    // inclusive, compared as the text is stored.
    std::string fromUtc;
    std::string toUtc;
    std::optional<std::string> user;
    // The entries made where the logger was downloaded (its links and
    // addresses): its downloads, writes, reports and naming.
    std::optional<std::int64_t> loggerId;
    // Any of these operation names (today's and the older names of one
    // operation, say); empty: all.
    std::vector<std::string> operations;
};

// `meta` as `actor` downloads it. Controlled mode: the account's login and
// role, whatever was set. Open mode, where nobody signed in: the user the
// front end names (every front end names the PC's user), the actor's where
// none; no role.
DownloadMeta ActedMeta(const accounts::Actor& actor, DownloadMeta meta);

// The entry of a download refused: where it came from and how much it held.
AuditEntry DownloadRefusalEntry(const DownloadMeta& meta, const device::DownloadedHistory& history);

// `entry` as `actor` makes it: the actor's user and, in controlled mode, role.
AuditEntry ActedEntry(const accounts::Actor& actor, AuditEntry entry);

// One label's (or a standard logger's) merged records in stamp order;
// records of one stamp in the order they were delivered.
struct LabelSeries {
    int labelId = 0;
    std::vector<StoredRecord> records;
};

// A label of a streamed series and how many records it has in the period.
struct SeriesLabel {
    int labelId = 0;
    std::int64_t records = 0;
    bool operator==(const SeriesLabel&) const = default;
};

// Where StreamSeries hands a series over. Either may return false to stop
// the reading there (that is no error).
struct SeriesReader {
    // Every label of the period in the order Series() gives, with its
    // count, once, before the first record. May be empty.
    std::function<bool(const std::vector<SeriesLabel>&)> labels;
    // Each record, label by label in that order, each label's in stamp order.
    std::function<bool(const StoredRecord&)> record;
};

// The kinds of damage Verify() tells apart. Inside the database an edit is
// found where a row contradicts its chain or the rows it belongs with; the
// end of a chain cut off, or a chain hashed again throughout, hold together
// by themselves and show only against a head kept outside the database.
enum class Damage {
    None,
    Edited,      // a value, row or link changed, added or removed
    Truncated,   // the newest downloads or entries removed
    Recomputed,  // a chain hashed again by someone who could write it
    Forged,      // appended, or a checkpoint made, without the site key
};

// The name of a kind of damage as the operator reads it: "改动", "截断",
// "重算", "伪造"; empty for none.
std::string DamageName(Damage damage);

// A signed checkpoint of both chains: their lengths and newest hashes, when,
// and the site certificate whose key signed it. Written with every append to
// either chain where the site key is loaded, into the archive and into a
// file outside it, so that the chains cut back or hashed again show.
struct Checkpoint {
    std::int64_t id = 0;  // in the archive; 0 for a line of the file
    std::string madeUtc;  // "2024-05-01T08:30:00Z"
    std::int64_t downloads = 0;
    std::string downloadsHead;
    std::int64_t auditEntries = 0;
    std::string auditHead;
    std::string fingerprint;  // SHA-256 of the certificate's DER, hex
    std::string signature;    // base64 of the signature over CheckpointText()
    bool operator==(const Checkpoint& o) const {
        return madeUtc == o.madeUtc && downloads == o.downloads && downloadsHead == o.downloadsHead &&
               auditEntries == o.auditEntries && auditHead == o.auditHead &&
               fingerprint == o.fingerprint && signature == o.signature;
    }
};

// The bytes a checkpoint's signature is made over: one "name value" line per
// field, in a fixed order, each ending in "\n".
std::string CheckpointText(const Checkpoint& c);
// A line of the checkpoint file (without its "\n"), and back; nothing for a
// line that is not one.
std::string CheckpointLine(const Checkpoint& c);
std::optional<Checkpoint> ParseCheckpointLine(const std::string& line);
// "档案校验点 下载 12 次 3f2a9c1d0b7e，审计记录 40 条 9b01e2c4aa10，2024-05-01T08:30:00Z":
// what an auditor writes down; a report prints the figures after the name.
std::string CheckpointSummary(const Checkpoint& c);
std::string CheckpointFigures(const Checkpoint& c);

// The file beside a SQLite archive ("<archive>.checkpoints"); for
// PostgreSQL one per database in $RAVEXTOOL_CHECKPOINT_DIR, else
// $XDG_DATA_HOME/ravextool/checkpoints, else ~/.local/share/ravextool/checkpoints.
std::string CheckpointFilePath(const ArchiveLocation& location);

struct VerifyResult {
    bool ok = true;
    // "downloads", "audit", "records", "loggers", "download_runs"; for a
    // checkpoint "checkpoints" (its id) or "checkpoint_file" (its line)
    std::string table;
    std::int64_t id = 0;
    std::string what;  // what differs
    Damage damage = Damage::None;
    // The heads checked, read in the same snapshot: the number of downloads
    // and of audit entries and the hash of the newest of each (the chain's
    // start, all zeros, where there is none). Noted down, they tell later
    // whether the chains were cut back or hashed again since.
    std::int64_t downloads = 0;
    std::string downloadsHead;
    std::int64_t auditEntries = 0;
    std::string auditHead;
    // The newest checkpoint of the archive the chains were checked against;
    // nothing: the archive has none (not anchored).
    std::optional<Checkpoint> anchor;
    // Checkpoints were there but their signatures could not be checked
    // (no site certificate on this PC); the chains were checked against them.
    bool signaturesUnchecked = false;
    // Something harmless found on the way, for the operator (a checkpoint
    // line cut off while being written); empty where there is none.
    std::string note;
};

template <typename T>
using Result = std::variant<T, std::string>;  // the value or an error text

// How a front end opens the archive. A command that only reads opens an
// archive that is there, read-only, so that a typo never leaves an empty
// archive behind and an archive on read-only media can still be read.
enum class OpenMode {
    Create,    // made (folders, file, tables) when missing: stores and writes
    Existing,  // must be there; read and written
    ReadOnly,  // must be there; never written (an older schema is upgraded once, where writable)
};

// Called (from another thread) once a statement has waited for the archive
// a while, with the text to show: a busy archive or a server that does not
// answer. Nothing set: silent.
void SetWaitNotice(std::function<void(const std::string&)> notice);

// Ends, from another thread, the work of the connection opened with it: a
// wait for another program's lock, a statement under way, a server that
// does not answer. That work and all that follows fail at once until
// Reset(). One connection at a time; the connection lets go of it when it
// closes, so it must outlive no archive opened with it.
class Interrupt {
  public:
    void Raise();
    void Reset();
    bool Raised() const;

    // For the archive: how to end the connection's work now (called under
    // the lock, so never after Detach()); at once when already raised.
    void Attach(std::function<void()> end);
    void Detach();

  private:
    mutable std::mutex mutex_;
    bool raised_ = false;
    std::function<void()> end_;
};

class Archive {
  public:
    // `interrupt`: where given, another thread can end the connection's work
    // (also the opening's own wait for a lock or the server's first answer).
    static Result<std::unique_ptr<Archive>> Open(const ArchiveLocation& location,
                                                 OpenMode mode = OpenMode::Create,
                                                 Interrupt* interrupt = nullptr);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    Engine engine() const;
    int SchemaVersion() const;

    // The mode the newest "切换模式" entry left; open where there is none
    // (a new archive, an archive of an older program).
    Result<AccessMode> Mode();
    // The actor of open mode, the PC's user; an error in controlled mode,
    // where only an account that signed in acts.
    Result<accounts::Actor> OpenActor();
    // The actor of open mode at `location` without making an archive there:
    // the PC's user where there is no SQLite file yet (nothing to protect),
    // else OpenActor() of the archive; where it cannot be opened, `unreadable`
    // decides.
    static Result<accounts::Actor> ActorAt(const ArchiveLocation& location,
                                           WhenUnreadable unreadable = WhenUnreadable::Refuse);
    // The PC's user in open mode where there is no archive to keep a mode
    // (no file yet, a location setting that names none).
    static accounts::Actor ActorWithoutArchive();

    // Whether `actor` may do what `right` allows here (an actor of open mode
    // may not in a controlled archive); where not, `refused` is appended with
    // the refusal as its result (user and role the actor's) and the refusal
    // is returned.
    std::optional<std::string> Permit(const accounts::Actor& actor, accounts::Right right, AuditEntry refused);
    // Appends `entry` as `actor` makes it, where the actor holds `right`;
    // else the refusal, appended as Permit() does.
    Result<std::int64_t> AppendActed(const accounts::Actor& actor, accounts::Right right, AuditEntry entry);

    // Controlled mode. Every change of an account or the mode is one
    // transaction with its audit entry, under the audit chain's lock.
    //
    // Switches an archive in open mode without accounts to controlled mode,
    // `login` its first administrator. An archive switched back to open
    // mode keeps its accounts: there `login` must be an active
    // administrator's and `password` its own, and `fullName` is not used.
    Result<std::int64_t> InitControlled(const std::string& login, const std::string& fullName,
                                        const std::string& password, const SitePolicy& policy = {});
    // The account `login` signed in with `secret` (its password, or the
    // system's through PAM). Unknown login and wrong password are told the
    // same; every attempt is an audit entry, never with what was typed. An
    // error in open mode.
    Result<accounts::Actor> SignIn(const std::string& login, const std::string& secret);
    // Administrators only (ManageAccounts; the mode and the policy
    // ManageModes); a refusal is an audit entry. The actor's account is read
    // again: one disabled or demoted since it signed in acts no more.
    // A password account starts with a new password due; a PAM one has no hash.
    Result<std::int64_t> AddAccount(const accounts::Actor& actor, const std::string& login,
                                    const std::string& fullName, accounts::Role role, AuthKind auth,
                                    const std::string& initialPassword);
    Result<std::int64_t> DisableAccount(const accounts::Actor& actor, const std::string& login);
    // Also ends a lock.
    Result<std::int64_t> EnableAccount(const accounts::Actor& actor, const std::string& login);
    // The account must set a new password at its next sign-in.
    Result<std::int64_t> ResetPassword(const accounts::Actor& actor, const std::string& login,
                                       const std::string& newPassword);
    Result<std::int64_t> SetRole(const accounts::Actor& actor, const std::string& login,
                                 accounts::Role role);
    // Switches controlled mode off again: open mode, no sign-in, the accounts kept.
    Result<std::int64_t> SetOpenMode(const accounts::Actor& actor);
    Result<std::int64_t> SetPolicy(const accounts::Actor& actor, const SitePolicy& policy);
    // The site's policy: the newest one set, the defaults where none is.
    Result<SitePolicy> Policy();
    Result<std::vector<Account>> Accounts(const accounts::Actor& actor);
    // One's own password: the old one proves it. The login form is for an
    // account that must set a new password and so cannot sign in first; it
    // counts as a sign-in (lock, failures, audit).
    Result<std::int64_t> ChangePassword(const accounts::Actor& actor, const std::string& oldPassword,
                                        const std::string& newPassword);
    Result<std::int64_t> ChangePassword(const std::string& login, const std::string& oldPassword,
                                        const std::string& newPassword);

    // The logger, the download, its records and its "下载历史数据" audit
    // entry (user, link and address from `meta`; `resultText`, the text the
    // operator is shown; the values name the download and its logger), and
    // the "命名" entry of a logger it makes with the name given, in one
    // transaction: on an error nothing of it is stored. A record already held (same label, stamp, values and the same
    // place among equal records of the download) is linked, not stored
    // again; records that share a stamp but differ are all kept.
    // The logger is the one of the name given, where that logger is of the
    // download's kind; without a name, the named logger last downloaded at
    // the download's address, kind and link (so that naming a logger never
    // splits its history), else the unnamed logger there, made when missing.
    // Stored as `actor`'s (Right::Download), its user and role as ActedMeta()
    // makes them.
    Result<StoreResult> StoreDownload(const accounts::Actor& actor, const DownloadMeta& meta,
                                      const device::DownloadedHistory& history,
                                      const std::string& resultText);
    // A download the spool kept, stored by `storer` (who needs
    // Right::Download) as the user and role the spool kept with it: the one
    // who downloaded it.
    Result<StoreResult> StoreSpooled(const accounts::Actor& storer, const DownloadMeta& meta,
                                     const device::DownloadedHistory& history,
                                     const std::string& resultText);
    // The logger StoreDownload would store a download of `meta` under, found
    // by the same rule without storing anything; nothing where that download
    // would make a new one.
    Result<std::optional<std::int64_t>> LoggerOf(const DownloadMeta& meta);
    Result<std::int64_t> AppendAudit(const AuditEntry& entry);
    // Whether an audit entry could be stored now: takes the audit chain's
    // write lock (waiting as a store does), writes and rolls back. An
    // unattended write asks first and sends nothing it could not audit.
    std::optional<std::string> CheckWritable();
    // Gives a logger a name (nullopt: none) and appends a "命名" audit entry
    // with the old and the new name. A name another logger has is an error.
    // A logger's name heads its reports and picks the logger a fleet's
    // downloads go to, so naming it is a change of the setup: it needs
    // Right::WriteSettings.
    Result<std::int64_t> NameLogger(const accounts::Actor& actor, std::int64_t loggerId,
                                    const std::optional<std::string>& name);

    Result<std::vector<Logger>> Loggers();
    // Read in one statement, so one snapshot.
    Result<ChangeMark> Mark();
    Result<std::vector<Download>> Downloads(std::int64_t loggerId);
    // Stamps from..to inclusive ("YYYY-MM-DD HH:MM", empty: open), per label
    // in the order of the logger's last download, then the labels it did not
    // bring by ID.
    Result<std::vector<LabelSeries>> Series(std::int64_t loggerId, const std::string& from = {},
                                            const std::string& to = {});
    // The records of Series() handed to `reader` as the query yields them,
    // none held here, so a series of any length takes constant memory. One
    // read snapshot: the counts match the records even while a download is
    // stored. The callbacks must not use this archive. The records handed
    // over, or the error.
    Result<std::int64_t> StreamSeries(std::int64_t loggerId, const std::string& from,
                                      const std::string& to, const SeriesReader& reader);
    Result<std::vector<AuditEntry>> AuditEntries();
    // The entries that pass every part of the filter given, oldest first.
    Result<std::vector<AuditEntry>> AuditEntries(const AuditFilter& filter);

    // Electronic signatures. `actor` must be an account that signed in
    // (the signer's password checked again for this signature) with the
    // meaning's right; refused in open mode (kMsgNoSignatureInOpenMode), for
    // an unknown meaning and for a report without its content hash. The
    // account is read again: one disabled or demoted since it signed in signs
    // no more. The signature's "电子签名" entry, as stored.
    Result<StoredSignature> Sign(const accounts::Actor& actor, const SignatureRequest& request);
    // The signatures of a report's content, oldest first.
    Result<std::vector<StoredSignature>> Signatures(const std::string& contentSha256);

    // Recomputes both chains and checks what they do not hash against what
    // they do: that every record belongs to a download, to its logger, and
    // names as its first download the first that brought it; that every
    // logger is where its first download found it, of its downloads' kind,
    // and has the name its "命名" entries leave; that every download has its
    // audit entry and every download entry its download. The first thing
    // that does not hold, and the heads checked. One read snapshot; the
    // records are read in order, none held.
    //
    // Then the chains against every checkpoint, of the archive and of this
    // PC's file: each must carry a valid signature of the site certificate
    // (else forged), be no longer than the chains (else truncated), and
    // name the hash the chain has at its lengths (else recomputed); and no
    // entry may follow the archive's newest checkpoint (forged).
    Result<VerifyResult> Verify();

    // The newest checkpoint of the archive; nothing where it has none.
    Result<std::optional<Checkpoint>> NewestCheckpoint();
    // Why no checkpoint is written though a site key is there (it could not
    // be loaded); nothing where it is loaded or there is none.
    const std::optional<std::string>& SiteKeyProblem() const;

    // A consistent copy of the live archive (SQLite) in rollback-journal
    // mode, so it can be read and verified from read-only media. Written
    // under a temporary name in the target's folder and given the target's
    // name only when complete; never over an existing file. PostgreSQL: an
    // error text pointing to pg_dump.
    std::optional<std::string> Backup(const std::string& path);

    struct Impl;

  private:
    explicit Archive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ravex::archive
