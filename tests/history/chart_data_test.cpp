// The chart's reading of the history list: stamps and channel cells back from
// their texts, the points in time order, the axis titles and the limit lines.
#include <gtest/gtest.h>

#include "history/chart_data.h"
#include "protocol/history_records.h"

using namespace ravex::protocol;

namespace ravex::history {
namespace {

struct StampCase {
    const char* text;
    std::optional<ChartStamp> expected;
};

TEST(ChartStamp, ReadsTheListsOwnTimeTextAndRefusesWhatNamesNoTime) {
    const StampCase cases[] = {
        {"2026年12月22日07时05分", ChartStamp{2026, 12, 22, 7, 5}},
        {"2000年01月01日00时00分", ChartStamp{2000, 1, 1, 0, 0}},
        {"2024年02月29日23时59分", ChartStamp{2024, 2, 29, 23, 59}},  // leap day
        {"2023年02月29日12时00分", std::nullopt},                     // no such day
        {"2100年02月29日12时00分", std::nullopt},                     // century, not leap
        {"2000年02月29日12时00分", ChartStamp{2000, 2, 29, 12, 0}},
        {"2026年04月31日12时00分", std::nullopt},
        {"2026年13月01日12时00分", std::nullopt},
        {"2026年00月01日12时00分", std::nullopt},
        {"2026年01月00日12时00分", std::nullopt},
        {"2026年01月01日24时00分", std::nullopt},
        {"2026年01月01日12时60分", std::nullopt},
        // Stamp bytes that were no BCD digits list like this.
        {"2165年165月165日165时165分", std::nullopt},
        {"2026年01月01日12时00", std::nullopt},     // no 分
        {"2026年01月01日12时00分 ", std::nullopt},  // trailing text
        {"2026-01-01 12:00", std::nullopt},
        {"年月日时分", std::nullopt},
        {"", std::nullopt},
        {"9999999年01月01日12时00分", std::nullopt},  // more digits than a field holds
    };
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseStampText(c.text), c.expected);
    }
}

TEST(ChartStamp, EveryStampTheListWritesReadsBack) {
    const std::uint8_t stamp[] = {0x26, 0x12, 0x31, 0x23, 0x59};
    EXPECT_EQ(ParseStampText(FormatStampText(stamp)), (ChartStamp{2026, 12, 31, 23, 59}));
}

TEST(ChartCell, ErrAndAnythingButANumberDrawNothing) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"12.5", 12.5},   {"-100.0", -100.0}, {"0.0", 0.0},        {"3276.7", 3276.7},
        {"ERR", std::nullopt}, {"", std::nullopt}, {"1.2x", std::nullopt}, {" 1.2", std::nullopt},
        {"nan", std::nullopt}, {"inf", std::nullopt}, {"err", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseChannelCell(text), expected);
    }
}

TEST(ChartData, PointsComeInTimeOrderWithErrLeftOutAndCounted) {
    const std::vector<ChartCells> rows = {
        {"", "2026年01月01日10时00分", "20.0", "50.0"},
        {"", "2026年01月01日08时00分", "18.0", "ERR"},
        {"", "2165年165月165日165时165分", "19.0", "51.0"},  // no time: the whole row stays out
        {"", "2026年01月01日09时00分", "ERR", "52.0"},
        {"", "2026年01月01日08时00分", "18.5", "53.0"},  // the same time keeps its list place
    };
    const ChartData data = BuildChartData(rows, 2);
    ASSERT_EQ(data.lines.size(), 1u);
    const std::vector<ChartPoint>& points = data.lines[0].points;
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(data.PointCount(), 4u);
    EXPECT_EQ(data.StampRange()->first, (ChartStamp{2026, 1, 1, 8, 0}));
    EXPECT_EQ(data.StampRange()->second, (ChartStamp{2026, 1, 1, 10, 0}));
    EXPECT_EQ(data.rowsWithoutTime, 1);
    EXPECT_EQ(data.channel1Missing, 1);
    EXPECT_EQ(data.channel2Missing, 1);
    EXPECT_EQ(points[0].stamp.hour, 8);
    EXPECT_EQ(points[0].channel1, 18.0);
    EXPECT_EQ(points[0].channel2, std::nullopt);
    EXPECT_EQ(points[1].channel1, 18.5);
    EXPECT_EQ(points[2].stamp.hour, 9);
    EXPECT_EQ(points[2].channel1, std::nullopt);
    EXPECT_EQ(points[3].channel2, 50.0);
}

TEST(ChartData, EachLabelIsALineOfItsOwnInTheOrderTheListShowsThem) {
    // Two labels recording over the same hours: one time-sorted line would
    // jump between them at every step.
    const std::vector<ChartCells> rows = {
        {"1002", "2026年01月01日08时00分", "20.0", "50.0"},
        {"1002", "2026年01月01日09时00分", "21.0", "51.0"},
        {"1001", "2026年01月01日07时30分", "5.0", "60.0"},
        {"1001", "2026年01月01日08时30分", "6.0", "61.0"},
        {"1002", "2026年01月01日07时00分", "19.0", "49.0"},  // listed again later
    };
    const ChartData data = BuildChartData(rows, 2);
    ASSERT_EQ(data.lines.size(), 2u);
    EXPECT_EQ(data.lines[0].label, "1002");
    EXPECT_EQ(data.lines[1].label, "1001");
    ASSERT_EQ(data.lines[0].points.size(), 3u);
    EXPECT_EQ(data.lines[0].points[0].channel1, 19.0);
    EXPECT_EQ(data.lines[1].points[1].channel1, 6.0);
    EXPECT_EQ(data.StampRange()->first, (ChartStamp{2026, 1, 1, 7, 0}));
    EXPECT_EQ(data.StampRange()->second, (ChartStamp{2026, 1, 1, 9, 0}));
    EXPECT_FALSE(BuildChartData({}, 2).StampRange());
}

TEST(ChartData, OneChannelLoggersNeitherDrawNorCountChannel2) {
    const std::vector<ChartCells> rows = {{"", "2026年01月01日10时00分", "20.0", "ERR"},
                                          {"", "2026年01月01日11时00分", "21.0", "7.0"}};
    const ChartData data = BuildChartData(rows, 1);
    ASSERT_EQ(data.PointCount(), 2u);
    EXPECT_EQ(data.channel2Missing, 0);
    EXPECT_EQ(data.lines[0].points[1].channel2, std::nullopt);
}

TEST(ChartAxes, TitlesFollowTheLoggerKind) {
    EXPECT_EQ(AxisTitlesForKind(0).channelCount, 1);
    EXPECT_EQ(AxisTitlesForKind(1).channel1, "通道1 温度 (°C)");
    EXPECT_EQ(AxisTitlesForKind(1).channel2, "通道2 湿度 (%RH)");
    EXPECT_EQ(AxisTitlesForKind(2).channel2, "通道2 温度 (°C)");
    EXPECT_EQ(AxisTitlesForKind(4).channel2, "通道2");
    EXPECT_EQ(AxisTitlesForKind(-1).channelCount, 2);  // no selection
}

TEST(ChartLimits, OnlyEditsThatHoldANumberDrawALine) {
    const std::array<std::string, 4> texts = {"30.5", "", "abc", "-5"};
    const std::vector<ChartLimitLine> two = LimitLinesFromTexts(texts, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].channel, 1);
    EXPECT_TRUE(two[0].upper);
    EXPECT_EQ(two[0].value, 30.5);
    EXPECT_EQ(two[1].channel, 2);
    EXPECT_FALSE(two[1].upper);
    EXPECT_EQ(two[1].value, -5.0);
    // A one-channel logger has no channel 2 limits to draw.
    EXPECT_EQ(LimitLinesFromTexts(texts, 1).size(), 1u);
    // The edits' own reading: "0" is a number, "-0" is not, and an infinite
    // value has no place on an axis.
    EXPECT_EQ(LimitLinesFromTexts({"0", "-0", "1e999", " "}, 2).size(), 1u);
    // Nothing a logger can hold lies beyond its 16-bit tenths.
    EXPECT_EQ(LimitLinesFromTexts({"3276.8", "-3276.8", "3276.9", "1e300"}, 2).size(), 2u);
}

}  // namespace
}  // namespace ravex::history
