// The signed checkpoints on both engines: one with every append where the
// site key is there, in the archive and in this PC's file; the damage only
// they can tell (the chains cut back, hashed again, appended to without the
// key); and nothing written, nothing changed, where there is no key.
#include "archive/archive_fixture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>

#include "archive/chain_hash.h"
#include "archive/scoped_env.h"
#include "signing/site_key.h"

namespace ravex::archive {
namespace {

using test::ScopedEnv;

class CheckpointTest : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        keys_ = dir_.path().toStdString() + "/keys";
        keyDir_ = std::make_unique<ScopedEnv>("RAVEXTOOL_KEY_DIR", QByteArray::fromStdString(keys_));
        checkpointDir_ = std::make_unique<ScopedEnv>(
            "RAVEXTOOL_CHECKPOINT_DIR", QByteArray::fromStdString(dir_.path().toStdString() + "/cp"));
    }
    void MakeKey() { ASSERT_EQ(signing::InitSiteKey(keys_, "测试站点", ""), std::nullopt); }

    std::string File(const ArchiveLocation& where) const { return CheckpointFilePath(where); }
    std::string File() const { return File(location_); }
    std::vector<std::string> Lines(const std::string& file) const {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Two downloads, a naming and a write's entry: four appends.
    void Fill(Archive& archive) {
        const StoreResult first = Must(archive.StoreDownload(OpenActorOf(archive), Meta(), Standard(0, 20), kShown));
        Must(archive.StoreDownload(OpenActorOf(archive), Meta(), Standard(10, 20), kShown));
        Must(archive.NameLogger(OpenActorOf(archive), first.loggerId, "冷库 1"));
        AuditEntry a;
        a.user = "operator";
        a.link = "COM 3";
        a.address = 1;
        a.operation = "设置时钟";
        a.valuesSent = "{\"clock\":\"2024-03-02 08:00:00\"}";
        a.result = "设置成功";
        Must(archive.AppendAudit(a));
    }

    // The audit chain hashed again from its first entry, as the program
    // hashes it, after `edit` changed what the entries say.
    void RehashAudit(Archive& archive) {
        std::string prev = kGenesisHash;
        for (AuditEntry a : Must(archive.AuditEntries())) {
            a.prevHash = prev;
            a.hash = AuditHash(a);
            Tool("UPDATE audit SET prev_hash = '" + a.prevHash + "', hash = '" + a.hash +
                 "' WHERE id = " + std::to_string(a.id));
            prev = a.hash;
        }
    }

    std::string keys_;
    std::unique_ptr<ScopedEnv> keyDir_, checkpointDir_;
};

TEST_P(CheckpointTest, EveryAppendIsSignedInTheArchiveAndInThisPcsFile) {
    MakeKey();
    auto archive = Open();
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->SiteKeyProblem(), std::nullopt);
    Fill(*archive);
    // One checkpoint per append, the same in the archive and in the file.
    EXPECT_EQ(Count("checkpoints"), 4);
    const std::vector<std::string> lines = Lines(File());
    ASSERT_EQ(lines.size(), 4u);
    struct stat st {};
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    if (GetParam() == Backend::Sqlite) {
        EXPECT_EQ(File(), path_ + ".checkpoints");
    } else {
        EXPECT_EQ(QFileInfo(QString::fromStdString(File())).absolutePath().toStdString(),
                  dir_.path().toStdString() + "/cp");
    }
    const auto newest = Must(archive->NewestCheckpoint());
    ASSERT_TRUE(newest);
    EXPECT_EQ(ParseCheckpointLine(lines.back()), newest);
    const VerifyResult v = Must(archive->Verify());
    ASSERT_TRUE(v.ok) << v.table << " " << v.id << ": " << v.what;
    ASSERT_TRUE(v.anchor);
    EXPECT_EQ(*v.anchor, *newest);
    // The newest checkpoint is the heads Verify() checked.
    EXPECT_EQ(newest->downloads, v.downloads);
    EXPECT_EQ(newest->downloadsHead, v.downloadsHead);
    EXPECT_EQ(newest->auditEntries, v.auditEntries);
    EXPECT_EQ(newest->auditHead, v.auditHead);
    EXPECT_EQ(newest->auditEntries, 4);  // two downloads' entries, the naming, the write
    std::ifstream cert(keys_ + "/site-cert.pem");
    std::stringstream pem;
    pem << cert.rdbuf();
    const QByteArray signature = QByteArray::fromBase64(QByteArray::fromStdString(newest->signature));
    EXPECT_TRUE(signing::VerifySignature(
        std::string_view(pem.str()), std::string_view(CheckpointText(*newest)),
        std::span(reinterpret_cast<const std::uint8_t*>(signature.constData()), std::size_t(signature.size()))));
    EXPECT_NE(CheckpointSummary(*newest).find("档案校验点 下载 2 次 " + newest->downloadsHead.substr(0, 12) +
                                              "，审计记录 4 条"),
              std::string::npos)
        << CheckpointSummary(*newest);
}

// Each kind of damage on an archive of its own, made the same way.
TEST_P(CheckpointTest, TheDamageOnlyTheCheckpointsTellIsFoundByItsKind) {
    MakeKey();
    const std::string lastDownload = "(SELECT MAX(id) FROM downloads)";
    const std::string entryOfLast =
        "(SELECT MIN(id) FROM audit WHERE operation = '" + std::string(kOperationDownload) + "' AND id > "
        "(SELECT MIN(id) FROM audit WHERE operation = '" + kOperationDownload + "'))";
    struct Case {
        const char* what;
        std::string sql;
        bool rehashAudit;
        Damage damage;
    };
    const std::vector<Case> cases = {
        {"the newest download cut off with its entry and all after it",
         "DELETE FROM download_runs WHERE download_id = " + lastDownload +
             "; DELETE FROM records WHERE first_download_id = " + lastDownload +
             "; DELETE FROM downloads WHERE id = " + lastDownload + "; DELETE FROM audit WHERE id >= " +
             entryOfLast + "; UPDATE loggers SET name = NULL",
         true, Damage::Truncated},
        {"the newest audit entry cut off", "DELETE FROM audit WHERE id = (SELECT MAX(id) FROM audit)", false,
         Damage::Truncated},
        {"an entry changed and the audit chain hashed again",
         "UPDATE audit SET result = '设置失败' WHERE operation = '设置时钟'", true, Damage::Recomputed},
        {"an entry appended with its right hash",
         "INSERT INTO audit (logged_at, pc_user, link, address, operation, values_sent, result, prev_hash, "
         "hash) VALUES ('2024-03-05T08:00:00Z', 'qa', 'COM 3', 1, '设置时钟', '{}', '设置成功', '', '')",
         true, Damage::Forged},
        {"the newest checkpoint rewritten without the key",
         "UPDATE checkpoints SET made_at = '2030-01-01T00:00:00Z' WHERE id = (SELECT MAX(id) FROM "
         "checkpoints)",
         false, Damage::Forged},
        {"the archive's checkpoints removed (this PC's file keeps its own)", "DELETE FROM checkpoints", false,
         Damage::Truncated},
    };
    const ArchiveLocation base = location_;
    const std::string basePath = path_, baseDatabase = database_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string suffix = std::to_string(&c - cases.data());
        location_ = base;
        if (GetParam() == Backend::Sqlite) {
            path_ = basePath + "." + suffix;
            location_.path = path_;
        } else {
            location_.database = database_ = baseDatabase + "_" + suffix;
            ASSERT_EQ(PgServer::Instance().CreateDatabase(database_), "");
        }
        auto archive = Open();
        ASSERT_TRUE(archive);
        Fill(*archive);
        ASSERT_TRUE(Must(archive->Verify()).ok);
        Tool(c.sql);
        if (c.rehashAudit)
            RehashAudit(*archive);
        const VerifyResult v = Must(archive->Verify());
        EXPECT_FALSE(v.ok);
        EXPECT_EQ(v.damage, c.damage) << v.table << " " << v.id << ": " << v.what;
        EXPECT_FALSE(v.what.empty());
    }
}

TEST_P(CheckpointTest, ALineOfTheFileChangedIsFound) {
    MakeKey();
    auto archive = Open();
    ASSERT_TRUE(archive);
    Fill(*archive);
    std::vector<std::string> lines = Lines(File());
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::string> originals = lines;
    // A count in the second line, then the line made into no checkpoint.
    auto count = lines[1].find(' ', lines[1].find(' ') + 1);
    ASSERT_NE(count, std::string::npos);
    for (const std::string& edited : {lines[1].substr(0, count + 1) + "9" + lines[1].substr(count + 2),
                                      std::string("1 x")}) {
        SCOPED_TRACE(edited);
        lines[1] = edited;
        {
            std::ofstream out(File(), std::ios::trunc);
            for (const std::string& line : lines)
                out << line << "\n";
        }
        const VerifyResult v = Must(archive->Verify());
        EXPECT_FALSE(v.ok);
        EXPECT_EQ(v.damage, Damage::Forged);
        EXPECT_EQ(v.table, "checkpoint_file");
        EXPECT_EQ(v.id, 2);  // the line
    }
    // Put back, it verifies again.
    {
        std::ofstream out(File(), std::ios::trunc);
        for (const std::string& line : originals)
            out << line << "\n";
    }
    EXPECT_TRUE(Must(archive->Verify()).ok);
}

// Appends committed while a check runs: the file read before the check's
// snapshot holds nothing the snapshot lacks, so an intact archive stays so.
TEST_P(CheckpointTest, AnAppendDuringAVerifyLeavesTheArchiveIntact) {
    MakeKey();
    auto archive = Open();
    ASSERT_TRUE(archive);
    Fill(*archive);
    std::atomic<bool> done{false};
    std::string writerError;
    std::thread writer([&] {
        auto opened = Archive::Open(location_);
        if (auto* e = std::get_if<std::string>(&opened)) {
            writerError = *e;
        } else {
            auto& other = std::get<std::unique_ptr<Archive>>(opened);
            for (int i = 0; i < 30 && writerError.empty(); ++i) {
                AuditEntry a;
                a.user = "operator";
                a.link = "COM 3";
                a.address = 1;
                a.operation = "设置时钟";
                a.valuesSent = "{}";
                a.result = "设置成功";
                const auto appended = other->AppendAudit(a);
                if (auto* e = std::get_if<std::string>(&appended))
                    writerError = *e;
            }
        }
        done = true;
    });
    int checks = 0;
    for (int tries = 0; (!done || checks == 0) && tries < 10000; ++tries) {
        auto r = archive->Verify();
        if (std::holds_alternative<std::string>(r))
            continue;  // busy while the other one writes
        const VerifyResult& v = std::get<VerifyResult>(r);
        ++checks;
        EXPECT_TRUE(v.ok) << v.table << " " << v.id << ": " << v.what;
        if (!v.ok)
            break;
    }
    writer.join();
    EXPECT_EQ(writerError, "");
    EXPECT_TRUE(Must(archive->Verify()).ok);
}

// A line cut off while being written: harmless, told as a note; the next
// checkpoint starts a line of its own.
TEST_P(CheckpointTest, ALineCutOffWhileWrittenIsANoteNotDamage) {
    MakeKey();
    auto archive = Open();
    ASSERT_TRUE(archive);
    Fill(*archive);
    std::vector<std::string> lines = Lines(File());
    ASSERT_EQ(lines.size(), 4u);
    {
        std::ofstream out(File(), std::ios::trunc);
        for (int i = 0; i < 3; ++i)
            out << lines[i] << "\n";
        out << lines[3].substr(0, lines[3].size() / 2);  // no newline
    }
    VerifyResult v = Must(archive->Verify());
    EXPECT_TRUE(v.ok) << v.table << " " << v.id << ": " << v.what;
    EXPECT_NE(v.note.find("第 4 行"), std::string::npos) << v.note;
    // The next append's line after it, on a line of its own.
    Fill(*archive);
    const std::vector<std::string> after = Lines(File());
    ASSERT_EQ(after.size(), 8u);
    EXPECT_EQ(after[3], lines[3].substr(0, lines[3].size() / 2));
    EXPECT_TRUE(ParseCheckpointLine(after[4]));
    v = Must(archive->Verify());
    EXPECT_TRUE(v.ok) << v.table << " " << v.id << ": " << v.what;
    EXPECT_NE(v.note.find("第 4 行"), std::string::npos) << v.note;
    // A cut-off line of a checkpoint the archive does not hold is damage.
    {
        std::ofstream out(File(), std::ios::app);
        out << "1 2030-01-01T00:00:00Z 99 ";
    }
    v = Must(archive->Verify());
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.table, "checkpoint_file");
    EXPECT_EQ(v.id, 9);
}

// The file is never reached through a link, nor read when it is no file.
TEST_P(CheckpointTest, ALinkOrAFolderInPlaceOfTheFileIsRefused) {
    MakeKey();
    auto archive = Open();
    ASSERT_TRUE(archive);
    Fill(*archive);
    const QString file = QString::fromStdString(File());
    const QString target = dir_.path() + "/elsewhere";
    ASSERT_TRUE(QFile::rename(file, target));
    ASSERT_TRUE(QFile::link(target, file));
    const qint64 size = QFileInfo(target).size();
    Fill(*archive);  // appended, the file not written
    EXPECT_EQ(QFileInfo(target).size(), size);
    auto r = archive->Verify();
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_NE(std::get<std::string>(r).find("符号链接"), std::string::npos) << std::get<std::string>(r);
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkdir(file));
    r = archive->Verify();
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_NE(std::get<std::string>(r).find("不是普通文件"), std::string::npos);
}

// No key: nothing written anywhere, and Verify() says it is not anchored.
TEST_P(CheckpointTest, WithoutAKeyNothingIsWrittenAndNothingChanges) {
    auto archive = Open();
    ASSERT_TRUE(archive);
    Fill(*archive);
    EXPECT_EQ(archive->SiteKeyProblem(), std::nullopt);
    EXPECT_EQ(Count("checkpoints"), 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(File())));
    EXPECT_EQ(Must(archive->NewestCheckpoint()), std::nullopt);
    const VerifyResult v = Must(archive->Verify());
    EXPECT_TRUE(v.ok);
    EXPECT_FALSE(v.anchor);
    // Cut back, it passes as it always did: nothing outside tells.
    Tool("DELETE FROM audit WHERE id = (SELECT MAX(id) FROM audit)");
    EXPECT_TRUE(Must(archive->Verify()).ok);
}

// A key file others may read is refused: open mode stores on without a
// checkpoint; controlled mode stores nothing it cannot sign.
TEST_P(CheckpointTest, AKeyOthersMayReadIsRefusedAndControlledModeStoresNothingUnsigned) {
    MakeKey();
    const std::string key = keys_ + "/site-key.pem";
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    auto archive = Open();
    ASSERT_TRUE(archive);
    ASSERT_TRUE(archive->SiteKeyProblem());
    EXPECT_NE(archive->SiteKeyProblem()->find("0600"), std::string::npos) << *archive->SiteKeyProblem();
    // An actor of open mode had before the switch, which a controlled
    // archive refuses as well.
    const accounts::Actor open = OpenActorOf(*archive);
    Must(archive->StoreDownload(open, Meta(), Standard(0, 5), kShown));
    EXPECT_EQ(Count("checkpoints"), 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(File())));
    AuditEntry mode;
    mode.user = "admin";
    mode.operation = kOperationMode;
    mode.valuesSent = "{\"mode\":\"controlled\"}";
    mode.result = "已切换";
    // Into controlled mode only with a key that signs.
    EXPECT_NE(ErrorOf(archive->AppendAudit(mode)).find("校验点"), std::string::npos);
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    archive = Open();
    ASSERT_TRUE(archive);
    Must(archive->AppendAudit(mode));
    EXPECT_EQ(Must(archive->Mode()), AccessMode::Controlled);
    EXPECT_EQ(Count("checkpoints"), 1);
    // The key made readable again, then gone: nothing stored unsigned.
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "key gone" : "key readable");
        ASSERT_EQ(gone ? ::unlink(key.c_str()) : ::chmod(key.c_str(), 0644), 0);
        archive = Open();
        ASSERT_TRUE(archive);
        const long downloads = Count("downloads"), entries = Count("audit");
        auto refused = archive->StoreDownload(open, Meta(), Standard(5, 5), kShown);
        EXPECT_NE(ErrorOf(refused).find("校验点"), std::string::npos) << ErrorOf(refused);
        EXPECT_EQ(Count("downloads"), downloads);
        EXPECT_EQ(Count("audit"), entries);
        EXPECT_EQ(Count("checkpoints"), 1);
    }
    // Verified with the certificate alone, as on a PC that only checks.
    const VerifyResult v = Must(archive->Verify());
    EXPECT_TRUE(v.ok) << v.table << " " << v.id << ": " << v.what;
    EXPECT_TRUE(v.anchor);
    EXPECT_FALSE(v.signaturesUnchecked);
}

INSTANTIATE_TEST_SUITE_P(Engines, CheckpointTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace ravex::archive
