// The history download end to end against the simulator: the sizes over the
// link the operator chose (the label ID list over the serial line), the bulk
// reply on the COM port, what is made of it, and how the download ends when
// the bulk reply is wrong, never starts or is cancelled.
#include "device/downloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "request_frame.h"
#include "protocol/frame.h"
#include "support/sim_fixture.h"

namespace ravex::device {
namespace {

using namespace ravex::protocol;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FixedEndpoint;
using test::Frame;

// The address handed to the Logger is also the one the tests build their expected frames with, so
// the two must stay the same constant.
constexpr int kAddress = 4;
// The expected stamps in the tests are worked out from this moment, so moving it means recomputing
// texts such as "2024年05月07日02时50分".
constexpr ClockTime kStart{2024, 5, 6, 7, 0, 0};

std::string LinkName(LinkKind kind) { return kind == LinkKind::Tcp ? "Tcp" : "Serial"; }

sim::Fault FaultOf(const std::function<void(sim::Fault&)>& set) {
    sim::Fault f;
    set(f);
    return f;
}

// Reads a signed 16-bit value, low byte first, and scales it from tenths. The cast to int16_t
// makes negatives work: bytes 18 FC give 0xFC18, which is -1000, so the result is -100.0. Without
// it the same bytes would read as 6453.6.
double RawTenths(const std::uint8_t* at) {
    return static_cast<std::int16_t>(at[0] | (at[1] << 8)) / 10.0;
}

// Every progress report, in order.
struct ProgressLog {
    std::vector<std::pair<int, int>> reports;
    // The returned hook keeps a pointer to this log, so the log has to outlive the downloader that
    // holds the hook. The tests declare the log first for that reason.
    Downloader::Hooks Hooks() {
        Downloader::Hooks hooks;
        hooks.progress = [this](int received, int expected) { reports.emplace_back(received, expected); };
        return hooks;
    }
};

class DownloaderTest : public test::SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        // Loggers get only a bare pointer to this object, so the fixture owns it for the length of
        // the test. It can be built only after the base set-up has run.
        endpoint_ = std::make_unique<FixedEndpoint>(Endpoint());
    }

    Logger MakeLogger(LinkKind kind, int com = kCom) {
        return Logger(link::LinkSettings{kind, com, endpoint_.get()}, kAddress);
    }

    // A standard logger with `records` records from kStart, 10 minutes apart.
    void StandardHistory(int records) {
        // The whole state is replaced rather than adjusted, so a test that loops over cases starts
        // each one without the labels or history of the case before.
        Sim().WithState([records](sim::LoggerState& s) {
            s = sim::LoggerState(LoggerKind::TemperatureHumidity);
            s.GenerateHistory(records, kStart, 10);
        });
    }

    // A label network of `labels` labels with `blocks` blocks from kStart, 30 minutes apart.
    void LabelHistory(int labels, int blocks) {
        // The labels are set up before the blocks, because the size of a block depends on their
        // number: with 3 labels a block takes 5 * (3 + 1) = 20 bytes.
        Sim().WithState([=](sim::LoggerState& s) {
            s = sim::LoggerState(LoggerKind::Label);
            s.SetUpLabels(labels);
            s.GenerateLabelHistory(blocks, kStart, 30);
        });
    }

    // The command codes the simulator received over `link`, in order.
    std::vector<int> CommandsOver(sim::Link link) {
        std::vector<int> out;
        for (const sim::ReceivedRequest& r : Sim().Requests()) {
            if (r.link == link) {
                out.push_back(r.bytes[2]);
            }
        }
        return out;
    }

    // Tells whether a request for the history itself has reached the simulator, as opposed to a
    // request for its size. It also serves as the signal to cancel on, polled while a download
    // runs on the worker.
    bool BulkRequestSeen() {
        for (const sim::ReceivedRequest& r : Sim().Requests()) {
            // The label bulk request has a code of its own. The standard one shares 0x17 with the
            // count request, so byte 4, the payload length, decides: 2 when the count is carried
            // along, 0 when the count is being asked for.
            if (r.bytes[2] == ToByte(CommandCode::ReadLabelHistory) ||
                (r.bytes[2] == ToByte(CommandCode::ReadHistoryRecords) && r.bytes[4] == 2)) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<FixedEndpoint> endpoint_;
};

class DownloadOverLink : public DownloaderTest, public ::testing::WithParamInterface<LinkKind> {
protected:
    LinkKind Kind() const { return GetParam(); }
    // The simulator has its own link type, so the parameter is translated before it is compared
    // with a received request.
    sim::Link Chosen() const { return Kind() == LinkKind::Tcp ? sim::Link::Tcp : sim::Link::Serial; }
};

TEST_P(DownloadOverLink, StandardHistoryArrivesWholeWithItsProgress) {
    constexpr int kRecords = 120;
    StandardHistory(kRecords);
    ProgressLog progress;
    Downloader downloader(progress.Hooks());
    Logger logger = MakeLogger(Kind());
    const DownloadOutcome outcome = downloader.Run(logger, LoggerKind::TemperatureHumidity);

    ASSERT_EQ(outcome.status, DownloadStatus::Done);
    EXPECT_FALSE(outcome.history.checksumBad);
    const auto& records = outcome.history.records;
    // This has to be an ASSERT, since the code below takes the front and back and indexes up to
    // kRecords.
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kRecords));
    EXPECT_EQ(StampText(records.front().stamp), "2024年05月06日07时00分");
    EXPECT_EQ(StampText(records.back().stamp),
              "2024年05月07日02时50分");  // 119 steps of 10 minutes later
    // The expected values come from the simulator's own stored history, so the test does not
    // depend on which readings GenerateHistory makes up.
    const sim::LoggerState state = Sim().StateCopy();
    for (int k = 0; k < kRecords; ++k) {
        const auto& stored = state.history[static_cast<std::size_t>(k)];
        ASSERT_EQ(records[k].channel1, stored.channel1) << "record " << k;
        ASSERT_EQ(records[k].channel2, stored.channel2) << "record " << k;
    }
    EXPECT_TRUE(outcome.history.labelIds.empty());
    EXPECT_TRUE(outcome.history.labels.empty());

    // The count over the chosen link; the bulk request, which carries the
    // count, on the COM port.
    const auto requests = Sim().Requests();
    // Exactly two requests also means that neither was repeated: a retry on a reply that was fine
    // would show up here.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].link, Chosen());
    EXPECT_EQ(requests[0].bytes, Frame(kAddress, 0x17));
    EXPECT_EQ(requests[1].link, sim::Link::Serial);
    // The count travels low byte first, 120 as 78 00. The high byte is written as a fixed 0, so
    // kRecords has to stay below 256 for this line to hold.
    EXPECT_EQ(requests[1].bytes, Frame(kAddress, 0x17, 0, {kRecords, 0x00}));

    // A record takes 10 bytes and the envelope 8 more, so 120 records make 1208 bytes. The
    // progress hook counts these same raw bytes, envelope included.
    const int total = 10 * kRecords + 8;
    // The reply's bytes are kept as they came, envelope included.
    ASSERT_EQ(outcome.history.bulk.size(), static_cast<std::size_t>(total));
    EXPECT_EQ(outcome.history.bulk.front(), 0xC2);
    EXPECT_EQ(outcome.history.bulk[outcome.history.bulk.size() - 2], 0x55);
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back(), std::make_pair(total, total));
    for (std::size_t i = 0; i < progress.reports.size(); ++i) {
        // The expected total is known from the count before the bulk reply starts, so it may not
        // change from one report to the next.
        EXPECT_EQ(progress.reports[i].second, total);
        if (i > 0) {
            // Strictly greater, not just no smaller: a poll that brought no new bytes must not
            // produce a report.
            EXPECT_GT(progress.reports[i].first, progress.reports[i - 1].first);
        }
    }
}

TEST_P(DownloadOverLink, LabelHistoryArrivesPerLabelAfterItsIds) {
    constexpr int kLabels = 3;
    constexpr int kBlocks = 5;
    // A block holds one 5-byte slot per label and one further slot of the same size: 5 blocks * 5
    // bytes * 4 slots = 100 bytes. The bulk request below carries this as a single low byte, so it
    // must stay under 256.
    constexpr int kPayload = kBlocks * 5 * (kLabels + 1);
    LabelHistory(kLabels, kBlocks);
    ProgressLog progress;
    Downloader::Hooks hooks = progress.Hooks();
    // What the hook saw when the IDs came: the bulk must not have been asked for yet.
    std::optional<std::vector<int>> idsSeen;
    bool bulkAskedBeforeIds = false;
    bool progressBeforeIds = false;
    // The order can only be observed from inside the hook, because after Run returns the IDs, the
    // bulk request and the progress have all happened. The lambda refers to locals declared before
    // the downloader, so they outlive it.
    hooks.labelIds = [&](const std::vector<int>& ids) {
        idsSeen = ids;
        bulkAskedBeforeIds = BulkRequestSeen();
        progressBeforeIds = !progress.reports.empty();
    };
    Downloader downloader(std::move(hooks));
    Logger logger = MakeLogger(Kind());
    const DownloadOutcome outcome = downloader.Run(logger, LoggerKind::Label);

    ASSERT_EQ(outcome.status, DownloadStatus::Done);
    EXPECT_FALSE(outcome.history.checksumBad);
    // Comparing the optional itself also fails when the hook was never called, since an empty
    // optional equals no vector.
    EXPECT_EQ(idsSeen, (std::vector<int>{1001, 1002, 1003}));
    EXPECT_FALSE(bulkAskedBeforeIds);
    EXPECT_FALSE(progressBeforeIds);
    EXPECT_EQ(outcome.history.labelIds, (std::vector<int>{1001, 1002, 1003}));
    EXPECT_TRUE(outcome.history.records.empty());

    const auto& labels = outcome.history.labels;
    ASSERT_EQ(labels.size(), static_cast<std::size_t>(kLabels));
    const sim::LoggerState state = Sim().StateCopy();
    for (int j = 0; j < kLabels; ++j) {
        ASSERT_EQ(labels[j].size(), static_cast<std::size_t>(kBlocks)) << "label " << j;
        for (int b = 0; b < kBlocks; ++b) {
            // A block is 20 bytes here and a label's slot 5, so block 2 of label 1 starts at 2 *
            // 20 + 1 * 5 = 45. Within the slot, bytes 0-1 are channel 1, bytes 2-3 channel 2 and
            // byte 4 the alarm.
            const std::uint8_t* reading = state.labelHistory.data() + b * 5 * (kLabels + 1) + j * 5;
            const Record& r = labels[j][b];
            EXPECT_DOUBLE_EQ(r.channel1 / 10.0, RawTenths(reading)) << j << "/" << b;
            // A label without a second channel sends -1000 tenths.
            EXPECT_DOUBLE_EQ(r.channel2.value_or(-1000) / 10.0, RawTenths(reading + 2))
                << j << "/" << b;
            EXPECT_EQ(r.alarm, reading[4]) << j << "/" << b;
        }
        EXPECT_EQ(StampText(labels[j].front().stamp), "2024年05月06日07时00分");
        // Five blocks are four steps of 30 minutes, so the last stamp lies two hours after 07:00.
        EXPECT_EQ(StampText(labels[j].back().stamp), "2024年05月06日09时00分");
    }

    // The size over the chosen link; the ID list and the bulk request (which
    // carries the payload size) on the COM port.
    const auto requests = Sim().Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].link, Chosen());
    EXPECT_EQ(requests[0].bytes, Frame(kAddress, 0x26));
    EXPECT_EQ(requests[1].link, sim::Link::Serial);
    EXPECT_EQ(requests[1].bytes, Frame(kAddress, 0x25));
    EXPECT_EQ(requests[2].link, sim::Link::Serial);
    EXPECT_EQ(requests[2].bytes, Frame(kAddress, 0x27, 0, {kPayload, 0x00}));

    ASSERT_FALSE(progress.reports.empty());
    // The 100 payload bytes come with the same 8 bytes of envelope as a standard reply, so the
    // last report is 108 of 108.
    EXPECT_EQ(progress.reports.back(), std::make_pair(kPayload + 8, kPayload + 8));
}

TEST_P(DownloadOverLink, EmptyHistoryIsDoneWithoutABulkRequest) {
    struct Case {
        const char* what;
        LoggerKind kind;
        std::function<void(sim::LoggerState&)> setUp;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {"standard, no records", LoggerKind::TemperatureHumidity,
         [](sim::LoggerState& s) { s = sim::LoggerState(LoggerKind::TemperatureHumidity); }, {}},
        // The IDs are still there to list.
        {"label network, empty payload", LoggerKind::Label,
         [](sim::LoggerState& s) {
             s = sim::LoggerState(LoggerKind::Label);
             s.SetUpLabels(2);
         },
         {1001, 1002}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The simulator is shared by the cases of the loop. Without this, requests left from an
        // earlier case would be counted by BulkRequestSeen below.
        Sim().ClearRequests();
        Sim().WithState(c.setUp);
        ProgressLog progress;
        Downloader downloader(progress.Hooks());
        Logger logger = MakeLogger(Kind());
        const DownloadOutcome outcome = downloader.Run(logger, c.kind);
        EXPECT_EQ(outcome.status, DownloadStatus::Done);
        EXPECT_TRUE(outcome.history.records.empty());
        EXPECT_EQ(outcome.history.labelIds, c.ids);
        // This accepts either no label lists or one empty list per label; what matters is that
        // none of them holds a record.
        for (const auto& label : outcome.history.labels) {
            EXPECT_TRUE(label.empty());
        }
        EXPECT_FALSE(outcome.history.checksumBad);
        EXPECT_TRUE(progress.reports.empty());
        EXPECT_FALSE(BulkRequestSeen());
    }
}

// Each test of the suite runs once per link, and the generator puts "Serial" or "Tcp" at the end
// of its name.
INSTANTIATE_TEST_SUITE_P(BothLinks, DownloadOverLink, ::testing::Values(LinkKind::Serial, LinkKind::Tcp),
                         [](const auto& info) { return LinkName(info.param); });

// --- wrong replies ----------------------------------------------------------------

TEST_F(DownloaderTest, BulkReplyIsCheckedAsAFrame) {
    // 12 records make a bulk reply of 128 bytes; a label network of 3 labels
    // with 4 blocks one of 88.
    struct Case {
        const char* what;
        LoggerKind kind;
        sim::Fault fault;
        DownloadStatus status;
        bool checksumBad;
    };
    // Confines a fault to the bulk reply. Without bulkOnly the size or ID exchange would be
    // spoiled as well, and the download would fail before reaching the step under test.
    const auto bulk = [](const std::function<void(sim::Fault&)>& set) {
        return FaultOf([&](sim::Fault& f) {
            f.bulkOnly = true;
            set(f);
        });
    };
    // The 128 noise bytes match the true reply length of 12 records, 12 * 10 + 8, so length alone
    // cannot refuse them. The 40 bytes of the stalled reply are less than half of the 88 due, 4 *
    // 20 + 8.
    const Case cases[] = {
        // A wrong checksum is only noted: the records are kept as they came.
        {"standard, wrong checksum", LoggerKind::TemperatureHumidity, bulk([](sim::Fault& f) { f.badChecksum = true; }),
         DownloadStatus::Done, true},
        {"label, wrong checksum", LoggerKind::Label, bulk([](sim::Fault& f) { f.badChecksum = true; }),
         DownloadStatus::Done, true},
        {"standard, no start byte", LoggerKind::TemperatureHumidity,
         bulk([](sim::Fault& f) { f.badStartByte = true; }), DownloadStatus::Failed, false},
        {"label, no end mark", LoggerKind::Label, bulk([](sim::Fault& f) { f.badEndMark = true; }),
         DownloadStatus::Failed, false},
        {"standard, noise of the whole length", LoggerKind::TemperatureHumidity,
         bulk([](sim::Fault& f) { f.floodBytes = 128; }), DownloadStatus::Failed, false},
        // The empty polls run out long before the rest would come.
        {"label, stops halfway", LoggerKind::Label, bulk([](sim::Fault& f) { f.stallAfterBytes = 40; }),
         DownloadStatus::Failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim().ClearFaults();
        if (c.kind == LoggerKind::Label) {
            LabelHistory(3, 4);
        } else {
            StandardHistory(12);
        }
        // No command is named, so the one call covers both kinds of bulk request, and bulkOnly
        // inside the fault does the narrowing.
        Sim().SetFault(std::nullopt, c.fault);
        Downloader downloader;
        Logger logger = MakeLogger(LinkKind::Serial);
        const DownloadOutcome outcome = downloader.Run(logger, c.kind);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.history.checksumBad, c.checksumBad);
        if (c.status == DownloadStatus::Done) {
            if (c.kind == LoggerKind::Label) {
                ASSERT_EQ(outcome.history.labels.size(), 3u);
                EXPECT_EQ(outcome.history.labels[0].size(), 4u);
            } else {
                EXPECT_EQ(outcome.history.records.size(), 12u);
            }
        } else {
            // Nothing of a failed download is kept, the label IDs included.
            EXPECT_TRUE(outcome.history.records.empty());
            EXPECT_TRUE(outcome.history.labelIds.empty());
            EXPECT_TRUE(outcome.history.labels.empty());
        }
    }
}

// The size and ID exchanges come first, and the bulk request needs what they bring, so silence in
// one of them has to end the download there. The simulator records unanswered requests too, which
// lets the test tell that no bulk request followed.
TEST_F(DownloaderTest, UnansweredSizeOrIdListFailsBeforeTheBulkRequest) {
    struct Case {
        const char* what;
        LoggerKind kind;
        CommandCode silent;
    };
    const Case cases[] = {
        {"record count", LoggerKind::TemperatureHumidity, CommandCode::ReadHistoryCount},
        {"label payload size", LoggerKind::Label, CommandCode::ReadLabelHistorySize},
        {"label ID list", LoggerKind::Label, CommandCode::ReadLabelIdMap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim().ClearFaults();
        Sim().ClearRequests();
        if (c.kind == LoggerKind::Label) {
            LabelHistory(3, 4);
        } else {
            StandardHistory(12);
        }
        Sim().SetFault(ToByte(c.silent), FaultOf([](sim::Fault& f) { f.noReply = true; }));
        bool idsHookCalled = false;
        Downloader::Hooks hooks;
        // In the ID list case the size has already been answered when the list stays away; the
        // hook must still not be called with an empty list.
        hooks.labelIds = [&](const std::vector<int>&) { idsHookCalled = true; };
        Downloader downloader(std::move(hooks));
        Logger logger = MakeLogger(LinkKind::Serial);
        const DownloadOutcome outcome = downloader.Run(logger, c.kind);
        EXPECT_EQ(outcome.status, DownloadStatus::Failed);
        EXPECT_FALSE(idsHookCalled);
        EXPECT_FALSE(BulkRequestSeen());
    }
}

TEST_F(DownloaderTest, SizeReplyWithTheSignBitSetIsNoSize) {
    Sim().WithState([](sim::LoggerState& s) {
        s.GenerateHistory(3, kStart, 10);
        // 0x8003 is 32771 unsigned and -32765 as a signed 16-bit number. Its low bits are 3, the
        // number of records really held, so simply dropping the top bit would pass for a good
        // count; the download has to fail instead.
        s.announcedHistoryCount = 0x8003;
    });
    Downloader downloader;
    Logger logger = MakeLogger(LinkKind::Serial);
    EXPECT_EQ(downloader.Run(logger, LoggerKind::TemperatureHumidity).status, DownloadStatus::Failed);
    EXPECT_FALSE(BulkRequestSeen());
}

// --- cancel -----------------------------------------------------------------------

// A cancel from another thread while the bulk reply is on its way: the
// download ends soon after with nothing in it, long before the reply would
// have been complete.
class DownloaderCancel : public DownloaderTest {
protected:
    // Runs the download on the downloader's worker, cancels it from this
    // thread once `ready` says so, and gives the outcome and the time from the
    // cancel to the end.
    struct Cancelled {
        // Stays empty when the download did not end within 30 seconds of the cancel, which the
        // tests report as their first failure.
        std::optional<DownloadOutcome> outcome;
        Clock::duration afterCancel{};
    };
    Cancelled RunAndCancel(Logger logger, const std::function<bool()>& ready,
                           std::shared_ptr<std::promise<void>> progressed = nullptr) {
        Downloader::Hooks hooks;
        if (progressed) {
            // Progress is reported repeatedly, but a promise may be set only once and throws the
            // second time, hence call_once. The flag sits in a shared_ptr because std::function
            // needs a copyable lambda and a once_flag cannot be copied.
            hooks.progress = [progressed, once = std::make_shared<std::once_flag>()](int, int) {
                std::call_once(*once, [&] { progressed->set_value(); });
            };
        }
        Downloader downloader(std::move(hooks));
        std::promise<DownloadOutcome> done;
        auto finished = done.get_future();
        downloader.Start(std::move(logger), LoggerKind::TemperatureHumidity,
                         [&done](DownloadOutcome o) { done.set_value(std::move(o)); });
        const auto deadline = Clock::now() + 20s;
        while (!ready() && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        Cancelled result;
        // An EXPECT, since gtest's ASSERT needs a function returning void. Carrying on is also
        // wanted: the worker is running and still has to be cancelled and joined.
        EXPECT_TRUE(ready()) << "the bulk reply never got under way";
        // Taken before the call, so time spent inside Cancel itself counts towards the limit the
        // tests set.
        const auto cancelledAt = Clock::now();
        downloader.Cancel();
        if (finished.wait_for(30s) == std::future_status::ready) {
            result.afterCancel = Clock::now() - cancelledAt;
            result.outcome = finished.get();
        }
        // The worker's callback refers to the local promise, so the worker must be finished before
        // this function returns and the promise goes away.
        downloader.Join();
        return result;
    }
};

TEST_F(DownloaderCancel, DuringTheWaitForTheFirstByte) {
    StandardHistory(50);
    // The reply would start 8 s after the request; the reader waits up to 10 s.
    Sim().SetFault(std::nullopt, FaultOf([](sim::Fault& f) {
                       f.bulkOnly = true;
                       f.delayMs = 8000;
                   }));
    // The cancel goes out as soon as the simulator has the bulk request. With the reply held back
    // for 8 seconds, the reader is then waiting with no byte received.
    const Cancelled c = RunAndCancel(MakeLogger(LinkKind::Serial), [this] { return BulkRequestSeen(); });
    ASSERT_TRUE(c.outcome.has_value()) << "the download did not end";
    EXPECT_EQ(c.outcome->status, DownloadStatus::Cancelled);
    EXPECT_TRUE(c.outcome->history.records.empty());
    // Half of the 8-second delay: an end this early must come from the cancel and not from the
    // reply arriving.
    EXPECT_LT(c.afterCancel, 4s);
}

TEST_F(DownloaderCancel, ACancelDoesNotCarryOverToTheNextDownload) {
    StandardHistory(20);
    Downloader downloader;
    // Nothing is running yet, so this cancel has no download to end. Start must begin with a clear
    // state, or the download below would come out as Cancelled with no records.
    downloader.Cancel();  // e.g. the operator pressed 取消 as the last download ended
    std::promise<DownloadOutcome> done;
    auto finished = done.get_future();
    downloader.Start(MakeLogger(LinkKind::Serial), LoggerKind::TemperatureHumidity,
                     [&done](DownloadOutcome o) { done.set_value(std::move(o)); });
    ASSERT_EQ(finished.wait_for(30s), std::future_status::ready);
    const DownloadOutcome outcome = finished.get();
    downloader.Join();
    EXPECT_EQ(outcome.status, DownloadStatus::Done);
    EXPECT_EQ(outcome.history.records.size(), 20u);
}

TEST_F(DownloaderCancel, WhileTheReplyIsArriving) {
    // A line of 400 bytes a second on a simulator of its own: the 4008 bytes
    // of 400 records take ten seconds.
    sim::LoggerSimulator::Options options;
    options.portDir = portDir_->Path();
    // The fixture's simulator keeps serving kCom, so this one takes the next number in the same
    // port directory and leaves TCP alone.
    options.comNumber = kCom + 1;
    options.serveTcp = false;
    options.serialBytesPerSecond = 400;
    sim::LoggerState state(LoggerKind::TemperatureHumidity);
    state.GenerateHistory(400, kStart, 10);
    sim::LoggerSimulator slow(options, state);
    std::string error;
    ASSERT_TRUE(slow.Start(&error)) << error;

    auto progressed = std::make_shared<std::promise<void>>();
    // A shared_future can be copied into the std::function that polls it, which a plain future
    // cannot. It becomes ready at the first progress report, so the cancel falls in the middle of
    // the reply.
    auto firstPiece = progressed->get_future().share();
    const Cancelled c = RunAndCancel(
        MakeLogger(LinkKind::Serial, kCom + 1),
        [firstPiece] { return firstPiece.wait_for(0s) == std::future_status::ready; }, progressed);
    ASSERT_TRUE(c.outcome.has_value()) << "the download did not end";
    EXPECT_EQ(c.outcome->status, DownloadStatus::Cancelled);
    // Pieces of the reply had arrived by then, but the records in them are dropped rather than
    // handed over as a short history.
    EXPECT_TRUE(c.outcome->history.records.empty());
    // A reply cut off by a cancel must not be reported as one with a wrong checksum.
    EXPECT_FALSE(c.outcome->history.checksumBad);
    EXPECT_LT(c.afterCancel, 4s);
    slow.Stop();
}

}  // namespace
}  // namespace ravex::device
