// The export of the listed history rows from the real main window, offscreen:
// what button 1088 reads from the window, the save dialog, the file name it
// settles on, the messages, and the bytes of the file it leaves behind.
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window_fixture.h"
#include "platform/message_box.h"
#include "protocol/history_records.h"
#include "resources/dialog_ids.h"
#include "support/qt_fixture.h"
#include "support/records.h"

namespace ravex::app {
namespace {

// The clock the window takes its save time from. time() may read a coarse
// clock that lags a precise one by a tick, so the bounds come from it too.
qint64 NowSeconds() { return static_cast<qint64>(std::time(nullptr)); }

using namespace ravex::resources;
using Texts = std::vector<std::string>;

constexpr char kSaveFilter[] =
    "文本文件(*.txt)|*.txt|Excel文件(*.csv)|*.csv|Word文件(*.doc)|*.doc||";
// The save time the fixtures were written with; line 1 of every fixture ends with it.
constexpr char kFixtureSaveTime[] = "2010-03-05 08:07:06";
constexpr qsizetype kSaveTimeLength = sizeof kFixtureSaveTime - 1;

// Filter positions of the save dialog.
constexpr int kText = 1;
constexpr int kCsv = 2;
constexpr int kWord = 3;

// Positions in the logger-kind selector.
constexpr int kSingle = 0;
constexpr int kTempHumidity = 1;
constexpr int kDual = 2;
constexpr int kGprs = 3;
constexpr int kLabel = 4;

const Texts kSucceeded = {protocol::kMsgSaveSucceeded};

Texts Utf8(const QStringList& texts) {
    Texts out;
    for (const QString& t : texts) {
        out.push_back(t.toStdString());
    }
    return out;
}

std::string Str(const QByteArray& bytes) { return bytes.toStdString(); }

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

QByteArray Fixture(const char* name) {
    return ReadBytes(QString::fromUtf8(RAVEX_FIXTURE_DIR) + '/' + QString::fromUtf8(name));
}

// A file cut at its first CR LF: the save-time line without its end, and the rest.
struct SplitFile {
    QByteArray firstLine;
    QByteArray rest;
};

SplitFile SplitFirstLine(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf("\r\n");
    if (end < 0) {
        return {bytes, {}};
    }
    return {bytes.left(end), bytes.mid(end + 2)};
}

// The lines of a text that ends with CR LF, each without its line end. Neither
// byte can be part of a GBK character, so this never cuts one.
QList<QByteArray> Lines(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    EXPECT_TRUE(lines.last().isEmpty()) << "no line end at the end";
    lines.removeLast();
    for (QByteArray& line : lines) {
        EXPECT_TRUE(line.endsWith('\r'));
        line.chop(1);
    }
    return lines;
}

QByteArray JoinLines(const QList<QByteArray>& lines) {
    QByteArray text;
    for (const QByteArray& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

// The header line "仪器ID：…数据条数：N" of a fixture with another count. The
// fixtures end that line with their count, "2".
QByteArray WithCount(QByteArray deviceLine, const QByteArray& count) {
    EXPECT_TRUE(deviceLine.endsWith('2'));
    deviceLine.chop(1);
    return deviceLine + count;
}

// The seconds since the epoch (local time) of a save-time line shaped as the
// fixture's line 1, nothing when the shape differs.
std::optional<qint64> SaveTimeOf(const QByteArray& line, const QByteArray& fixtureLine) {
    EXPECT_TRUE(fixtureLine.endsWith(kFixtureSaveTime));
    const QByteArray prefix = fixtureLine.chopped(kSaveTimeLength);
    if (!line.startsWith(prefix) || line.size() != prefix.size() + kSaveTimeLength) {
        return std::nullopt;
    }
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(line.mid(prefix.size())),
                                                 QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time.toSecsSinceEpoch();
}

class HistoryExport : public MainWindow {
protected:
    // The clock around one press of the button, in whole seconds.
    struct Press {
        qint64 before = 0;
        qint64 after = 0;
    };

    void SetUp() override {
        MainWindow::SetUp();
        ASSERT_TRUE(dir_.isValid());
    }

    QString PathIn(const QString& name) const { return dir_.filePath(name); }
    void Answer(const QString& path, int filterIndex) {
        messages_.savePath = path;
        messages_.filterIndex = filterIndex;
    }
    // What the temporary folder (or a folder in it) holds, sorted, links included.
    QStringList Entries(const QString& folder = QString()) const {
        return QDir(dir_.filePath(folder))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }

    // The standard fixture's two rows as the download lists them, on a view of
    // logger kind `kind`, with its device text and record count.
    void ListStandardRows(int kind) {
        ChooseKind(kind);
        AppendStandardRows(2);
        SetText(IDC_RECORD_COUNT, "2");
        SetText(IDC_DEVICE_ADDRESS, "1");
    }
    void AppendStandardRows(int rows) {
        std::vector<protocol::Record> records;
        if (rows > 0) {
            records.push_back({{2009, 3, 5, 8, 7}, -100, std::nullopt, std::nullopt});
        }
        if (rows > 1) {
            records.push_back({{2009, 3, 5, 9, 7}, -95, std::nullopt, std::nullopt});
        }
        dlg_->ListHistoryRecords(records, false);
    }

    // The label fixture's rows: one reading of label 5, then one of label 7,
    // stored and listed as the label download does it.
    void ListLabelRows() {
        ChooseKind(kLabel);
        dlg_->LabelRecords(5) = {
            ravex::test::LabelRecordOf("2010年03月05日08时07分", 21.5, -100.0, 1)};
        dlg_->LabelRecords(7) = {
            ravex::test::LabelRecordOf("2010年03月05日08时07分", -100.0, 55.0, 0)};
        dlg_->m_labelIds = {5, 7};
        for (int position = 0; position < 2; ++position) {
            const int id = dlg_->m_labelIds[static_cast<std::size_t>(position)];
            const int item = dlg_->m_comboFilter->AddString(QString::number(id));
            dlg_->m_comboFilter->SetItemData(item, position);
            dlg_->FillLabelRecords(id);
        }
        SetText(IDC_RECORD_COUNT, "2");
        SetText(IDC_DEVICE_ADDRESS, "冷库,2号");
    }

    Press Save() {
        Press press;
        press.before = NowSeconds();
        Click(IDC_SAVE_DATA);
        press.after = NowSeconds();
        return press;
    }

    // Line 1 shaped as the fixture's with a time within the press; the rest of
    // the file byte for byte as `expectedRest`.
    static void ExpectSavedFile(const QString& path, const QByteArray& fixture,
                                const QByteArray& expectedRest, const Press& press) {
        SCOPED_TRACE(path.toStdString());
        const SplitFile saved = SplitFirstLine(ReadBytes(path));
        const std::optional<qint64> time =
            SaveTimeOf(saved.firstLine, SplitFirstLine(fixture).firstLine);
        ASSERT_TRUE(time.has_value()) << "line 1: " << Str(saved.firstLine);
        EXPECT_GE(*time, press.before);
        EXPECT_LE(*time, press.after);
        EXPECT_EQ(Str(saved.rest), Str(expectedRest));
    }
    static void ExpectSavedFile(const QString& path, const QByteArray& fixture,
                                const Press& press) {
        ExpectSavedFile(path, fixture, SplitFirstLine(fixture).rest, press);
    }

    QTemporaryDir dir_;
};

// ---- nothing listed to save ------------------------------------------------

struct NothingCase {
    const char* name;
    std::optional<int> kind;   // a kind chosen first (it empties static 1085)
    const char* countText;     // then typed into static 1085; nothing = left as it is
};

class HistoryExportNothingToSave : public HistoryExport,
                                   public ::testing::WithParamInterface<NothingCase> {};

INSTANTIATE_TEST_SUITE_P(
    Counts, HistoryExportNothingToSave,
    ::testing::Values(NothingCase{"FreshWindow", std::nullopt, nullptr},
                      NothingCase{"EmptiedByAKindChange", kSingle, nullptr},
                      NothingCase{"Zero", kTempHumidity, "0"},
                      NothingCase{"Negative", kSingle, "-3"},
                      NothingCase{"NoLeadingDigits", kLabel, "条"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows in the list do not count: static 1085 alone decides that there is nothing.
TEST_P(HistoryExportNothingToSave, SaysSoAndAsksForNoFile) {
    const NothingCase& c = GetParam();
    if (c.kind) {
        ChooseKind(*c.kind);
    }
    AppendStandardRows(2);
    if (c.countText != nullptr) {
        SetText(IDC_RECORD_COUNT, c.countText);
    }
    Answer(PathIn("report"), kText);

    Save();

    EXPECT_EQ(Utf8(Messages()), Texts{protocol::kMsgNothingToSave});
    EXPECT_TRUE(messages_.fileDialogs.empty());
    EXPECT_TRUE(Entries().isEmpty()) << Entries().join(' ').toStdString();
}

// ---- the dialog --------------------------------------------------------------

TEST_F(HistoryExport, CancellingTheDialogWritesNothingAndSaysNothing) {
    ListStandardRows(kSingle);
    messages_.savePath = std::nullopt;

    Save();

    ASSERT_EQ(messages_.fileDialogs.size(), 1u);
    EXPECT_EQ(messages_.fileDialogs[0].filter.toStdString(), kSaveFilter);
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(' ').toStdString();
    EXPECT_TRUE(Entries().isEmpty()) << Entries().join(' ').toStdString();
}

// Answers the dialog only once the second it opened in is over, so that a
// time taken after the answer could not pass for one taken at the press.
class SlowAnswerSink : public test::RecordingMessageSink {
public:
    std::optional<platform::SaveFileChoice> GetSaveFileName(QWidget* parent, const QString& filter,
                                                            const QString& proposedName) override {
        openedAt = NowSeconds();
        while (NowSeconds() == openedAt) {
            QThread::msleep(10);
        }
        return RecordingMessageSink::GetSaveFileName(parent, filter, proposedName);
    }
    qint64 openedAt = 0;
};

TEST_F(HistoryExport, TakesTheSaveTimeAtThePressNotAtTheAnswer) {
    ListStandardRows(kSingle);
    SlowAnswerSink sink;
    sink.savePath = PathIn("report.txt");
    sink.filterIndex = kText;
    const platform::ScopedMessageSink guard(&sink);

    const Press press = Save();

    ASSERT_EQ(Utf8(sink.Texts()), kSucceeded);
    ASSERT_EQ(sink.fileDialogs.size(), 1u);
    const std::optional<qint64> time =
        SaveTimeOf(SplitFirstLine(ReadBytes(PathIn("report.txt"))).firstLine,
                   SplitFirstLine(Fixture("standard.txt")).firstLine);
    ASSERT_TRUE(time.has_value());
    EXPECT_GE(*time, press.before);
    EXPECT_LE(*time, sink.openedAt);
}

// ---- the file name -----------------------------------------------------------

struct PathCase {
    const char* name;
    const char* chosen;    // as the dialog answers, inside the temporary folder
    int filterIndex;
    const char* created;   // the one file expected there
    const char* fixture;   // its content: the format follows the filter, not the name
};

class HistoryExportPathRule : public HistoryExport,
                              public ::testing::WithParamInterface<PathCase> {};

INSTANTIATE_TEST_SUITE_P(
    Names, HistoryExportPathRule,
    ::testing::Values(
        PathCase{"NoExtension", "report", kText, "report.txt", "standard.txt"},
        PathCase{"TextKept", "report.txt", kText, "report.txt", "standard.txt"},
        PathCase{"CaseCounts", "report.TXT", kText, "report.TXT.txt", "standard.txt"},
        PathCase{"OtherExtension", "report.csv", kText, "report.csv.txt", "standard.txt"},
        PathCase{"TrailingDot", "report.", kText, "report..txt", "standard.txt"},
        PathCase{"CsvKept", "r.csv", kCsv, "r.csv", "standard.csv"},
        PathCase{"CsvAppended", "r.txt", kCsv, "r.txt.csv", "standard.csv"},
        PathCase{"WordKept", "r.doc", kWord, "r.doc", "standard.doc"},
        PathCase{"WordAppended", "r.DOC", kWord, "r.DOC.doc", "standard.doc"},
        PathCase{"ChineseName", "历史数据", kCsv, "历史数据.csv", "standard.csv"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(HistoryExportPathRule, CreatesTheFileTheRuleNames) {
    const PathCase& c = GetParam();
    ListStandardRows(kSingle);
    Answer(PathIn(QString::fromUtf8(c.chosen)), c.filterIndex);

    const Press press = Save();

    EXPECT_EQ(Utf8(Messages()), kSucceeded);
    EXPECT_EQ(Entries(), QStringList{QString::fromUtf8(c.created)})
        << Entries().join(' ').toStdString();
    ExpectSavedFile(PathIn(QString::fromUtf8(c.created)), Fixture(c.fixture), press);
}

// A dot in a folder name is no extension of the file.
TEST_F(HistoryExport, DotsInFolderNamesDoNotCount) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("old.csv")));
    ListStandardRows(kSingle);
    Answer(PathIn(QStringLiteral("old.csv/report")), kCsv);

    const Press press = Save();

    EXPECT_EQ(Utf8(Messages()), kSucceeded);
    EXPECT_EQ(Entries(QStringLiteral("old.csv")), QStringList{QStringLiteral("report.csv")});
    ExpectSavedFile(PathIn(QStringLiteral("old.csv/report.csv")), Fixture("standard.csv"), press);
}

TEST_F(HistoryExport, ReplacesTheWholeOfAnExistingFile) {
    {
        QFile old(PathIn(QStringLiteral("report.txt")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, 'x'));
    }
    ListStandardRows(kSingle);
    Answer(PathIn(QStringLiteral("report.txt")), kText);

    const Press press = Save();

    EXPECT_EQ(Utf8(Messages()), kSucceeded);
    ExpectSavedFile(PathIn(QStringLiteral("report.txt")), Fixture("standard.txt"), press);
}

// ---- failures ----------------------------------------------------------------

struct CreateFailureCase {
    const char* name;
    const char* chosen;
    int filterIndex;
};

class HistoryExportCreateFailure : public HistoryExport,
                                   public ::testing::WithParamInterface<CreateFailureCase> {};

INSTANTIATE_TEST_SUITE_P(
    Paths, HistoryExportCreateFailure,
    ::testing::Values(CreateFailureCase{"MissingFolder", "missing/report.txt", kText},
                      CreateFailureCase{"NameOfAFolder", "taken.csv", kCsv}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(HistoryExportCreateFailure, SaysTheFileCouldNotBeCreatedAndNothingElse) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("taken.csv")));
    ListStandardRows(kSingle);
    Answer(PathIn(QString::fromUtf8(GetParam().chosen)), GetParam().filterIndex);

    Save();

    EXPECT_EQ(Utf8(Messages()), Texts{protocol::kMsgCreateFileFailed});
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("taken.csv")});
    EXPECT_TRUE(Entries(QStringLiteral("taken.csv")).isEmpty());
}

// /dev/full takes the file but none of its bytes; the loss shows when the
// buffered bytes are written out, at the latest at the close.
TEST_F(HistoryExport, AFullDiskIsAFailureNeverASuccess) {
    if (!QFileInfo::exists(QStringLiteral("/dev/full"))) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const QString link = PathIn(QStringLiteral("full.txt"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), link));
    ListStandardRows(kSingle);
    Answer(link, kText);

    Save();

    EXPECT_EQ(Utf8(Messages()), Texts{protocol::kMsgSaveFailed});
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("full.txt")});
}

// ---- content, byte for byte --------------------------------------------------

struct LayoutCase {
    const char* name;
    int kind;
    int filterIndex;
    const char* fileName;
    const char* fixture;
};

// Every kind but the label network exports the four standard columns.
class HistoryExportStandardLayout : public HistoryExport,
                                    public ::testing::WithParamInterface<LayoutCase> {};

INSTANTIATE_TEST_SUITE_P(
    Formats, HistoryExportStandardLayout,
    ::testing::Values(
        LayoutCase{"SingleText", kSingle, kText, "out.txt", "standard.txt"},
        LayoutCase{"SingleCsv", kSingle, kCsv, "out.csv", "standard.csv"},
        LayoutCase{"SingleWord", kSingle, kWord, "out.doc", "standard.doc"},
        LayoutCase{"TempHumidityText", kTempHumidity, kText, "out.txt", "standard.txt"},
        LayoutCase{"DualCsv", kDual, kCsv, "out.csv", "standard.csv"},
        LayoutCase{"GprsWord", kGprs, kWord, "out.doc", "standard.doc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(HistoryExportStandardLayout, WritesTheListedRowsAsTheFixture) {
    const LayoutCase& c = GetParam();
    ListStandardRows(c.kind);
    Answer(PathIn(QString::fromUtf8(c.fileName)), c.filterIndex);

    const Press press = Save();

    EXPECT_EQ(Utf8(Messages()), kSucceeded);
    ExpectSavedFile(PathIn(QString::fromUtf8(c.fileName)), Fixture(c.fixture), press);
}

class HistoryExportLabelLayout : public HistoryExport,
                                 public ::testing::WithParamInterface<LayoutCase> {};

// A Word file is the text file under another name, so the text fixture stands for it.
INSTANTIATE_TEST_SUITE_P(
    Formats, HistoryExportLabelLayout,
    ::testing::Values(LayoutCase{"Text", kLabel, kText, "labels.txt", "label.txt"},
                      LayoutCase{"Csv", kLabel, kCsv, "labels.csv", "label.csv"},
                      LayoutCase{"Word", kLabel, kWord, "labels.doc", "label.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(HistoryExportLabelLayout, WritesTheListedRowsAsTheFixture) {
    const LayoutCase& c = GetParam();
    ListLabelRows();
    ASSERT_EQ(dlg_->m_listHistory->GetItemCount(), 2);
    Answer(PathIn(QString::fromUtf8(c.fileName)), c.filterIndex);

    const Press press = Save();

    EXPECT_EQ(Utf8(Messages()), kSucceeded);
    ExpectSavedFile(PathIn(QString::fromUtf8(c.fileName)), Fixture(c.fixture), press);
}

// With the filter on label 7 the list shows its one row, renumbered 1, and the
// filter has put 1 into static 1085: that is what the file holds.
TEST_F(HistoryExport, ALabelFilteredListExportsOnlyTheRowsShown) {
    ListLabelRows();
    platform::CComboBox* filter = dlg_->m_comboFilter;
    filter->setCurrentIndex(1);
    emit filter->activated(1);
    ASSERT_EQ(dlg_->m_listHistory->GetItemCount(), 1);
    ASSERT_EQ(Text(IDC_RECORD_COUNT), QStringLiteral("1"));
    Answer(PathIn(QStringLiteral("label7.txt")), kText);

    const Press press = Save();

    EXPECT_EQ(Utf8(Messages()), kSucceeded);
    const QByteArray fixture = Fixture("label.txt");
    const QList<QByteArray> lines = Lines(SplitFirstLine(fixture).rest);
    ASSERT_EQ(lines.size(), 4);
    QList<QByteArray> row = lines[3].split('\t');
    ASSERT_EQ(row[0], "2");
    row[0] = "1";
    ExpectSavedFile(PathIn(QStringLiteral("label7.txt")), fixture,
                    JoinLines({WithCount(lines[0], "1"), lines[1], row.join('\t')}), press);
}

// The file holds the cells as the list shows them, not the values they were
// listed from.
TEST_F(HistoryExport, WritesTheCellsAsTheListShowsThem) {
    ListStandardRows(kSingle);
    dlg_->m_listHistory->SetItemText(0, 3, QStringLiteral("12.5"));
    dlg_->m_listHistory->SetItemText(1, 2, QStringLiteral("-9.4"));
    Answer(PathIn(QStringLiteral("edited.csv")), kCsv);

    const Press press = Save();

    EXPECT_EQ(Utf8(Messages()), kSucceeded);
    const QByteArray fixture = Fixture("standard.csv");
    QList<QByteArray> lines = Lines(SplitFirstLine(fixture).rest);
    ASSERT_EQ(lines.size(), 4);
    QList<QByteArray> first = lines[2].split(',');
    QList<QByteArray> second = lines[3].split(',');
    ASSERT_EQ(first.size(), 4);
    ASSERT_EQ(second.size(), 4);
    first[3] = "12.5";
    second[2] = "-9.4";
    lines[2] = first.join(',');
    lines[3] = second.join(',');
    ExpectSavedFile(PathIn(QStringLiteral("edited.csv")), fixture, JoinLines(lines), press);
}

// ---- the count in the header and the rows of the list -------------------------

struct CountCase {
    const char* name;
    const char* countText;   // typed into static 1085
    int rows;                // of the standard fixture, listed
    const char* headerCount; // as the header must say it
};

class HistoryExportRecordCount : public HistoryExport,
                                 public ::testing::WithParamInterface<CountCase> {};

INSTANTIATE_TEST_SUITE_P(
    Counts, HistoryExportRecordCount,
    ::testing::Values(CountCase{"MoreThanListed", "5", 2, "5"},
                      CountCase{"FewerThanListed", "1", 2, "1"},
                      CountCase{"NoneListed", "3", 0, "3"},
                      CountCase{"LeadingDigitsOnly", "7条", 1, "7"}),
    [](const auto& info) { return std::string(info.param.name); });

// Static 1085 gives the header its count; the list alone decides the lines.
TEST_P(HistoryExportRecordCount, HeaderSaysTheCountLinesFollowTheList) {
    const CountCase& c = GetParam();
    ChooseKind(kSingle);
    AppendStandardRows(c.rows);
    SetText(IDC_RECORD_COUNT, c.countText);
    SetText(IDC_DEVICE_ADDRESS, "1");
    Answer(PathIn(QStringLiteral("count.txt")), kText);

    const Press press = Save();

    EXPECT_EQ(Utf8(Messages()), kSucceeded);
    const QByteArray fixture = Fixture("standard.txt");
    QList<QByteArray> lines = Lines(SplitFirstLine(fixture).rest);
    ASSERT_EQ(lines.size(), 4);
    lines[0] = WithCount(lines[0], c.headerCount);
    lines = lines.first(2 + c.rows);
    ExpectSavedFile(PathIn(QStringLiteral("count.txt")), fixture, JoinLines(lines), press);
}

}  // namespace
}  // namespace ravex::app
