// The history download of the main window against the simulator: both
// protocols, both links for the size request, faults, cancel and closing, and
// the label filter.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_window_fixture.h"
#include "app/report_dlg.h"
#include "history/chart_data.h"
#include "link/bulk_reader.h"
#include "link/frame_trace.h"
#include "protocol/history_records.h"
#include "resources/dialog_ids.h"
#include "support/records.h"

namespace ravex::app {
namespace {

using namespace ravex::resources;

using sim::Link;

// The standard protocol uses this one command for two requests: 7 bytes ask for the number of
// records, 9 bytes for the records themselves. Tests must therefore look at the length too.
constexpr std::uint8_t kSizeCommand = 0x17;
// Labels have a command for each step, sent in the order size, ID list, bulk. Only the numbers are
// fixed here; the order is checked from the simulator's log.
constexpr std::uint8_t kLabelSizeCommand = 0x26;
constexpr std::uint8_t kIdListCommand = 0x25;
constexpr std::uint8_t kLabelBulkCommand = 0x27;
const protocol::ClockTime kStart{2009, 3, 5, 8, 7, 0};

using test::WaitUntil;

// "%.1f" of raw tenths, as the C library prints it.
QString Tenths(std::int16_t raw) {
    // Dividing by 10.0 keeps the decimal: raw -5 gives "-0.5". The longest value, "-3276.8", fits
    // the buffer easily.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", raw / 10.0);
    return QString::fromLatin1(text);
}

// What the tests compare of a request the simulator received. The length is part of it because the
// size and the bulk request of the standard protocol share a command.
struct SeenRequest {
    Link link;
    std::uint8_t command;
    std::size_t length;
    bool operator==(const SeenRequest&) const = default;
};

// GoogleTest finds this by its name and prints it when a comparison fails, for example "serial
// 17/9" with the command in hex and the length in decimal.
void PrintTo(const SeenRequest& r, std::ostream* os) {
    *os << (r.link == Link::Serial ? "serial " : "tcp ") << std::hex << int(r.command) << "/"
        << std::dec << r.length;
}

// Sets the simulated logger's state, operates the window as an operator would, and compares the
// list with the requests the simulator logged. The simulator can be swapped for a slow one in the
// middle of a test.
class HistoryDownload : public MainWindow {
protected:
    // Waits for the download's end, whether it worked or not; the tests read the outcome from the
    // messages and the list afterwards.
    void Download(int timeoutMs = 60'000) {
        Click(IDC_DOWNLOAD);
        ASSERT_TRUE(WaitUntil([&] { return !dlg_->IsDownloadRunning(); }, timeoutMs))
            << "the download did not end";
    }
    void Setup(const std::function<void(sim::LoggerState&)>& f) { Sim().WithState(f); }

    // The simulator again, its serial side paced at about 9600 baud.
    void UsePacedSimulator() {
        // The state is copied out first so that the slow simulator offers the same history. The
        // old one is stopped before its successor starts, as both use the same port folder and
        // number.
        const sim::LoggerState state = Sim().StateCopy();
        sim_->Stop();
        sim::LoggerSimulator::Options options;
        options.portDir = portDir_->Path();
        options.comNumber = kCom;
        // A byte takes ten bits on the line with its start and stop bit, so 960 bytes a second
        // match 9600 baud. A bulk reply of 1000 records, 10,008 bytes, then takes over ten
        // seconds.
        options.serialBytesPerSecond = 960;
        sim_ = std::make_unique<sim::LoggerSimulator>(options, state);
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
    }

    platform::CListCtrl& List() { return *dlg_->m_listHistory; }
    QString Cell(int row, int column) { return List().GetItemText(row, column); }
    platform::CComboBox& Filter() { return *dlg_->m_comboFilter; }
    // Reads the entries in displayed order, which for the filter is sorted text and not the order
    // of the ID list.
    QStringList FilterItems() {
        QStringList items;
        for (int i = 0; i < Filter().GetCount(); ++i) items << Filter().itemText(i);
        return items;
    }
    // Setting the index alone does not send activated, the signal Qt keeps for a choice made by
    // the user, so it is emitted here.
    void ChooseFilter(int index) {
        Filter().setCurrentIndex(index);
        emit Filter().activated(index);
    }
    // Reduces the log to link, command byte and length, in order of arrival. The command is the
    // third byte of a request.
    std::vector<SeenRequest> Seen() {
        std::vector<SeenRequest> seen;
        for (const auto& r : Sim().Requests()) seen.push_back({r.link, r.bytes[2], r.bytes.size()});
        return seen;
    }
    // Looks for 9 bytes and not only for the command, since the 7-byte size request of the
    // standard protocol carries the same one and goes out earlier.
    bool BulkRequested(std::uint8_t command) {
        for (const auto& r : Sim().Requests()) {
            if (r.bytes[2] == command && r.bytes.size() == 9) return true;
        }
        return false;
    }
    QProgressBar* ProgressBar() {
        return qobject_cast<QProgressBar*>(dlg_->m_dlgProgress->GetDlgItem(IDC_PROGRESS_BAR));
    }
    // A download of `records` records whose bulk reply never comes, running
    // once the bulk request has gone out.
    void StartDownloadWaitingForItsBulkReply(int records) {
        // The fault is limited to the bulk reply, so the size request is still answered and the
        // download gets as far as waiting for records that never come.
        Setup([records](sim::LoggerState& s) { s.GenerateHistory(records, kStart, 10); });
        sim::Fault silent;
        silent.noReply = true;
        silent.bulkOnly = true;
        Sim().SetFault(kSizeCommand, silent);
        Click(IDC_DOWNLOAD);
        ASSERT_TRUE(WaitUntil([&] { return BulkRequested(kSizeCommand); }, 10'000));
    }
    // Checks the window as well as the list: after a failed or cancelled download the button must
    // be usable again and the progress window gone.
    void ExpectNothingListed() {
        EXPECT_EQ(List().GetItemCount(), 0);
        EXPECT_EQ(Text(IDC_RECORD_COUNT), QStringLiteral("0"));
        EXPECT_TRUE(dlg_->GetDlgItem(IDC_DOWNLOAD)->isEnabled());
        EXPECT_FALSE(dlg_->m_dlgProgress->isVisible());
    }
};

// Each TEST_P of this class runs twice, once with the serial link chosen and once with TCP.
class HistoryDownloadOnBothLinks : public HistoryDownload,
                                   public ::testing::WithParamInterface<LinkKind> {};
INSTANTIATE_TEST_SUITE_P(Links, HistoryDownloadOnBothLinks,
                         ::testing::Values(LinkKind::Serial, LinkKind::Tcp), LinkName);

TEST_P(HistoryDownloadOnBothLinks, RecordsAreListedNumberedFromZero) {
    // Steps of 60 minutes change the hour and leave the minute, hence 09:07 in the second row.
    Setup([](sim::LoggerState& s) { s.GenerateHistory(1000, kStart, 60); });
    UseLink(GetParam());
    Download();
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("通信成功")});

    const auto history = Sim().StateCopy().history;
    ASSERT_EQ(List().GetItemCount(), 1000);
    EXPECT_EQ(Text(IDC_RECORD_COUNT), QStringLiteral("1000"));
    EXPECT_EQ(Cell(0, 0), QStringLiteral("0"));
    EXPECT_EQ(Cell(0, 1), QStringLiteral("2009年03月05日08时07分"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("2009年03月05日09时07分"));
    // The first two, one in the middle and the last row; a shift by one anywhere in the list would
    // show at one of them.
    for (int k : {0, 1, 500, 999}) {
        EXPECT_EQ(Cell(k, 0), QString::number(k));
        EXPECT_EQ(Cell(k, 2), Tenths(history[static_cast<std::size_t>(k)].channel1)) << k;
        EXPECT_EQ(Cell(k, 3), Tenths(history[static_cast<std::size_t>(k)].channel2)) << k;
    }
    // Only the size request takes the chosen link; the bulk transfer is serial.
    const Link chosen = GetParam() == LinkKind::Tcp ? Link::Tcp : Link::Serial;
    // The whole log is compared, so a repeated or additional request fails the test as surely as
    // one on the wrong link.
    EXPECT_EQ(Seen(), (std::vector<SeenRequest>{{chosen, kSizeCommand, 7},
                                                {Link::Serial, kSizeCommand, 9}}));
    // Checks the last request byte by byte, which the comparison by length and command above does
    // not do.
    EXPECT_EQ(Sim().Requests().back().bytes, protocol::BuildReadHistoryRecordsRequest(1, 1000));
    EXPECT_TRUE(dlg_->GetDlgItem(IDC_DOWNLOAD)->isEnabled());
    EXPECT_FALSE(dlg_->m_dlgProgress->isVisible());
}

TEST_P(HistoryDownloadOnBothLinks, LabelHistoryIsListedLabelAfterLabelAndFiltered) {
    Setup([](sim::LoggerState& s) {
        s.SetUpLabels(3);
        s.GenerateLabelHistory(4, {2010, 3, 5, 8, 0, 0}, 10);
    });
    ChooseKind(4);
    UseLink(GetParam());
    Download();
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("通信成功")});

    const Link chosen = GetParam() == LinkKind::Tcp ? Link::Tcp : Link::Serial;
    // Here too the chosen link carries the size request alone; the ID list and the records are
    // fetched over the serial line.
    EXPECT_EQ(Seen(), (std::vector<SeenRequest>{{chosen, kLabelSizeCommand, 7},
                                                {Link::Serial, kIdListCommand, 7},
                                                {Link::Serial, kLabelBulkCommand, 9}}));
    ASSERT_EQ(List().GetItemCount(), 12);
    EXPECT_EQ(Text(IDC_RECORD_COUNT), QStringLiteral("12"));
    for (int row = 0; row < 12; ++row) {
        // Label rows count from 1, while the standard list counts from 0.
        EXPECT_EQ(Cell(row, 0), QString::number(row + 1));
        // The logger sends blocks with one record for each label, yet the list is grouped: rows 0
        // to 3 are label 1001, 4 to 7 are 1002, 8 to 11 are 1003.
        EXPECT_EQ(Cell(row, 1), QString::number(1001 + row / 4));  // in ID-list order
    }
    EXPECT_EQ(Cell(0, 2), QStringLiteral("2010年03月05日08时00分"));
    // Row 3 is the fourth record of the first label, three steps of ten minutes after 08:00.
    EXPECT_EQ(Cell(3, 2), QStringLiteral("2010年03月05日08时30分"));
    EXPECT_EQ(FilterItems(), (QStringList{"1001", "1002", "1003"}));

    ChooseFilter(1);
    ASSERT_EQ(List().GetItemCount(), 4);
    EXPECT_EQ(Text(IDC_RECORD_COUNT), QStringLiteral("4"));
    for (int row = 0; row < 4; ++row) {
        // Numbering starts again at 1 for the filtered rows instead of keeping the numbers 5 to 8
        // they had in the full list.
        EXPECT_EQ(Cell(row, 0), QString::number(row + 1));
        EXPECT_EQ(Cell(row, 1), QStringLiteral("1002"));
    }

    // Both links run this test and would write the same file, so only the serial run does.
    if (const QString dir = qEnvironmentVariable("RAVEX_SNAPSHOT_DIR");
        !dir.isEmpty() && GetParam() == LinkKind::Serial) {
        ChooseFilter(0);
        EXPECT_TRUE(dlg_->grab().save(QDir(dir).filePath("history_label.png")));
    }
}

TEST_F(HistoryDownload, SingleTemperatureLoggerShowsErrForChannel2) {
    Setup([](sim::LoggerState& s) {
        s.kind = protocol::LoggerKind::SingleTemperature;
        s.GenerateHistory(20, kStart, 10);
        // A plausible value in the data proves that ERR comes from the logger's kind and not from
        // the bytes received.
        s.history[3].channel2 = 123;  // whatever the bytes say
    });
    ChooseKind(0);
    Download();
    ASSERT_EQ(List().GetItemCount(), 20);
    for (int row = 0; row < 20; ++row) {
        EXPECT_EQ(Cell(row, 3), QStringLiteral("ERR")) << row;
    }
}

TEST_F(HistoryDownload, PacedAtTheLineRateTheWindowStaysResponsive) {
    Setup([](sim::LoggerState& s) { s.GenerateHistory(1000, kStart, 10); });
    UsePacedSimulator();
    int ticks = 0;
    QTimer ui;
    // The timer belongs to the test's own thread and fires only while that thread handles events.
    // Growing ticks therefore show that the download does not block the window.
    QObject::connect(&ui, &QTimer::timeout, [&] { ++ticks; });
    ui.start(100);

    Click(IDC_DOWNLOAD);
    // Disabled as soon as the click returns, so a second download cannot be started over the
    // first.
    EXPECT_FALSE(dlg_->GetDlgItem(IDC_DOWNLOAD)->isEnabled());
    // The bar moves while the bytes come in, and the UI thread keeps working.
    ASSERT_TRUE(WaitUntil([&] { return ProgressBar()->value() > 0; }, 20'000));
    EXPECT_TRUE(dlg_->m_dlgProgress->isVisible());
    // The value must still be short of the end here, which shows that the bar moves during the
    // transfer and does not jump once it is over.
    EXPECT_LT(ProgressBar()->value(), ProgressBar()->maximum());
    // The bar counts bytes: ten for each record and eight for the frame around them.
    EXPECT_EQ(ProgressBar()->maximum(), 10 * 1000 + 8);
    const int ticksBefore = ticks;
    // More than five further ticks at 100 ms mean over half a second of a live event loop during
    // the transfer.
    ASSERT_TRUE(WaitUntil([&] { return ticks > ticksBefore + 5; }, 5'000));
    if (const QString dir = qEnvironmentVariable("RAVEX_SNAPSHOT_DIR"); !dir.isEmpty()) {
        EXPECT_TRUE(dlg_->m_dlgProgress->grab().save(QDir(dir).filePath("progress_window.png")));
    }
    ASSERT_TRUE(WaitUntil([&] { return !dlg_->IsDownloadRunning(); }, 60'000));
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("通信成功")});
    EXPECT_EQ(List().GetItemCount(), 1000);

    // The label protocol at the same pace.
    messages_.Clear();
    Sim().WithState([](sim::LoggerState& s) {
        // Three labels with 30 blocks give the 90 rows expected below.
        s.SetUpLabels(3);
        s.GenerateLabelHistory(30, {2010, 3, 5, 8, 0, 0}, 10);
    });
    ChooseKind(4);
    Download();
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("通信成功")});
    EXPECT_EQ(List().GetItemCount(), 90);
}

// One way a download can end without rows. The request lengths show how far it got and whether
// anything was sent again.
struct FailureCase {
    const char* what;
    std::function<void(sim::LoggerSimulator&)> setup;
    const char* message;
    std::vector<std::size_t> requestLengths;  // of every request, in order
};

TEST_F(HistoryDownload, FailuresAndEmptyHistoriesListNothing) {
    // Builds a setup from a change to one fault: 200 records, with the fault limited to the bulk
    // reply so that the size request succeeds and the download reaches the second request.
    const auto bulkFault = [](auto change) {
        return [change](sim::LoggerSimulator& s) {
            s.WithState([](sim::LoggerState& st) { st.GenerateHistory(200, kStart, 10); });
            sim::Fault f;
            f.bulkOnly = true;
            change(f);
            s.SetFault(kSizeCommand, f);
        };
    };
    // The lengths read as a course of events. {7} stops after the count, {7, 7, 7} is an
    // unanswered size request sent three times, and {7, 9} is a bulk request that fails and is not
    // sent again. No records at all counts as success.
    const FailureCase cases[] = {
        {"no records", [](sim::LoggerSimulator&) {}, "通信成功", {7}},
        {"count with the sign bit",
         [](sim::LoggerSimulator& s) {
             s.WithState([](sim::LoggerState& st) {
                 st.GenerateHistory(5, kStart, 10);
                 // This is 5 with the top bit set, or -32763 as a signed 16-bit number. It has to
                 // be refused instead of being read as 5 or as 32773 records.
                 st.announcedHistoryCount = 0x8005;
             });
         },
         "通信出错", {7}},
        {"count unanswered",
         [](sim::LoggerSimulator& s) {
             // Without bulkOnly the fault already hits the first request, the one for the count.
             sim::Fault f;
             f.noReply = true;
             s.SetFault(kSizeCommand, f);
         },
         "通信出错", {7, 7, 7}},
        {"bulk stalls part way", bulkFault([](sim::Fault& f) { f.stallAfterBytes = 500; }),
         "通信出错", {7, 9}},
        {"bulk shorter than announced",
         [](sim::LoggerSimulator& s) {
             // The logger announces 300 records but holds 200, so the reply ends before the length
             // the window waits for. The 200 that did arrive must not be listed.
             s.WithState([](sim::LoggerState& st) {
                 st.GenerateHistory(200, kStart, 10);
                 st.announcedHistoryCount = 300;
             });
         },
         "通信出错", {7, 9}},
        // Waits the bulk reader's whole first-byte wait.
        {"bulk never starts", bulkFault([](sim::Fault& f) { f.noReply = true; }), "通信出错",
         {7, 9}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases share one simulator, so faults, records and the announced count are cleared before
        // each. The order matters: the case's own setup comes after the clearing.
        Sim().ClearFaults();
        Sim().WithState([](sim::LoggerState& st) {
            st.history.clear();
            st.announcedHistoryCount.reset();
        });
        c.setup(Sim());
        // Emptied last before the download, so that the lengths collected below belong to this
        // case only.
        Sim().ClearRequests();
        messages_.Clear();
        Download();
        EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(c.message)});
        ExpectNothingListed();
        std::vector<std::size_t> lengths;
        for (const auto& r : Sim().Requests()) lengths.push_back(r.bytes.size());
        EXPECT_EQ(lengths, c.requestLengths);
    }
}

// The bulk reply is checked as a frame on both protocols: one that is no
// frame (wrong start byte or end mark, or noise in its place) fails the
// download and lists nothing; one with a wrong checksum is listed, and the
// operator is told so right after the success. The trace shows the verdict.
TEST_F(HistoryDownload, CorruptBulkRepliesFailOrAreListedWithAWarning) {
    // What differs between the two protocols when the same faults are run through both.
    struct Protocol {
        const char* name;
        int kind;
        std::uint8_t bulkCommand;
        int bulkLength;
        int rows;
    };
    // The label history has four blocks of 20 bytes: three labels at five bytes each and a stamp
    // of five. That makes 3 * 4 rows.
    const Protocol protocols[] = {
        {"standard", 1, kSizeCommand, protocol::HistoryBulkLength(200), 200},
        {"label", 4, kLabelBulkCommand, protocol::LabelBulkLength(4 * 20), 3 * 4},
    };
    // The fault is set by a plain function that also gets the reply's length, which the noise case
    // needs to send more than the reply would be.
    struct Case {
        const char* what;
        void (*set)(sim::Fault&, int bulkLength);
        QStringList messages;
        const char* traceCheck;  // how the trace's bulk row begins
    };
    const QString succeeded = QStringLiteral("通信成功");
    // Only a wrong checksum still lists the records, hence its two messages. The first message of
    // a case decides below whether rows are expected.
    const Case cases[] = {
        {"clean", [](sim::Fault&, int) {}, {succeeded}, "有效"},
        {"checksum", [](sim::Fault& f, int) { f.badChecksum = true; },
         {succeeded, QStringLiteral("历史数据校验和不符，记录可能有误")}, "无效：校验和 "},
        {"start byte", [](sim::Fault& f, int) { f.badStartByte = true; },
         {QStringLiteral("通信出错")}, "无效：起始字节 C1，应为 C2"},
        {"end mark", [](sim::Fault& f, int) { f.badEndMark = true; }, {QStringLiteral("通信出错")},
         "无效：结束标志 56，应为 55"},
        // More noise than the reply would be, as a line full of interference brings.
        {"noise", [](sim::Fault& f, int length) { f.floodBytes = length + 64; },
         {QStringLiteral("通信出错")}, "无效："},
    };
    // Both histories are loaded at once, so the loop has only to switch the kind and the fault
    // between runs.
    Setup([](sim::LoggerState& s) {
        s.GenerateHistory(200, kStart, 10);
        s.SetUpLabels(3);
        s.GenerateLabelHistory(4, {2010, 3, 5, 8, 0, 0}, 10);
    });
    std::mutex traceMutex;
    std::vector<link::FrameTraceEvent> bulkRows;
    // The observer writes into locals of this test, and the loop reads them; both do so only with
    // traceMutex held.
    link::SetFrameObserver([&](const link::FrameTraceEvent& e) {
        if (e.bulk) {
            const std::lock_guard lock(traceMutex);
            bulkRows.push_back(e);
        }
    });
    // Declared after the mutex and the vector, so it is destroyed before them. The observer is
    // thus removed while both still exist, even when an ASSERT leaves the test early.
    struct TraceOff {
        ~TraceOff() { link::SetFrameObserver({}); }
    } traceOff;
    for (const Protocol& p : protocols) {
        ChooseKind(p.kind);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + " " + c.what);
            sim::Fault f;
            f.bulkOnly = true;
            c.set(f, p.bulkLength);
            Sim().ClearFaults();
            Sim().SetFault(p.bulkCommand, f);
            messages_.Clear();
            {
                // The lock has a scope of its own, so it is released before the download starts.
                // Held any longer, it would block the observer when the bulk row comes in.
                const std::lock_guard lock(traceMutex);
                bulkRows.clear();
            }
            Download();
            EXPECT_EQ(Messages(), c.messages);
            const bool listed = c.messages.front() == succeeded;
            EXPECT_EQ(List().GetItemCount(), listed ? p.rows : 0);
            EXPECT_EQ(Text(IDC_RECORD_COUNT), QString::number(listed ? p.rows : 0));
            const std::lock_guard lock(traceMutex);
            ASSERT_EQ(bulkRows.size(), 1u);
            // The trace gives the length of the reply that was due, even in the noise case, where
            // 64 bytes more than that are sent.
            EXPECT_EQ(bulkRows[0].totalLength, p.bulkLength);
            const std::string check = link::EventCheckText(bulkRows[0]);
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix. The rest of the text, such as the checksums' values, is left open.
            EXPECT_EQ(check.rfind(c.traceCheck, 0), 0u) << check;
        }
    }
}

// Each case changes one announced size or count and states what remains: how many labels the
// filter offers and how many rows are listed.
TEST_F(HistoryDownload, LabelSizesAndIdListsAreCheckedAndLimited) {
    struct Case {
        const char* what;
        int labels;
        int blocks;
        std::function<void(sim::LoggerState&)> change;
        const char* message;
        int filterEntries;
        int rows;
    };
    // An ID takes three bytes and the frame seven, so 20 labels fill a 67-byte list exactly: 20 *
    // 3 + 7. Announcing 63 bytes claims 21 labels, and the one that has no room is ignored.
    // Twenty-five labels need 82 bytes and fail.
    const Case cases[] = {
        {"size with the sign bit", 3, 2,
         [](sim::LoggerState& s) { s.announcedLabelHistorySize = 0x8000 | 40; }, "通信出错", 0,
         0},
        {"empty label history", 3, 0, [](sim::LoggerState&) {}, "通信成功", 3, 0},
        // A 67-byte list announcing 21 labels holds 20.
        {"21 announced, 20 held", 20, 2,
         [](sim::LoggerState& s) { s.countByteOverride[kIdListCommand] = 63; }, "通信成功", 20,
         40},
        {"10 announced, 3 held", 3, 2,
         [](sim::LoggerState& s) { s.countByteOverride[kIdListCommand] = 30; }, "通信成功", 3, 6},
        // 82 bytes do not fit the 67-byte reply: no valid list.
        {"25 labels", 25, 1, [](sim::LoggerState&) {}, "通信出错", 0, 0},
        {"partial last block", 3, 2,
         [](sim::LoggerState& s) {
             // Five bytes are less than the 20 of a block for three labels. The remainder is
             // dropped and the two whole blocks still give six rows.
             s.labelHistory.insert(s.labelHistory.end(), {1, 2, 3, 4, 5});
         },
         "通信成功", 3, 6},
    };
    ChooseKind(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim().WithState([&](sim::LoggerState& s) {
            // Overrides from the case before are removed first, then the regular data are
            // generated, and the case's change comes last so that nothing overwrites it.
            s.announcedLabelHistorySize.reset();
            s.countByteOverride.clear();
            s.SetUpLabels(c.labels);
            s.GenerateLabelHistory(c.blocks, {2010, 3, 5, 8, 0, 0}, 10);
            c.change(s);
        });
        messages_.Clear();
        Download();
        EXPECT_EQ(Messages(), QStringList{QString::fromUtf8(c.message)});
        // Labels and rows are counted separately, since a logger with labels but no records yet
        // must still fill the filter.
        EXPECT_EQ(Filter().GetCount(), c.filterEntries);
        EXPECT_EQ(List().GetItemCount(), c.rows);
        EXPECT_EQ(Text(IDC_RECORD_COUNT), QString::number(c.rows));
    }
}

TEST_F(HistoryDownload, CancelListsNothingAndSaysSo) {
    // Once while the bulk reply has not started, once in the middle of it.
    StartDownloadWaitingForItsBulkReply(1000);
    // The button is kept for the second cancel further down, so the test also relies on the
    // progress window being the same object in both downloads.
    auto* cancel = qobject_cast<QAbstractButton*>(dlg_->m_dlgProgress->GetDlgItem(IDCANCEL));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    cancel->click();
    // Well before the bulk reader's wait for the first byte runs out.
    static_assert(8'000 < link::BulkReader::kFirstByteWaitMs);
    // Ending within 8 s shows that the cancel itself stopped the wait, as the reader would
    // otherwise go on waiting for its first byte for longer than that.
    ASSERT_TRUE(WaitUntil([&] { return !dlg_->IsDownloadRunning(); }, 8'000));
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("下载已取消")});
    ExpectNothingListed();

    Sim().ClearFaults();
    // At full speed the reply could be complete before the click. Paced, 1000 records take over
    // ten seconds, which leaves time to cancel in the middle.
    UsePacedSimulator();
    messages_.Clear();
    Click(IDC_DOWNLOAD);
    ASSERT_TRUE(WaitUntil([&] { return ProgressBar()->value() > 0; }, 20'000));
    cancel->click();
    ASSERT_TRUE(WaitUntil([&] { return !dlg_->IsDownloadRunning(); }, 8'000));
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("下载已取消")});
    ExpectNothingListed();
}

TEST_F(HistoryDownload, ClosingTheWindowEndsARunningDownload) {
    StartDownloadWaitingForItsBulkReply(100);
    dlg_->close();  // the close button
    // Checked with no waiting in between: close must have ended the download by the time it
    // returns.
    EXPECT_FALSE(dlg_->IsDownloadRunning());
    EXPECT_FALSE(dlg_->isVisible());
    // Unlike a cancel, closing shows no message, neither the one for a cancelled download nor an
    // error.
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(',').toStdString();

    // A window destroyed while its download runs does not wait for the first byte either.
    dlg_ = std::make_unique<CRavexToolDlgProbe>();
    dlg_->Create();
    dlg_->show();
    dlg_->SetDlgItemText(IDC_COM_NUMBER, QString::number(kCom));
    // The first window's bulk request is still in the log. Left there, it would satisfy the wait
    // below at once, before the new download had got that far.
    Sim().ClearRequests();
    Click(IDC_DOWNLOAD);
    ASSERT_TRUE(WaitUntil([&] { return BulkRequested(kSizeCommand); }, 10'000));
    // Destroys the window without closing it first, so the destructor has to end the running
    // download by itself.
    dlg_.reset();
    EXPECT_TRUE(Messages().isEmpty());
}

// The filter and the cell texts, on a store filled as a label download fills it.
class LabelFilter : public HistoryDownload {
protected:
    void SetUp() override {
        HistoryDownload::SetUp();
        ChooseKind(4);
    }
    // Fills the window's ID list, filter, records and rows without any transfer, so that a test
    // can pick values freely. It starts by clearing the store, and the total shown is the sum over
    // the labels.
    void Store(const std::vector<std::pair<int, std::vector<protocol::Record>>>& labels) {
        dlg_->ClearLabelStore();
        int total = 0;
        for (std::size_t j = 0; j < labels.size(); ++j) {
            dlg_->m_labelIds.push_back(labels[j].first);
            const int item = Filter().AddString(QString::number(labels[j].first));
            // The filter sorts its entries, so their positions say nothing about the ID list. Each
            // entry therefore carries the label's index in m_labelIds.
            Filter().SetItemData(item, static_cast<qint64>(j));
            dlg_->LabelRecords(labels[j].first) = labels[j].second;
            total += dlg_->FillLabelRecords(labels[j].first);
        }
        dlg_->SetDlgItemText(IDC_RECORD_COUNT, QString::number(total));
    }
    static protocol::Record Record(double ch1, double ch2, int alarm) {
        return ravex::test::LabelRecordOf("2010年03月05日08时07分", ch1, ch2, alarm);
    }
};

TEST_F(LabelFilter, SelectingALabelListsItsRecordsNumberedFromOne) {
    // The same -100.0 stands in both channels of the first record, because it means a missing
    // value only in channel 2; -99.9 next to it is an ordinary reading. Alarm 200 tests that
    // anything but 0 counts as an alarm.
    Store({{5, {Record(-100.0, -100.0, 0), Record(1.0, -99.9, 1), Record(2.0, 3.0, 200)}},
           {7, {Record(4.0, 5.0, 0), Record(6.0, 7.0, 0)}}});
    ASSERT_EQ(List().GetItemCount(), 5);
    // Numbering runs on across the labels in the full list: label 7 begins at row 3 with the
    // number 4.
    for (int row = 0; row < 5; ++row) EXPECT_EQ(Cell(row, 0), QString::number(row + 1));
    EXPECT_EQ(Cell(0, 3), QStringLiteral("-100.0"));  // channel 1 keeps its value
    EXPECT_EQ(Cell(0, 4), QStringLiteral("ERR"));
    EXPECT_EQ(Cell(1, 4), QStringLiteral("-99.9"));
    EXPECT_EQ(Cell(0, 5), QStringLiteral("否"));
    EXPECT_EQ(Cell(1, 5), QStringLiteral("是"));
    EXPECT_EQ(Cell(2, 5), QStringLiteral("是"));
    EXPECT_EQ(Cell(3, 1), QStringLiteral("7"));

    ChooseFilter(1);  // "7"
    ASSERT_EQ(List().GetItemCount(), 2);
    EXPECT_EQ(Text(IDC_RECORD_COUNT), QStringLiteral("2"));
    EXPECT_EQ(Cell(0, 0), QStringLiteral("1"));
    EXPECT_EQ(Cell(1, 0), QStringLiteral("2"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("7"));
    ChooseFilter(0);  // the first entry works like any other
    EXPECT_EQ(List().GetItemCount(), 3);
    EXPECT_EQ(Text(IDC_RECORD_COUNT), QStringLiteral("3"));
}

TEST_F(LabelFilter, EntriesSortAsTextAndKeepTheirPosition) {
    // The IDs are stored as 9, 10, but "10" sorts before "9" as text. Entry 0 then carries index 1
    // and must list the two records of label 10; going by position would list the single one of
    // label 9.
    Store({{9, {Record(9.0, 9.0, 0)}}, {10, {Record(10.0, 10.0, 0), Record(10.5, 10.5, 0)}}});
    EXPECT_EQ(FilterItems(), (QStringList{"10", "9"}));
    ChooseFilter(0);
    ASSERT_EQ(List().GetItemCount(), 2);
    EXPECT_EQ(Cell(0, 1), QStringLiteral("10"));
    ChooseFilter(1);
    ASSERT_EQ(List().GetItemCount(), 1);
    EXPECT_EQ(Cell(0, 1), QStringLiteral("9"));
}

TEST_F(LabelFilter, AnEntryNamingNoLabelChangesNothing) {
    Store({{5, {Record(1.0, 2.0, 0)}}, {7, {Record(3.0, 4.0, 0)}}});
    // With two labels the valid indices are 0 and 1. Both 2 and the -1 further down must leave the
    // list and its count as they were.
    Filter().SetItemData(1, 2);  // one past the ID list
    ChooseFilter(1);
    EXPECT_EQ(List().GetItemCount(), 2);
    EXPECT_EQ(Text(IDC_RECORD_COUNT), QStringLiteral("2"));
    Filter().SetItemData(1, -1);
    ChooseFilter(1);
    EXPECT_EQ(List().GetItemCount(), 2);
}

// The report of the listed records takes the records the window keeps beside
// the list: the same series, label by label, as the list's cells say (time,
// channels, "是"), whatever the list shows at the moment.
class ListedReport : public HistoryDownload {
  protected:
    // The series read off the cells, as the operator reads the list.
    static ListedRecords FromCells(platform::CListCtrl& list, bool labels) {
        // Rebuilds the report's input from the displayed texts alone, as a second way to the same
        // result that shares none of the window's stored records.
        ListedRecords cells;
        const int timeColumn = labels ? 2 : 1;
        for (int row = 0; row < list.GetItemCount(); ++row) {
            const auto cell = [&](int column) {
                return list.GetItemText(row, column).toStdString();
            };
            const auto stamp = history::ParseStampText(cell(timeColumn));
            // A row whose time cannot be read is counted but belongs to no series, so it leaves a
            // gap rather than a sample at an invented time.
            if (!stamp) {
                ++cells.rowsWithoutTime;
                continue;
            }
            // Standard rows all get the empty label and so end up in a single series.
            const std::string label = labels ? cell(1) : std::string();
            auto it =
                std::find_if(cells.series.begin(), cells.series.end(),
                             [&](const report::SeriesReport& one) { return one.label == label; });
            if (it == cells.series.end()) {
                // New labels are added at the end, which keeps the series in the order in which
                // the list first shows them. insert returns a valid iterator even when the vector
                // has to grow.
                it = cells.series.insert(cells.series.end(), report::SeriesReport{});
                it->label = label;
            }
            analysis::Sample sample;
            sample.stamp = analysis::MinutesFromCivil(
                {stamp->year, stamp->month, stamp->day, stamp->hour, stamp->minute});
            // The channels follow directly after the time in both layouts. A cell with "ERR"
            // becomes an empty optional.
            sample.values = {history::ParseChannelCell(cell(timeColumn + 1)),
                             history::ParseChannelCell(cell(timeColumn + 2))};
            if (labels) {
                // The cell says only yes or no, so the alarm is compared as 1 or 0 and not as the
                // byte the logger sent.
                sample.alarm = cell(5) == "是" ? 1 : 0;
            }
            it->samples.push_back(sample);
        }
        return cells;
    }
    void ExpectTheListsSeries(bool labels) {
        const ListedRecords listed = dlg_->ListedForReport();
        const ListedRecords cells = FromCells(List(), labels);
        EXPECT_EQ(listed.rowsWithoutTime, cells.rowsWithoutTime);
        // The sizes must match before the loop goes on, because it indexes both lists with the
        // same numbers.
        ASSERT_EQ(listed.series.size(), cells.series.size());
        for (std::size_t i = 0; i < cells.series.size(); ++i) {
            const auto& got = listed.series[i];
            const auto& want = cells.series[i];
            EXPECT_EQ(got.label, want.label);
            ASSERT_EQ(got.samples.size(), want.samples.size()) << want.label;
            for (std::size_t k = 0; k < want.samples.size(); ++k) {
                EXPECT_EQ(got.samples[k].stamp, want.samples[k].stamp) << want.label << "/" << k;
                EXPECT_EQ(got.samples[k].values, want.samples[k].values) << want.label << "/" << k;
                EXPECT_EQ(got.samples[k].alarm, want.samples[k].alarm) << want.label << "/" << k;
            }
        }
    }
};

TEST_F(ListedReport, LabelSeriesFollowTheListAndItsFilter) {
    // Two labels, three blocks: a missing channel 2 (-1000), -999, alarms 0,
    // 1 and 255, and a block whose stamp bytes are no time (month 0x1A).
    Setup([](sim::LoggerState& s) {
        // The payload is written by hand so that values occur which generated data need not
        // contain. A block holds, for each label, two channels with the low byte first and an
        // alarm byte, then five stamp bytes: 15 bytes for two labels.
        s.SetUpLabels(2);
        protocol::Bytes payload;
        // Indexed by block, label and channel, in tenths. Both ends of the 16-bit range are
        // included.
        const std::int16_t values[3][2][2] = {
            {{215, -1000}, {-5, 400}}, {{-1000, -999}, {32767, -32768}}, {{0, 1}, {-1, 1001}}};
        const std::uint8_t alarms[3][2] = {{0, 1}, {255, 0}, {2, 0}};
        const std::uint8_t stamps[3][5] = {{0x24, 0x05, 0x06, 0x07, 0x00},
                                           {0x24, 0x05, 0x06, 0x07, 0x10},
                                           {0x24, 0x1A, 0x06, 0x07, 0x20}};
        for (int b = 0; b < 3; ++b) {
            for (int j = 0; j < 2; ++j) {
                for (const std::int16_t v : values[b][j]) {
                    // Converted to unsigned so that splitting into bytes is well defined for
                    // negative values: -5 becomes 0xFFFB and is sent as FB, FF.
                    const auto u = static_cast<std::uint16_t>(v);
                    payload.push_back(static_cast<std::uint8_t>(u & 0xFF));
                    payload.push_back(static_cast<std::uint8_t>(u >> 8));
                }
                payload.push_back(alarms[b][j]);
            }
            payload.insert(payload.end(), std::begin(stamps[b]), std::end(stamps[b]));
        }
        s.labelHistory = payload;
    });
    ChooseKind(4);
    Download();
    ASSERT_EQ(List().GetItemCount(), 6);
    ExpectTheListsSeries(true);
    const ListedRecords all = dlg_->ListedForReport();
    ASSERT_EQ(all.series.size(), 2u);
    // The block with the unreadable month costs one row per label. The list still shows all six
    // rows, while each series keeps two samples.
    EXPECT_EQ(all.rowsWithoutTime, 2);
    EXPECT_EQ(all.series[0].samples.at(0).values[1], std::nullopt);  // "ERR"
    EXPECT_EQ(all.series[0].samples.at(1).alarm, 1);                 // 255 is "是"
    // The lowest 16-bit value, -32768, is an ordinary reading of -3276.8; of these values only
    // -1000 in channel 2 means missing.
    EXPECT_EQ(all.series[1].samples.at(1).values[1], -3276.8);

    ChooseFilter(1);  // the second label only
    ASSERT_EQ(List().GetItemCount(), 3);
    // Three rows remain, one of them without a time, so the count of such rows has to follow the
    // filter as well.
    ExpectTheListsSeries(true);
    EXPECT_EQ(dlg_->ListedForReport().series.size(), 1u);

    ChooseKind(1);  // another kind empties the list, and the report with it
    EXPECT_TRUE(dlg_->ListedForReport().series.empty());
    EXPECT_EQ(dlg_->ListedForReport().rowsWithoutTime, 0);
}

TEST_F(ListedReport, AStandardLoggersSeriesIsItsListedRows) {
    // Runs the same check for a logger with one channel and for one with two, where the
    // expectations differ only for channel 2.
    for (const auto& [kind, index] : {std::pair{protocol::LoggerKind::SingleTemperature, 0},
                                      std::pair{protocol::LoggerKind::TemperatureHumidity, 1}}) {
        SCOPED_TRACE(index);
        // The capture makes a named copy, because not every C++ compiler accepts a structured
        // binding captured directly.
        Setup([kind = kind](sim::LoggerState& s) {
            s.kind = kind;
            s.GenerateHistory(30, kStart, 10);
            s.history[3].channel1 = -5;
            // In the label list -1000 in channel 2 means missing. Here it is a reading of -100.0
            // for the logger with two channels, and only the one-channel logger has no value in
            // its place, as the last check of the loop states.
            s.history[4].channel2 = -1000;
        });
        ChooseKind(index);
        Download();
        ASSERT_EQ(List().GetItemCount(), 30);
        ExpectTheListsSeries(false);
        const ListedRecords listed = dlg_->ListedForReport();
        ASSERT_EQ(listed.series.size(), 1u);
        // Raw -5 keeps its sign although its whole part is zero.
        EXPECT_EQ(listed.series[0].samples.at(3).values[0], -0.5);
        // A one-channel logger's channel 2 is "ERR", never a value.
        EXPECT_EQ(listed.series[0].samples.at(4).values[1].has_value(), index == 1);
    }
}

}  // namespace
}  // namespace ravex::app
