// Electronic signatures in the archive: none in open mode, and the list of a
// report content's signatures as the "电子签名" entries of the chain keep them.
#include <nlohmann/json.hpp>

#include "archive/archive_fixture.h"

namespace ravex::archive {
namespace {

class ArchiveSignatureTest : public ArchiveTest {};

const std::string kSha(64, 'a');

AuditEntry SignatureEntry(const std::string& user, const std::string& login, const std::string& sha,
                          const std::string& meaning, const std::string& when) {
    AuditEntry e;
    e.user = user;
    e.operation = kOperationSignature;
    e.role = "supervisor";
    e.valuesSent = nlohmann::ordered_json{{"login", login},     {"full_name", "张三"}, {"role", "supervisor"},
                                          {"meaning", meaning}, {"time", when},        {"signed", "report"},
                                          {"content_sha256", sha}, {"file", "r.pdf"}}
                       .dump();
    e.result = meaning;
    return e;
}

// Open mode has no account to sign as: the PC's user is refused, also once
// the archive has gone controlled, and no entry is made.
TEST_P(ArchiveSignatureTest, OpenModeSignsNothing) {
    auto a = Open();
    ASSERT_TRUE(a);
    const accounts::Actor pcUser = std::get<accounts::Actor>(a->OpenActor());
    SignatureRequest request;
    request.meaning = "审核";
    request.contentSha256 = kSha;
    EXPECT_EQ(ErrorOf(a->Sign(pcUser, request)), kMsgNoSignatureInOpenMode);

    AuditEntry mode;
    mode.user = "admin";
    mode.operation = kOperationMode;
    mode.valuesSent = R"({"mode":"controlled"})";
    ASSERT_EQ(ErrorOf(a->AppendAudit(mode)), "");
    EXPECT_EQ(ErrorOf(a->Sign(pcUser, request)), kMsgNoSignatureInOpenMode);
    EXPECT_TRUE(Must(a->Signatures(kSha)).empty());
    EXPECT_EQ(Tool("SELECT COUNT(*) FROM audit WHERE operation = '电子签名'"), "0");
}

// The signatures of one content, oldest first; another content's are not
// among them, nor an entry whose values name another user than it was
// made by.
TEST_P(ArchiveSignatureTest, SignaturesOfAContentOldestFirst) {
    auto a = Open();
    ASSERT_TRUE(a);
    for (const AuditEntry& e : {SignatureEntry("op1", "op1", kSha, "记录", "2024-03-05 09:00:00 +08:00"),
                                SignatureEntry("qa1", "qa1", std::string(64, 'b'), "审核", "2024-03-05 09:30:00 +08:00"),
                                SignatureEntry("op1", "qa1", kSha, "审核", "2024-03-05 09:40:00 +08:00"),
                                SignatureEntry("qa1", "qa1", kSha, "审核", "2024-03-05 10:00:00 +08:00")}) {
        ASSERT_EQ(ErrorOf(a->AppendAudit(e)), "");
    }
    const std::vector<StoredSignature> list = Must(a->Signatures(kSha));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].login, "op1");
    EXPECT_EQ(list[0].meaning, "记录");
    EXPECT_EQ(list[1].login, "qa1");
    EXPECT_EQ(list[1].when, "2024-03-05 10:00:00 +08:00");
    EXPECT_EQ(list[1].fullName, "张三");
    EXPECT_EQ(list[1].role, "supervisor");
    EXPECT_EQ(list[1].file, "r.pdf");
    EXPECT_LT(list[0].entryId, list[1].entryId);
    // Signature entries are chained as any other.
    EXPECT_TRUE(Must(a->Verify()).ok);
}

TEST(SignatureRight, EachMeaningNeedsItsRight) {
    EXPECT_EQ(SignatureRight("记录"), accounts::Right::Report);
    EXPECT_EQ(SignatureRight("审核"), accounts::Right::SignAsReviewer);
    EXPECT_EQ(SignatureRight("批准"), accounts::Right::SignAsReviewer);
    EXPECT_EQ(SignatureRight("同意"), std::nullopt);
    EXPECT_EQ(SignatureRight(""), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Engines, ArchiveSignatureTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendName);

}  // namespace
}  // namespace ravex::archive
