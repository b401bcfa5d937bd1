// Every command family of the program against the simulator's fault modes, on
// the serial pty and on TCP, pressed through the real windows. A failing press
// must show exactly its own failure message(s), leave the controls it would
// fill as they were and end within a bound that only a hang exceeds; a reply
// in pieces that fit the wait must go through with the right values.
//
// What runs: every family with no reply, a reply in pieces that fit, and one
// corrupt reply (the corrupt mode rotates over the families, so that each mode
// meets several of them); every fault mode on a set of families chosen to hold
// every way an exchange is made: the main window's exchange with one and two
// exchanges per press, reads and writes (clock, alarm limits, record-parameter
// write with its acknowledgement byte, the curve read), the record-parameter
// read that learns its length from the reply, the GPRS block read and write,
// the label table read and the label table write, and both history
// downloads. The rest of the families share those operations' ways, and the
// corrupt modes all end in the same retries there; the whole cross product
// would nearly double the run time (a failing press over TCP costs seconds)
// without reaching code the chosen set does not reach. The
// bulk transfer of a download is serial whatever the link; its own faults run
// once, over the serial link.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/command_families.h"
#include "app/main_window_fixture.h"

namespace ravex::app {
namespace {

using families::FaultMode;
using families::Wire;

struct Case {
    std::string family;
    FaultMode mode;
    Wire wire;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.family << "/" << families::FaultName(c.mode) << "/" << families::WireName(c.wire);
}

const char* const kEveryModeFamilies[] = {
    "ReadClock",      "ReadAlarmLimits", "ReadRecordParams",  "WriteRecordParams",
    "ReadCurve",      "ReadGprs",        "WriteGprs",         "ReadIdTable",
    "WriteTempLimitTable", "DownloadHistory", "DownloadLabelHistory",
};

const FaultMode kEveryMode[] = {
    FaultMode::NoReply,      FaultMode::Late,    FaultMode::BadChecksum, FaultMode::BadEndMark,
    FaultMode::BadStartByte, FaultMode::Shorter, FaultMode::Longer,      FaultMode::SplitFits,
    FaultMode::SplitTooSlow, FaultMode::Stall,
};

const FaultMode kCorruptModes[] = {FaultMode::BadChecksum, FaultMode::BadEndMark,
                                   FaultMode::BadStartByte, FaultMode::Shorter,
                                   FaultMode::Longer,       FaultMode::Stall};

const FaultMode kBulkModes[] = {FaultMode::BulkChecksum,  FaultMode::BulkEndMark,
                                FaultMode::BulkStartByte, FaultMode::BulkShorter,
                                FaultMode::BulkLonger,    FaultMode::BulkSplitFits,
                                FaultMode::BulkSplitTooSlow, FaultMode::BulkStall};

std::string NameOf(const Case& c) {
    return c.family + "_" + families::FaultName(c.mode) + "_" + families::WireName(c.wire);
}

// FNV-1a of the case name: every case has values of its own, the same on every run.
std::uint32_t SeedOf(const std::string& name) {
    std::uint32_t h = 2166136261u;
    for (const char c : name) h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
    return h;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const auto everyMode = [](const std::string& name) {
        for (const char* n : kEveryModeFamilies) {
            if (name == n) return true;
        }
        return false;
    };
    std::size_t rotation = 0;
    for (const families::Family& f : families::AllFamilies()) {
        std::vector<FaultMode> modes;
        if (everyMode(f.name)) {
            modes.assign(std::begin(kEveryMode), std::end(kEveryMode));
        } else {
            modes = {FaultMode::NoReply, FaultMode::SplitFits,
                     kCorruptModes[rotation++ % std::size(kCorruptModes)]};
        }
        for (const FaultMode m : modes) {
            for (const Wire w : {Wire::Serial, Wire::Tcp}) cases.push_back({f.name, m, w});
        }
    }
    for (const char* download : {"DownloadHistory", "DownloadLabelHistory"}) {
        for (const FaultMode m : kBulkModes) cases.push_back({download, m, Wire::Serial});
    }
    // The shards take every fourth case; in a fixed mixed order the slow TCP
    // cases spread over all of them instead of landing in two.
    std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) {
        return SeedOf(NameOf(a)) < SeedOf(NameOf(b));
    });
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return NameOf(info.param); }

class FaultMatrix : public MainWindow, public ::testing::WithParamInterface<Case> {};

TEST_P(FaultMatrix, PressEndsAsItMust) {
    const Case& c = GetParam();
    const families::Family& family = families::FamilyNamed(c.family);
    families::Bench bench{*dlg_, sim_.get(), messages_};
    families::Rng rng(SeedOf(NameOf(c)));
    const families::CaseResult r = families::RunCase(bench, family, c.wire, c.mode, rng);
    EXPECT_TRUE(r.ended) << r.why;
    EXPECT_TRUE(r.ok) << (r.expectedSuccess ? "expected to succeed: " : "expected to fail: ") << r.why;
    RecordProperty("elapsed_ms", static_cast<int>(r.elapsedMs));
}

INSTANTIATE_TEST_SUITE_P(Families, FaultMatrix, ::testing::ValuesIn(Cases()), CaseName);

// A limit group's two channels are two exchanges: the first one unanswered
// (its three attempts swallowed), the second answered. Only channel 1's
// message may show, channel 1's edits keep their texts, channel 2's get the
// logger's values; a write reaches the logger for channel 2 only.
struct PartialCase {
    const families::LimitGroupIds* group;
    std::uint8_t readCode, writeCode;
    bool write;
    Wire wire;
};

class FirstChannelUnanswered : public MainWindow, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(FirstChannelUnanswered, OnlyChannelOneFails) {
    const PartialCase& c = GetParam();
    const families::LimitGroupIds& g = *c.group;
    families::Bench bench{*dlg_, sim_.get(), messages_};
    families::UseWire(bench, c.wire);
    const std::array<sim::RawLimits, 2> held = {sim::RawLimits{-123, 456}, sim::RawLimits{-5, 1}};
    Sim().WithState([&](sim::LoggerState& s) { s.*g.field = held; });
    if (c.write) {
        SetText(g.ch1Upper, "30.0");
        SetText(g.ch1Lower, "-30.0");
        SetText(g.ch2Upper, "88.8");
        SetText(g.ch2Lower, "-7.7");
    } else {
        for (int id : {g.ch1Upper, g.ch1Lower, g.ch2Upper, g.ch2Lower}) SetText(id, "before");
    }
    sim::Fault silentThrice;
    silentThrice.answerFromRequest = 4;
    Sim().SetFault(c.write ? c.writeCode : c.readCode, silentThrice);
    Click(c.write ? g.write : g.read);

    EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(c.write ? g.ch1SetFailed : g.ch1ReadFailed)});
    const auto logger = Sim().StateCopy().*g.field;
    if (c.write) {
        EXPECT_EQ(logger[0], held[0]);  // never reached the logger
        EXPECT_EQ(logger[1], (sim::RawLimits{-77, 888}));
    } else {
        EXPECT_EQ(Text(g.ch1Upper), "before");
        EXPECT_EQ(Text(g.ch1Lower), "before");
        EXPECT_EQ(Text(g.ch2Upper), "0.1");
        EXPECT_EQ(Text(g.ch2Lower), "-0.5");
    }
}

std::vector<PartialCase> PartialCases() {
    std::vector<PartialCase> cases;
    for (const Wire w : {Wire::Serial, Wire::Tcp}) {
        for (const bool write : {false, true}) {
            cases.push_back({&families::kAlarmLimits, 0x0C, 0x0B, write, w});
            cases.push_back({&families::kControlLimits, 0x16, 0x15, write, w});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(LimitGroups, FirstChannelUnanswered, ::testing::ValuesIn(PartialCases()),
                         [](const ::testing::TestParamInfo<PartialCase>& info) {
                             return std::string(info.param.group->name) + (info.param.write ? "Write" : "Read") +
                                    families::WireName(info.param.wire);
                         });

}  // namespace
}  // namespace ravex::app
