// The signed checkpoints of the chains: made with every append where the
// site key is loaded, kept in the archive and in a file outside it, and the
// checks of the chains against them. A chain cut back or hashed again holds
// together by itself; only a head signed with a key the database does not
// hold tells.
#include "archive/archive_impl.h"

#include "archive/chain_hash.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <cctype>
#include <sstream>
#include <tuple>

namespace ravex::archive {

namespace {

// Leads both the signed text and the line in the file. ParseCheckpointLine refuses any other
// value, and CheckpointText is built again for each check, so a new value here makes old lines
// unreadable and old signatures fail.
constexpr char kLineVersion[] = "1";

// For display only; comparisons use the whole hash. A text shorter than 12 characters comes back
// whole, an empty one stays empty.
std::string ShortHash(const std::string& hash) {
    return hash.substr(0, 12);
}

// A file or folder name part from any text: letters, digits, '.', '-' kept.
std::string NamePart(const std::string& text) {
    std::string out;
    // The bytes are taken as unsigned because std::isalnum is undefined for negative values. "lab
    // data/2" becomes "lab_data_2", so a database name cannot add a folder level to the path.
    for (unsigned char ch : text)
        out += (std::isalnum(ch) || ch == '.' || ch == '-') ? char(ch) : '_';
    // An empty text still gives a part, so the file name keeps its three fields.
    return out.empty() ? "_" : out;
}

// Only lower-case digits pass: hashes are compared as plain strings later, so one hash may have
// only one spelling.
bool IsHex64(const std::string& s) {
    if (s.size() != 64)
        return false;
    for (char ch : s)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')))
            return false;
    return true;
}

// The site certificate Verify() checks signatures with: the loaded key's,
// else the certificate file of the key folder (public; a PC that only
// verifies needs nothing else).
std::string SiteCertificatePem(const std::optional<signing::SiteKey>& key) {
    if (key)
        return key->CertificatePem();
    // An empty result means that neither key nor certificate file could be read. VerifyAnchors
    // then leaves the signatures unchecked, says so in signaturesUnchecked, and still compares
    // counts and hashes.
    QFile file(QString::fromStdString(signing::SiteKeyFiles{signing::DefaultKeyDir()}.CertPath()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

}  // namespace

std::string DamageName(Damage damage) {
    // Without a default label a compiler can warn when a new kind of damage is added but not named
    // here; the return after the switch covers a value outside the list.
    switch (damage) {
        case Damage::None:
            return {};
        case Damage::Edited:
            return "改动";
        case Damage::Truncated:
            return "截断";
        case Damage::Recomputed:
            return "重算";
        case Damage::Forged:
            return "伪造";
    }
    return {};
}

// The exact bytes that are signed, and built again from the stored fields when the signature is
// checked. Changing a label, the order or a line break invalidates every signature made before.
// The row's id and the signature itself are not part of it.
std::string CheckpointText(const Checkpoint& c) {
    return "ravextool checkpoint " + std::string(kLineVersion) + "\n" +
           "downloads " + std::to_string(c.downloads) + "\n" +
           "downloads_head " + c.downloadsHead + "\n" +
           "audit_entries " + std::to_string(c.auditEntries) + "\n" +
           "audit_head " + c.auditHead + "\n" +
           "made_at " + c.madeUtc + "\n" +
           "certificate " + c.fingerprint + "\n";
}

// Eight words parted by single spaces, without the final newline, which the writer adds. No field
// may hold white space or be empty, or ParseCheckpointLine would count the words wrongly.
// VerifyAnchors also compares this text with cut-off lines, so the same checkpoint must give the
// same line each time.
std::string CheckpointLine(const Checkpoint& c) {
    return std::string(kLineVersion) + " " + c.madeUtc + " " + std::to_string(c.downloads) + " " +
           c.downloadsHead + " " + std::to_string(c.auditEntries) + " " + c.auditHead + " " +
           c.fingerprint + " " + c.signature;
}

std::optional<Checkpoint> ParseCheckpointLine(const std::string& line) {
    std::istringstream in(line);
    std::string version, downloads, audit, rest;
    Checkpoint c;
    // Fewer than eight words fail the chain of reads; a ninth word is caught by the read into
    // `rest`.
    if (!(in >> version >> c.madeUtc >> downloads >> c.downloadsHead >> audit >> c.auditHead >>
          c.fingerprint >> c.signature) ||
        (in >> rest) || version != kLineVersion)
        return std::nullopt;
    try {
        // std::stoll stops at the first character it cannot use and tells how many it took: "12x"
        // gives 12 with `used` 2 of 3 characters, and is refused. No digits at all, or a number
        // too large, throws and ends in the catch below.
        std::size_t used = 0;
        c.downloads = std::stoll(downloads, &used);
        if (used != downloads.size() || c.downloads < 0)
            return std::nullopt;
        c.auditEntries = std::stoll(audit, &used);
        if (used != audit.size() || c.auditEntries < 0)
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    // The signature's form is not looked at here: a line with a shortened signature still parses,
    // and VerifyAnchors has to judge it.
    if (!IsHex64(c.downloadsHead) || !IsHex64(c.auditHead) || !IsHex64(c.fingerprint))
        return std::nullopt;
    return c;
}

std::string CheckpointSummary(const Checkpoint& c) {
    return "档案校验点 " + CheckpointFigures(c);
}

std::string CheckpointFigures(const Checkpoint& c) {
    return "下载 " + std::to_string(c.downloads) + " 次 " + ShortHash(c.downloadsHead) +
           "，审计记录 " + std::to_string(c.auditEntries) + " 条 " + ShortHash(c.auditHead) + "，" +
           c.madeUtc;
}

// A SQLite archive has its file beside it. A server archive has no folder on this PC, so its file
// goes into a per-user data folder and is named after host, port and database.
std::string CheckpointFilePath(const ArchiveLocation& location) {
    if (location.engine == Engine::Sqlite) {
        std::string path = location.path;
        // A "file:" URI names its file before the query.
        if (path.rfind("file:", 0) == 0) {
            // The position of '?' counts from the start of the URI, hence the 5 taken off: in
            // "file:/a/b.db?mode=ro" it is 12, so 7 characters are kept, and the result is
            // "/a/b.db.checkpoints".
            path = path.substr(5, path.find('?') == std::string::npos ? std::string::npos
                                                                      : path.find('?') - 5);
        }
        return path + ".checkpoints";
    }
    // The program's own variable comes first, then the XDG data folder, then its usual default in
    // the home folder. Changing the variable between runs makes ReadCheckpointFile look elsewhere,
    // where a missing file counts as none written.
    QString dir = qEnvironmentVariable("RAVEXTOOL_CHECKPOINT_DIR");
    if (dir.isEmpty()) {
        QString base = qEnvironmentVariable("XDG_DATA_HOME");
        if (base.isEmpty())
            base = QDir::homePath() + "/.local/share";
        dir = base + "/ravextool/checkpoints";
    }
    const std::string host = location.host.empty() ? "localhost" : location.host;
    // With no host, port 5432 and database "lab data" the name is
    // "localhost_5432_lab_data.checkpoints".
    return dir.toStdString() + "/" + NamePart(host) + "_" + std::to_string(location.port) + "_" +
           NamePart(location.database) + ".checkpoints";
}

// Leaves one of three states that CheckpointBeforeCommit tells apart: no key file (both members
// empty), a key loaded (siteKey), or a key file that could not be used (siteKeyProblem).
void Archive::Impl::LoadKey() {
    const signing::SiteKeyFiles files{signing::DefaultKeyDir()};
    // No key: open mode as it always was, nothing signed.
    if (!QFileInfo::exists(QString::fromStdString(files.KeyPath())))
        return;
    auto loaded = signing::LoadSiteKey(files.dir);
    if (auto* key = std::get_if<signing::SiteKey>(&loaded))
        siteKey.emplace(std::move(*key));
    else
        siteKeyProblem = std::get<std::string>(loaded);
}

// Runs inside the transaction that appended, so its counts and heads include the new entries, and
// the checkpoint is committed or rolled back with them. A returned text makes TransactionOnce roll
// everything back.
std::optional<std::string> Archive::Impl::CheckpointBeforeCommit() {
    if (schemaVersion < 4)
        return std::nullopt;  // an upgrade still under way
    if (!siteKey) {
        // Without the key nothing is signed; in controlled mode an archive
        // that keeps checkpoints takes no entry that none would cover.
        QSqlQuery any(db);
        if (!any.exec("SELECT 1 FROM checkpoints LIMIT 1"))
            return Error(any, "读取");
        const bool keeps = any.next();
        any.finish();
        // An archive without checkpoints and a PC without a key file go on unsigned. A key that is
        // there but failed to load does not take this way out: the mode decides.
        if (!keeps && !siteKeyProblem)
            return std::nullopt;
        // The mode as Archive::Mode() reads it: the newest switch's entry.
        QSqlQuery mode(db);
        mode.prepare("SELECT values_sent FROM audit WHERE operation = ? ORDER BY id DESC LIMIT 1");
        mode.addBindValue(QString(kOperationMode));
        if (!mode.exec())
            return Error(mode, "读取");
        // No mode entry at all counts as open. An entry whose values are not JSON, or name no
        // mode, gives an empty text, which is not "open", so saving is refused.
        const bool open = !mode.next() || QJsonDocument::fromJson(mode.value(0).toString().toUtf8())
                                                  .object()
                                                  .value("mode")
                                                  .toString() == "open";
        mode.finish();
        if (open)
            return std::nullopt;
        return "受控模式下无法生成档案校验点，未保存：" +
               siteKeyProblem.value_or("本机没有站点密钥（ravexctl keys init 或导入）");
    }
    Checkpoint c;
    c.madeUtc = NowUtc();
    // The tuples hold pointers into `c`, so one loop body fills the count and head of both chains.
    // A table name cannot be bound as a parameter, hence the literals joined into the statement.
    for (auto [table, count, head] :
         {std::tuple{"downloads", &c.downloads, &c.downloadsHead},
          std::tuple{"audit", &c.auditEntries, &c.auditHead}}) {
        QSqlQuery q(db);
        if (!q.exec(QString("SELECT COUNT(*) FROM ") + table) || !q.next())
            return Error(q, "读取");
        *count = q.value(0).toLongLong();
        q.finish();
        // For a chain with no entries VerifyAnchors expects the head to be kGenesisHash.
        if (auto e = LastHash(table, *head))
            return e;
    }
    // Set before signing, because CheckpointText includes the fingerprint; filled in afterwards,
    // it would not match the signed text.
    c.fingerprint = signing::CertificateFingerprint(siteKey->Certificate());
    auto signature = siteKey->Sign(CheckpointText(c));
    if (auto* e = std::get_if<std::string>(&signature))
        return "档案校验点未能签名：" + *e;
    const auto& bytes = std::get<signing::Bytes>(signature);
    // Base64 without line breaks keeps the signature a single word in the checkpoint line.
    c.signature = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
                      .toBase64()
                      .toStdString();
    QSqlQuery q(db);
    q.prepare(
        "INSERT INTO checkpoints (made_at, downloads, downloads_head, audit_entries, audit_head,"
        " fingerprint, signature) VALUES (?, ?, ?, ?, ?, ?, ?)");
    // The values follow the order of the columns named in the INSERT; the two lists must change
    // together.
    for (const QVariant& v : {QVariant(Q(c.madeUtc)), QVariant(qlonglong(c.downloads)),
                              QVariant(Q(c.downloadsHead)), QVariant(qlonglong(c.auditEntries)),
                              QVariant(Q(c.auditHead)), QVariant(Q(c.fingerprint)),
                              QVariant(Q(c.signature))})
        q.addBindValue(v);
    if (!q.exec())
        return Error(q, "写入");
    // Kept aside until the COMMIT has succeeded. Written to the file earlier, a rolled-back
    // checkpoint would be missing from the archive, and VerifyAnchors would report it as deleted.
    madeCheckpoint = std::move(c);
    return std::nullopt;
}

// Returns no error, since the entries are committed by now: trouble with the file goes to stderr
// and the caller's result stands.
void Archive::Impl::CheckpointAfterCommit() {
    if (!madeCheckpoint)
        return;
    const Checkpoint c = std::move(*madeCheckpoint);
    // Moving the value out leaves the optional engaged, so it is reset by hand; otherwise a second
    // call would write a moved-from checkpoint.
    madeCheckpoint.reset();
    const QString path = QString::fromStdString(CheckpointFilePath(location));
    // The archive holds the checkpoint already; a file that cannot be
    // written is told, and the next append's checkpoint covers this one.
    auto told = [&](const char* what) {
        std::fprintf(stderr, "档案校验点未能写入 %s：%s（%s）\n", path.toLocal8Bit().constData(),
                     what, std::strerror(errno));
    };
    // For SQLite the folder is the archive's own and already exists; mkpath also succeeds where
    // the folder is there.
    if (!Sqlite() && !QDir().mkpath(QFileInfo(path).absolutePath())) {
        told("无法建立文件夹");
        return;
    }
    const QByteArray name = QFile::encodeName(path);
    // Never through a link: the file is the archive's witness, not a name to redirect.
    const int fd = ::open(name.constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        // ELOOP is what open() reports when O_NOFOLLOW meets a symbolic link as the last part of
        // the path.
        told(errno == ELOOP ? "是符号链接" : "无法打开");
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A successful fstat sets no errno, and told() prints its text, so a fitting value is put
        // there first.
        errno = EINVAL;
        told("不是普通文件");
        ::close(fd);
        return;
    }
    std::string line = CheckpointLine(c) + "\n";
    // A line cut off before (a full disk, a crash) stays a line of its own.
    char last = '\n';
    // If the file ends in half a line, the new line is written as "\n1 …\n": the half stays
    // unreadable on its own, while the new checkpoint can be parsed. pread needs the descriptor
    // open for reading too, hence O_RDWR; if it fails, no newline is added.
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        line.insert(line.begin(), '\n');
    // One write of a line under O_APPEND: lines of two programs never mix.
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n != ssize_t(line.size())) {
        told("无法写入");
        // A part of a line is taken back, so that no torn line stays.
        if (n > 0 && ::ftruncate(fd, st.st_size) != 0)
            told("无法收回写了一部分的行");
    } else if (::fsync(fd) != 0) {
        // The line is in the file but may not survive a power cut; it is not taken back.
        told("无法存盘");
    }
    ::close(fd);
}

// Oldest first, so back() is the newest; with newestOnly the list holds one checkpoint at most.
Result<std::vector<Checkpoint>> Archive::Impl::ReadCheckpoints(bool newestOnly) {
    std::vector<Checkpoint> out;
    // These versions are read as having no checkpoints, without touching the table.
    if (schemaVersion < 4)
        return out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QString("SELECT id, made_at, downloads, downloads_head, audit_entries, audit_head,"
                        " fingerprint, signature FROM checkpoints ORDER BY id") +
                (newestOnly ? " DESC LIMIT 1" : "")))
        return Error(q, "读取");
    while (q.next()) {
        Progress();
        Checkpoint c;
        c.id = q.value(0).toLongLong();
        c.madeUtc = S(q.value(1));
        c.downloads = q.value(2).toLongLong();
        c.downloadsHead = S(q.value(3));
        c.auditEntries = q.value(4).toLongLong();
        c.auditHead = S(q.value(5));
        c.fingerprint = S(q.value(6));
        c.signature = S(q.value(7));
        out.push_back(std::move(c));
    }
    return out;
}

std::optional<std::string> Archive::Impl::ReadCheckpointFile() {
    // Lines from an earlier check must not be judged against a newer state of the archive.
    checkpointFileLines.clear();
    const std::string path = CheckpointFilePath(location);
    // O_NONBLOCK keeps a named pipe under this name from holding up the open until a writer comes;
    // the fstat below then turns it away.
    const int fd = ::open(QFile::encodeName(Q(path)).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;  // this PC wrote none
        return "无法读取校验点文件 " + path + "：" +
               (errno == ELOOP ? std::string("是符号链接") : std::string(std::strerror(errno)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return "无法读取校验点文件 " + path + "：不是普通文件";
    }
    QFile file;
    // From here the QFile owns the descriptor and closes it on every return; only when this open
    // fails is it closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return "无法读取校验点文件 " + path;
    }
    int number = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        // Empty lines are counted too, so that the numbers in messages match those of a text
        // editor.
        ++number;
        const bool torn = !line.endsWith('\n');
        if (!torn)
            line.chop(1);
        if (line.isEmpty())
            continue;
        FileLine l;
        l.number = number;
        l.text = line.toStdString();
        // A line that does not parse is kept without a checkpoint instead of failing the read;
        // whether it is harmless can only be told against the stored checkpoints.
        l.checkpoint = ParseCheckpointLine(l.text);
        l.torn = torn;
        checkpointFileLines.push_back(std::move(l));
    }
    return std::nullopt;
}

// Needs verifiedDownloads, verifiedAuditHashes and checkpointFileLines filled beforehand, and the
// counts in `heads`. It adds the anchor, the note and signaturesUnchecked to `heads`, and returns
// the first thing that does not hold, or a default VerifyResult.
Result<VerifyResult> Archive::Impl::VerifyAnchors(VerifyResult& heads) {
    auto read = ReadCheckpoints(false);
    if (auto* e = std::get_if<std::string>(&read))
        return *e;
    const std::vector<Checkpoint>& stored = std::get<std::vector<Checkpoint>>(read);
    const std::vector<FileLine>& lines = checkpointFileLines;
    if (stored.empty() && lines.empty())
        return VerifyResult{};  // not anchored: verified as before
    if (!stored.empty())
        heads.anchor = stored.back();
    const std::string cert = SiteCertificatePem(siteKey);
    heads.signaturesUnchecked = cert.empty();

    std::vector<std::string> downloadHashes;
    downloadHashes.reserve(verifiedDownloads.size());
    for (const Download& d : verifiedDownloads)
        downloadHashes.push_back(d.hash);
    // `n` is a count, not an index: 3 reads hashes[2], the third entry, and 0 stands for the start
    // of the chain. `n` must not exceed the list's size, so check() compares the counts before it
    // calls this.
    auto hashAt = [](const std::vector<std::string>& hashes, std::int64_t n) {
        return n == 0 ? std::string(kGenesisHash) : hashes[std::size_t(n - 1)];
    };
    auto found = [](const char* table, std::int64_t id, Damage damage, std::string what) {
        // Found() marks its result as Edited; the kind meant here replaces that.
        VerifyResult v = Found(table, id, std::move(what));
        v.damage = damage;
        return v;
    };
    // One checkpoint: its signature, then the chains through it.
    auto check = [&](const Checkpoint& c, const char* table, std::int64_t id,
                     const std::string& where) -> std::optional<VerifyResult> {
        // The signature comes first because the counts and hashes below prove something only if
        // the key's holder signed them.
        if (!cert.empty()) {
            const QByteArray signature = QByteArray::fromBase64(QByteArray::fromStdString(c.signature));
            const std::string text = CheckpointText(c);
            if (!signing::VerifySignature(
                    std::string_view(cert),
                    std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                    std::span(reinterpret_cast<const std::uint8_t*>(signature.constData()),
                              std::size_t(signature.size()))))
                return found(table, id, Damage::Forged,
                             where + "的签名不是站点证书所签（没有站点密钥的人写入或改动）");
        }
        // A checkpoint of 10 downloads against an archive of 8 is reported at 8, the last one
        // left.
        if (c.downloads > std::int64_t(downloadHashes.size()))
            return found("downloads", std::int64_t(downloadHashes.size()), Damage::Truncated,
                         where + "记有 " + std::to_string(c.downloads) + " 次下载，档案只有 " +
                             std::to_string(downloadHashes.size()) + " 次（最新的下载被删除）");
        if (c.auditEntries > std::int64_t(verifiedAuditHashes.size()))
            return found("audit", std::int64_t(verifiedAuditHashes.size()), Damage::Truncated,
                         where + "记有 " + std::to_string(c.auditEntries) + " 条审计记录，档案只有 " +
                             std::to_string(verifiedAuditHashes.size()) + " 条（最新的记录被删除）");
        // Each entry's hash depends on the one before, so a chain hashed again from entry 5 is
        // consistent in itself but has another hash at entry 10, where a checkpoint of 10 shows
        // it.
        if (hashAt(downloadHashes, c.downloads) != c.downloadsHead)
            return found("downloads", c.downloads, Damage::Recomputed,
                         where + "所记的第 " + std::to_string(c.downloads) +
                             " 次下载的哈希与档案的不符（下载链被重新计算）");
        if (hashAt(verifiedAuditHashes, c.auditEntries) != c.auditHead)
            return found("audit", c.auditEntries, Damage::Recomputed,
                         where + "所记的第 " + std::to_string(c.auditEntries) +
                             " 条审计记录的哈希与档案的不符（审计链被重新计算）");
        return std::nullopt;
    };
    for (const Checkpoint& c : stored) {
        if (auto bad = check(c, "checkpoints", c.id, "校验点 #" + std::to_string(c.id)))
            return *bad;
    }
    for (const FileLine& fileLine : lines) {
        const int number = fileLine.number;
        const std::optional<Checkpoint>& line = fileLine.checkpoint;
        const std::string where = "校验点文件第 " + std::to_string(number) + " 行";
        // A cut-off line can lack only its newline or the end of its signature and still parse. It
        // is therefore compared with the stored lines before check() sees it, which would call a
        // shortened signature forged. Where a later line followed, the half has a newline and is
        // not `torn`, but it has no checkpoint if words are missing.
        if (fileLine.torn || !line) {
            // Cut off while being written (a full disk, a crash; the next
            // line then begins on a line of its own): harmless where the
            // archive holds the checkpoint it begins.
            bool begins = false;
            // rfind with position 0 tests whether the stored line starts with this text.
            for (const Checkpoint& c : stored)
                begins = begins || CheckpointLine(c).rfind(fileLine.text, 0) == 0;
            if (begins) {
                // With several such lines the note tells of the last one.
                heads.note = where + "不完整（写入时中断），档案中有该校验点，无妨";
                continue;
            }
        }
        if (!line)
            return found("checkpoint_file", number, Damage::Forged, where + "不是校验点（被改动）");
        if (auto bad = check(*line, "checkpoint_file", number, where))
            return *bad;
        // Every checkpoint this PC wrote is in the archive too.
        bool held = false;
        // Finds checkpoints deleted from the archive even where both chains still agree with those
        // left. The reverse is not asked: other PCs sharing a server archive keep their own files,
        // so a stored checkpoint may be absent from this one.
        for (const Checkpoint& c : stored)
            held = held || c == *line;
        if (!held)
            return found("checkpoints", 0, Damage::Truncated,
                         where + "的校验点不在档案中（档案的校验点被删除）");
    }
    // Guards the back() below, which is undefined on an empty vector.
    if (stored.empty())
        return VerifyResult{};
    const Checkpoint& newest = stored.back();
    // A checkpoint covers everything up to its commit, so entries beyond the newest were saved
    // without one. With 10 downloads covered and 12 present, the result names download 11 and the
    // text counts 2. Entries saved in open mode without the key are reported here too, until a
    // later checkpoint covers them.
    if (heads.downloads > newest.downloads || heads.auditEntries > newest.auditEntries)
        return found(heads.downloads > newest.downloads ? "downloads" : "audit",
                     heads.downloads > newest.downloads ? newest.downloads + 1
                                                        : newest.auditEntries + 1,
                     Damage::Forged,
                     "最新的校验点之后还有 " + std::to_string(heads.downloads - newest.downloads) +
                         " 次下载、" + std::to_string(heads.auditEntries - newest.auditEntries) +
                         " 条审计记录，没有签名的校验点（不经站点密钥写入）");
    return VerifyResult{};
}

Result<std::optional<Checkpoint>> Archive::NewestCheckpoint() {
    // Held in a named variable so that the watch lasts through the read; a temporary would end it
    // at once.
    const auto watch = impl_->Watch();
    auto read = impl_->ReadCheckpoints(true);
    if (auto* e = std::get_if<std::string>(&read))
        return *e;
    auto& list = std::get<std::vector<Checkpoint>>(read);
    // No checkpoint is an empty optional, not an error; only a failed read returns a text.
    if (list.empty())
        return std::optional<Checkpoint>{};
    return std::optional<Checkpoint>{std::move(list.front())};
}

// Empty both when the key was loaded and when there is no key file, so an empty value does not
// mean that checkpoints are being signed.
const std::optional<std::string>& Archive::SiteKeyProblem() const {
    return impl_->siteKeyProblem;
}

}  // namespace ravex::archive
