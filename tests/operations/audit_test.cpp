// A write's way into the audit trail, against a real SQLite archive: the
// name of the operation it names (one of operations.h, or one a setting
// defines beside itself), its value object and what the operator was shown.
#include "operations/audit.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include "archive/session.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ravex::operations {
namespace {

// An operation no list of this library knows, as a setting written elsewhere
// defines it.
constexpr OperationInfo kWriteDisplayBrightness{"设置显示亮度", {}};

TEST(AuditWrite, StoresTheOperationTheWriteNamesWhereverItIsDefined) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    archive::ArchiveLocation at;
    at.path = dir.filePath("archive.sqlite").toStdString();

    struct Case {
        Write write;
        const char* result;
        const char* operation;
        const char* valuesSent;
    };
    const Case cases[] = {
        {{&kWriteDisplayBrightness, Values{{"level", 3}}}, "数据设置成功", "设置显示亮度", R"({"level":3})"},
        {{&kWriteClock, ClockValues({2026, 1, 2, 3, 4, 5})}, "时钟设置成功", "设置时钟",
         R"({"clock":"2026-01-02T03:04:05"})"},
        {{SwitchWrite(protocol::SwitchGroup::Alarm), SwitchValues({true, false})}, "数据设置失败", "设置报警开关",
         R"({"channel1":true,"channel2":false})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AuditWrite(at, Acting::As(archive::Archive::ActorWithoutArchive()), {"COM 3", 7}, c.write, c.result),
                  std::nullopt)
            << c.operation;
    }

    auto opened = archive::Archive::Open(at);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<archive::Archive>>(opened));
    auto read = std::get<std::unique_ptr<archive::Archive>>(opened)->AuditEntries();
    ASSERT_TRUE((std::holds_alternative<std::vector<archive::AuditEntry>>(read)));
    const auto& entries = std::get<std::vector<archive::AuditEntry>>(read);
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Case& c = cases[k];
        EXPECT_EQ(entries[k].operation, c.operation);
        EXPECT_EQ(entries[k].valuesSent, c.valuesSent);
        EXPECT_EQ(entries[k].result, c.result);
        EXPECT_EQ(entries[k].link, "COM 3");
        EXPECT_EQ(entries[k].address, 7);
        EXPECT_EQ(entries[k].user, archive::PcUserName());
        // Open mode keeps no role, no reason and reads no values before.
        EXPECT_EQ(entries[k].role, std::nullopt);
        EXPECT_EQ(entries[k].reason, std::nullopt);
        EXPECT_EQ(entries[k].valuesBefore, std::nullopt);
        // A name of today, whatever defined it, is shown as it is.
        EXPECT_EQ(ShownOperation(entries[k].operation, entries[k].valuesSent), c.operation);
    }
}

// Who made a write goes into its entry: the actor's user, in open mode no
// role; a reason given is kept in open mode too; where nobody could act
// (nobody signed in to a controlled archive) the PC's user is recorded with
// the refusal. Each of them chains: Verify() passes.
TEST(AuditWrite, RecordsTheActorTheReasonAndWhoWasRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    archive::ArchiveLocation at;
    at.path = dir.filePath("archive.sqlite").toStdString();
    const accounts::Actor open = archive::Archive::ActorWithoutArchive();

    struct Case {
        Acting by;
        Write write;
        const char* result;
        std::optional<std::string> reason;
    };
    Write withReason{&kWriteClock, ClockValues({2026, 1, 2, 3, 4, 5})};
    withReason.reason = "月度校准";
    Write plain{&kWriteClock, ClockValues({2026, 1, 2, 3, 4, 5})};
    plain.reason = "  ";  // nothing but blanks is no reason
    const Case cases[] = {
        {Acting::As(open, "月度校准"), withReason, "时钟设置成功", "月度校准"},
        {Acting::Nobody(archive::kMsgSignInRequired), plain, archive::kMsgSignInRequired, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AuditWrite(at, c.by, {"COM 3", 7}, c.write, c.result), std::nullopt);
    }
    auto opened = archive::Archive::Open(at);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<archive::Archive>>(opened));
    archive::Archive& store = *std::get<std::unique_ptr<archive::Archive>>(opened);
    const auto entries = std::get<std::vector<archive::AuditEntry>>(store.AuditEntries());
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t k = 0; k < entries.size(); ++k) {
        EXPECT_EQ(entries[k].user, archive::PcUserName());
        EXPECT_EQ(entries[k].role, std::nullopt);
        EXPECT_EQ(entries[k].reason, cases[k].reason);
        EXPECT_EQ(entries[k].result, cases[k].result);
    }
    const auto verified = store.Verify();
    ASSERT_TRUE(std::holds_alternative<archive::VerifyResult>(verified));
    EXPECT_TRUE(std::get<archive::VerifyResult>(verified).ok);
}

}  // namespace
}  // namespace ravex::operations
