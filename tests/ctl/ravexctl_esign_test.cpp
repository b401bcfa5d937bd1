// Signed reports through the real ravexctl: reports made from a real SQLite
// archive, signed with the site key, checked by poppler's pdfsig and by
// `report verify`, which also holds every signature the report prints to
// the archive's "电子签名" entries.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "archive/archive.h"
#include "ctl/ctl_child.h"
#include "signing/pdf_signature.h"
#include "signing/site_key.h"
#include "signing/test_pki.h"
#include "support/records.h"

namespace ravex::test {
namespace {

namespace fs = std::filesystem;

std::string Printed(const Outcome& run) { return run.out + run.err; }

std::unique_ptr<archive::Archive> OpenArchive(const fs::path& path) {
    archive::ArchiveLocation at;
    at.path = path.string();
    auto opened = archive::Archive::Open(at);
    if (auto* error = std::get_if<std::string>(&opened)) {
        ADD_FAILURE() << *error;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<archive::Archive>>(opened));
}

// Two hours of records of one logger, as a download stores them.
void StoreHistory(archive::Archive& store) {
    device::DownloadedHistory history;
    for (int n = 0; n < 120; ++n) {
        char time[64];
        std::snprintf(time, sizeof time, "2024年03月01日%02d时%02d分", n / 60, n % 60);
        history.records.push_back(StandardRecordOf(time, 4.0 + (n % 30) / 10.0, 55.0));
    }
    history.bulk = {'b', 'u', 'l', 'k'};
    archive::DownloadMeta meta;
    meta.whenUtc = "2024-03-01T03:00:00Z";
    meta.user = "operator";
    meta.link = "COM 3";
    meta.address = 1;
    // Stored in open mode, by the PC's user.
    const auto actor = store.OpenActor();
    ASSERT_TRUE(std::holds_alternative<accounts::Actor>(actor)) << std::get<std::string>(actor);
    ASSERT_TRUE(std::holds_alternative<archive::StoreResult>(
        store.StoreDownload(std::get<accounts::Actor>(actor), meta, history, "通信成功")));
}

void Append(archive::Archive& store, const archive::AuditEntry& entry) {
    const auto added = store.AppendAudit(entry);
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(added)) << std::get<std::string>(added);
}

// The administrator of a controlled archive, as `users init` makes one.
constexpr char kAdminPassword[] = "Adm1n-Pw-6620";

// Controlled mode switched on with its first administrator.
void SetControlled(archive::Archive& store) {
    const auto made = store.InitControlled("admin", "王 管理", kAdminPassword);
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(made)) << std::get<std::string>(made);
}

// A signature entry as Archive::Sign keeps one, of the report content `sha`.
void AddSignatureEntry(archive::Archive& store, const std::string& sha, const std::string& fullName,
                       const std::string& when) {
    archive::AuditEntry e;
    e.user = "qa1";
    e.operation = archive::kOperationSignature;
    e.role = "supervisor";
    e.valuesSent = nlohmann::ordered_json{{"login", "qa1"},       {"full_name", fullName}, {"role", "supervisor"},
                                          {"meaning", "审核"},    {"time", when},          {"signed", "report"},
                                          {"content_sha256", sha}, {"file", "r.pdf"}}
                       .dump();
    e.result = "审核：" + fullName + "（qa1） " + when;
    Append(store, e);
}

std::string PdfText(const fs::path& pdf) {
    const ProgramRun run = RunProgram({"pdftotext", "-layout", pdf.string(), "-"});
    EXPECT_EQ(run.status, 0) << run.output;
    return run.output;
}

bool PdfsigValid(const fs::path& pdf) {
    return RunProgram({"pdfsig", pdf.string()}).output.find("Signature Validation: Signature is Valid.") !=
           std::string::npos;
}

std::string Between(const std::string& text, const std::string& before) {
    const std::size_t at = text.find(before);
    if (at == std::string::npos) return {};
    const std::size_t from = at + before.size();
    return text.substr(from, text.find_first_of(" \n", from) - from);
}

class CtlEsign : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(signing::InitSiteKey(Keys().string(), "测试药业 质量部", ""), std::nullopt);
        // The archive signs its checkpoints with the same site key.
        ::setenv("RAVEXTOOL_KEY_DIR", Keys().c_str(), 1);
        auto store = OpenArchive(Db());
        ASSERT_TRUE(store);
        StoreHistory(*store);
    }
    void TearDown() override { ::unsetenv("RAVEXTOOL_KEY_DIR"); }
    fs::path Dir() const { return tmp_.Path(); }
    fs::path Db() const { return Dir() / "archive.sqlite"; }
    fs::path Keys() const { return Dir() / "keys"; }
    // `signedIn`: as the administrator of a controlled archive, whose
    // password comes from a 0600 file.
    Args Report(const fs::path& out, const fs::path& db, bool signedIn = false) const {
        Args args = {"report", "--address", "1", "--format", "pdf", "--output", out.string(), "--archive", db.string()};
        if (signedIn) {
            const fs::path file = Dir() / "admin-password";
            WriteText(file, std::string(kAdminPassword) + "\n", 0600);
            args.insert(args.end(), {"--user", "admin", "--password-file", file.string()});
        }
        return args;
    }
    Outcome Verify(const fs::path& pdf, const fs::path& db, bool json = false) const {
        Args args = {"report", "verify", pdf.string(), "--archive", db.string(), "--key-dir", Keys().string()};
        if (json) args.push_back("--json");
        return RunCtl(args);
    }
    void SignWithSiteKey(const fs::path& pdf) const {
        auto key = signing::LoadSiteKey(Keys().string());
        ASSERT_TRUE(std::holds_alternative<signing::SiteKey>(key));
        signing::PdfSignatureFields fields;
        fields.name = "质量部";
        fields.reason = "审核";
        ASSERT_EQ(signing::SignPdfFile(pdf.string(), std::get<signing::SiteKey>(key), fields), std::nullopt);
    }

    TempFolder tmp_;
};

// Open mode: --sign is refused before anything is written or signed, and
// the report keeps its blank lines and no content hash.
TEST_F(CtlEsign, OpenModeRefusesToSignAndKeepsTheBlankLines) {
    const fs::path pdf = Dir() / "open.pdf";
    Args sign = Report(pdf, Db());
    sign.insert(sign.end(), {"--sign", "审核", "--key-dir", Keys().string()});
    const Outcome refused = RunCtl(sign);
    EXPECT_EQ(refused.status, 3) << Printed(refused);
    EXPECT_EQ(refused.err, "开放模式下不能电子签名\n");
    EXPECT_FALSE(fs::exists(pdf));

    const Outcome made = RunCtl(Report(pdf, Db()));
    ASSERT_EQ(made.status, 0) << Printed(made);
    const std::string text = PdfText(pdf);
    EXPECT_NE(text.find("记录人：________ 日期：________"), std::string::npos) << text;
    EXPECT_NE(text.find("审核人：________ 日期：________"), std::string::npos) << text;
    EXPECT_EQ(text.find("报告内容校验码"), std::string::npos);
    EXPECT_EQ(text.find("电子签名"), std::string::npos);
    auto store = OpenArchive(Db());
    archive::AuditFilter signatures;
    signatures.operations = {archive::kOperationSignature};
    EXPECT_TRUE(std::get<std::vector<archive::AuditEntry>>(store->AuditEntries(signatures)).empty());
}

// The command line of a signature or a check that cannot be meant.
TEST_F(CtlEsign, WrongSignAndVerifyLinesAreUsageErrors) {
    const fs::path pdf = Dir() / "u.pdf";
    const std::vector<Args> lines = {
        [&] { Args a = Report(pdf, Db()); a.insert(a.end(), {"--sign", "同意"}); return a; }(),
        {"report", "--address", "1", "--format", "xlsx", "--output", pdf.string(), "--sign", "审核"},
        {"report", "verify"},
        {"report", "verify", pdf.string(), pdf.string()},
        {"report", "verify", pdf.string(), "--sign", "审核"},
        {"report", "check", pdf.string()},
    };
    for (const Args& line : lines) {
        const Outcome run = RunCtl(line);
        std::string shown;
        for (const auto& w : line) shown += w + " ";
        EXPECT_EQ(run.status, 2) << shown << "\n" << Printed(run);
        EXPECT_FALSE(fs::exists(pdf)) << shown;
    }
}

// Controlled mode: the report prints every signature of its content (the
// archive's entries, oldest first) and the content hash; signed with the
// site key, pdfsig finds it valid and `report verify` finds each printed
// signature in that archive. The same report checked against another
// archive, which has no such signature, fails; so does the file changed
// by one byte or with bytes appended after signing.
TEST_F(CtlEsign, VerifyHoldsTheFileAndItsPrintedSignaturesToTheArchive) {
    const fs::path other = Dir() / "other.sqlite";
    {
        auto store = OpenArchive(Db());
        SetControlled(*store);
        auto second = OpenArchive(other);
        StoreHistory(*second);
        SetControlled(*second);
    }
    // The content hash the report prints, from a first report of it.
    const fs::path first = Dir() / "first.pdf";
    ASSERT_EQ(RunCtl(Report(first, Db(), true)).status, 0);
    const std::string firstText = PdfText(first);
    EXPECT_NE(firstText.find("电子签名：无"), std::string::npos) << firstText;
    const std::string sha = Between(firstText, "报告内容校验码 ");
    ASSERT_EQ(sha.size(), 64u) << firstText;
    {
        auto store = OpenArchive(Db());
        AddSignatureEntry(*store, sha, "张三", "2024-03-05 10:00:00 +08:00");
        AddSignatureEntry(*store, std::string(64, 'e'), "别的报告", "2024-03-05 11:00:00 +08:00");
        auto second = OpenArchive(other);
        // Another archive's signature of the same content by another name.
        AddSignatureEntry(*second, sha, "李四", "2024-03-05 10:00:00 +08:00");
    }

    const fs::path pdf = Dir() / "signed.pdf";
    const Outcome made = RunCtl(Report(pdf, Db(), true));
    ASSERT_EQ(made.status, 0) << Printed(made);
    const std::string text = PdfText(pdf);
    EXPECT_NE(text.find("报告内容校验码 " + sha), std::string::npos) << text;
    EXPECT_NE(text.find("审核：张三（qa1） 2024-03-05 10:00:00 +08:00"), std::string::npos) << text;
    EXPECT_EQ(text.find("别的报告"), std::string::npos);
    EXPECT_EQ(text.find("________"), std::string::npos);
    // Made again later, the content and its hash are the same.
    EXPECT_NE(text.find(sha), std::string::npos);

    // Not signed yet: the archive agrees, the file has no PDF signature.
    const Outcome unsigned_ = Verify(pdf, Db());
    EXPECT_EQ(unsigned_.status, 1) << Printed(unsigned_);
    EXPECT_NE(unsigned_.out.find("pdf_signature: none"), std::string::npos) << unsigned_.out;

    SignWithSiteKey(pdf);
    EXPECT_TRUE(PdfsigValid(pdf));
    const Outcome good = Verify(pdf, Db());
    EXPECT_EQ(good.status, 0) << Printed(good);
    EXPECT_NE(good.out.find("pdf_signature: valid"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("content_sha256: " + sha + "\n"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("signature: 审核：张三（qa1） 2024-03-05 10:00:00 +08:00 found"), std::string::npos)
        << good.out;
    EXPECT_NE(good.out.find("result: valid\n"), std::string::npos) << good.out;
    const auto json = nlohmann::json::parse(Verify(pdf, Db(), true).out);
    EXPECT_EQ(json["valid"], true);
    EXPECT_EQ(json["pdf_signature"], "valid");
    EXPECT_EQ(json["content_sha256"], sha);
    EXPECT_EQ(json["signatures"][0]["archive"], "found");

    // Against the other archive: the printed signature differs from its entry.
    const Outcome elsewhere = Verify(pdf, other);
    EXPECT_EQ(elsewhere.status, 1) << Printed(elsewhere);
    EXPECT_NE(elsewhere.out.find(" differs "), std::string::npos) << elsewhere.out;
    // And against an archive without any signature of it: missing.
    const fs::path empty = Dir() / "empty.sqlite";
    {
        auto third = OpenArchive(empty);
        StoreHistory(*third);
    }
    const Outcome missing = Verify(pdf, empty);
    EXPECT_EQ(missing.status, 1) << Printed(missing);
    EXPECT_NE(missing.out.find(" missing "), std::string::npos) << missing.out;

    // Changed after signing.
    const std::string bytes = ReadText(pdf);
    struct Change {
        const char* what;
        std::string file;
        const char* state;
        bool pdfsig;
    };
    std::string oneByte = bytes;
    const std::size_t streamAt = oneByte.find("stream\n", oneByte.size() / 3);
    ASSERT_NE(streamAt, std::string::npos);
    oneByte[streamAt + 20] = static_cast<char>(oneByte[streamAt + 20] ^ 0x01);
    const std::vector<Change> changes = {
        {"one byte changed", oneByte, "pdf_signature: changed", false},
        {"bytes appended", bytes + "\n1 0 obj\n<< >>\nendobj\n", "pdf_signature: appended", true},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        const fs::path changed = Dir() / "changed.pdf";
        WriteText(changed, c.file, 0644);
        EXPECT_EQ(PdfsigValid(changed), c.pdfsig);
        const Outcome run = Verify(changed, Db());
        EXPECT_EQ(run.status, 1) << Printed(run);
        EXPECT_NE(run.out.find(c.state), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("result: invalid\n"), std::string::npos) << run.out;
    }
}

// --sign in controlled mode needs the site key: without one it says to
// make it, and nothing is signed or written.
TEST_F(CtlEsign, SigningWithoutASiteKeyTellsToMakeOne) {
    {
        auto store = OpenArchive(Db());
        SetControlled(*store);
    }
    const fs::path pdf = Dir() / "k.pdf";
    Args sign = Report(pdf, Db(), true);
    sign.insert(sign.end(), {"--sign", "记录", "--key-dir", (Dir() / "no-keys").string()});
    const Outcome run = RunCtl(sign);
    EXPECT_EQ(run.status, 1) << Printed(run);
    EXPECT_NE(run.err.find("ravexctl keys init"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(pdf));
}

// Controlled mode with real accounts: the signer signs in for the signature
// with its password (from a 0600 file), and needs the meaning's right; the
// report prints every signature of its content, oldest first, carries the
// site's PDF signature that pdfsig accepts, and `report verify` finds each
// in the archive. A wrong password signs nothing. The passwords appear in no
// output and no file but their own.
TEST_F(CtlEsign, AnAccountSignsWithItsPasswordAndItsRight) {
    const std::string admin = "Adm1n-Pw-7731", initial = "Initial-Pw-5521", qa = "Qa-Own-Pw-9902",
                      op = "Op-Own-Pw-4410";
    int files = 0;
    std::string outputs;
    const auto secret = [&](const std::string& text) {
        const fs::path file = Dir() / ("secret" + std::to_string(files++));
        WriteText(file, text + "\n", 0600);
        return file.string();
    };
    const auto ctl = [&](Args args) {
        args.insert(args.end(), {"--archive", Db().string()});
        Outcome run = RunCtl(args);
        outputs += run.out + run.err;
        return run;
    };
    const auto as = [&](const std::string& user, const std::string& password, Args args) {
        args.insert(args.end(), {"--user", user, "--password-file", secret(password)});
        return ctl(args);
    };
    ASSERT_EQ(ctl({"users", "init", "--login", "admin", "--name", "王 管理", "--password-file", secret(admin)}).status, 0);
    for (const auto& [login, name, role, own] :
         std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {"qa1", "张三", "supervisor", qa}, {"op1", "王五", "operator", op}}) {
        ASSERT_EQ(as("admin", admin,
                     {"users", "add", login, "--name", name, "--role", role, "--new-password-file", secret(initial)})
                      .status,
                  0);
        ASSERT_EQ(ctl({"users", "passwd", "--user", login, "--password-file", secret(initial), "--new-password-file",
                       secret(own)})
                      .status,
                  0);
    }
    const fs::path pdf = Dir() / "signed.pdf";
    const auto sign = [&](const std::string& user, const std::string& password, const std::string& meaning) {
        return as(user, password,
                  {"report", "--address", "1", "--format", "pdf", "--output", pdf.string(), "--sign", meaning,
                   "--key-dir", Keys().string()});
    };
    const auto entries = [&] {
        auto store = OpenArchive(Db());
        archive::AuditFilter f;
        f.operations = {archive::kOperationSignature};
        return std::get<std::vector<archive::AuditEntry>>(store->AuditEntries(f)).size();
    };

    // An operator may sign as recorder, not as reviewer.
    const Outcome refused = sign("op1", op, "审核");
    EXPECT_EQ(refused.status, 3) << Printed(refused);
    EXPECT_NE(refused.err.find("缺少权限"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(pdf));
    // A wrong password signs nothing.
    const Outcome wrong = sign("qa1", "Not-The-Pw-1234", "审核");
    EXPECT_EQ(wrong.status, 1) << Printed(wrong);
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_EQ(entries(), 0u);

    const Outcome recorded = sign("op1", op, "记录");
    ASSERT_EQ(recorded.status, 0) << Printed(recorded);
    const Outcome reviewed = sign("qa1", qa, "审核");
    ASSERT_EQ(reviewed.status, 0) << Printed(reviewed);
    EXPECT_NE(reviewed.out.find("signature: 审核：张三（qa1） "), std::string::npos) << reviewed.out;
    EXPECT_EQ(entries(), 2u);

    const std::string text = PdfText(pdf);
    const std::size_t first = text.find("记录：王五（op1） ");
    const std::size_t second = text.find("审核：张三（qa1） ");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_TRUE(PdfsigValid(pdf));
    // The PDF signature names the last signer and the meaning.
    const auto json =
        nlohmann::json::parse(ctl({"report", "verify", pdf.string(), "--key-dir", Keys().string(), "--json"}).out);
    EXPECT_EQ(json["pdf_signatures"][0]["name"], "张三");
    EXPECT_EQ(json["pdf_signatures"][0]["reason"], "审核");
    EXPECT_EQ(json["signatures"].size(), 2u);
    const Outcome verified = ctl({"report", "verify", pdf.string(), "--key-dir", Keys().string()});
    EXPECT_EQ(verified.status, 0) << Printed(verified);
    EXPECT_NE(verified.out.find("signature: 记录：王五（op1） "), std::string::npos) << verified.out;
    EXPECT_EQ(verified.out.find(" missing "), std::string::npos) << verified.out;
    EXPECT_EQ(ctl({"archive", "verify"}).status, 0);

    for (const std::string& password : {admin, initial, qa, op}) {
        EXPECT_EQ(outputs.find(password), std::string::npos) << password;
        for (const auto& entry : fs::recursive_directory_iterator(Dir())) {
            if (!entry.is_regular_file() || entry.path().filename().string().rfind("secret", 0) == 0) continue;
            EXPECT_EQ(ReadText(entry.path()).find(password), std::string::npos) << entry.path();
        }
    }
}

}  // namespace
}  // namespace ravex::test
