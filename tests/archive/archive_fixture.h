// The archive test's fixture: an archive on a real SQLite file or on a real
// PostgreSQL server the tests start, the tools that change stored values
// behind its back, and small histories to store. Each test file derives its
// own suite from ArchiveTest and instantiates it for both engines.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>

#include "archive/archive.h"
#include "archive/pg_server.h"
#include "support/records.h"

namespace ravex::archive {

using protocol::LoggerKind;
using test::PgServer;
using test::RunProgram;

template <typename T>
inline T Must(Result<T> r) {
    if (auto* e = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << *e;
        return T{};
    }
    return std::move(std::get<T>(r));
}
template <typename T>
std::string ErrorOf(const Result<T>& r) {
    auto* e = std::get_if<std::string>(&r);
    return e ? *e : std::string();
}

// The time text of minute `n` after 2024-03-01 00:00, as the logger sends it.
inline std::string TimeText(int n) {
    char text[64];
    std::snprintf(text, sizeof text, "%d年%02d月%02d日%02d时%02d分", 2024, 3, 1 + n / 1440,
                  n / 60 % 24, n % 60);
    return text;
}
inline std::string Stamp(int n) {
    return StoredStamp(ravex::test::StampOfText(TimeText(n)));
}

// Records of minutes first .. first + count - 1; the values follow the minute.
inline device::DownloadedHistory Standard(int first, int count) {
    device::DownloadedHistory h;
    for (int n = first; n < first + count; ++n)
        h.records.push_back(
            ravex::test::StandardRecordOf(TimeText(n), (n % 400 - 200) / 10.0, (n % 1000) / 10.0));
    const std::string bulk = "bulk " + std::to_string(first) + "+" + std::to_string(count);
    h.bulk.assign(bulk.begin(), bulk.end());
    return h;
}

// The text the operator is shown for a download, its audit entry's result.
inline constexpr char kShown[] = "通信成功";

// The actor of an archive in open mode: the PC's user.
inline accounts::Actor OpenActorOf(Archive& archive) { return std::get<accounts::Actor>(archive.OpenActor()); }

inline DownloadMeta Meta(int address = 1, std::string link = "COM 3",
                  LoggerKind kind = LoggerKind::TemperatureHumidity) {
    DownloadMeta m;
    m.whenUtc = "2024-03-02T08:00:00Z";
    m.user = "operator";
    m.link = std::move(link);
    m.address = address;
    m.kind = kind;
    return m;
}

enum class Backend { Sqlite, Postgres };

class ArchiveTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        if (GetParam() == Backend::Sqlite) {
            path_ = dir_.path().toStdString() + "/archive.sqlite";
            location_.path = path_;
            return;
        }
        PgServer& pg = PgServer::Instance();
        if (pg.Missing())
            GTEST_SKIP() << pg.Problem();
        ASSERT_TRUE(pg.Running()) << pg.Problem();
        static std::atomic<int> counter{0};
        database_ = "archive_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        ASSERT_EQ(pg.CreateDatabase(database_), "");
        std::string error;
        auto loc = ParseLocation("postgresql://" + pg.superuser() +
                                     "@127.0.0.1:" + std::to_string(pg.port()) + "/" + database_,
                                 &error);
        ASSERT_TRUE(loc) << error;
        location_ = *loc;
    }

    std::unique_ptr<Archive> Open(const ArchiveLocation& where) {
        auto r = Archive::Open(where);
        if (auto* e = std::get_if<std::string>(&r)) {
            ADD_FAILURE() << *e;
            return nullptr;
        }
        return std::move(std::get<std::unique_ptr<Archive>>(r));
    }
    std::unique_ptr<Archive> Open() { return Open(location_); }

    // SQL run by the database's own tool, not by the program.
    std::string Tool(const std::string& sql) {
        std::string out, err;
        const int rc = GetParam() == Backend::Sqlite
                           ? RunProgram({"sqlite3", "-bail", path_, sql}, &out, &err)
                           : PgServer::Instance().Psql(database_, sql, &out, &err);
        EXPECT_EQ(rc, 0) << sql << ": " << err;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    long Count(const std::string& table) {
        return std::stol("0" + Tool("SELECT COUNT(*) FROM " + table));
    }

    QTemporaryDir dir_;
    std::string path_;
    std::string database_;
    ArchiveLocation location_;
};

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

}  // namespace ravex::archive
