// The figures engine on small hand-made series whose figures are known:
// statistics and MKT, interval and gaps, excursions and the day totals, the
// civil time helpers and the texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/figures.h"

namespace ravex::analysis {
namespace {

using V = std::optional<double>;
// Stands for a record without a value in the tables below, and turns into an empty V wherever it
// is listed among numbers.
constexpr auto ERR = std::nullopt;

// The position in the list is the channel, counted from 0, and the length is the number of
// channels that Analyze looks at.
const std::vector<Quantity> kOneTemperature = {Quantity::Temperature};
const std::vector<Quantity> kTemperatureHumidity = {Quantity::Temperature, Quantity::Humidity};

// 2024-01-01 00:00.
const Minutes kT0 = MinutesFromCivil({2024, 1, 1, 0, 0});

Minutes At(int year, int month, int day, int hour, int minute) {
    return MinutesFromCivil({year, month, day, hour, minute});
}

// Channel 1 values ten minutes apart from kT0.
std::vector<Sample> Series(const std::vector<V>& values, Minutes step = 10) {
    std::vector<Sample> samples;
    // Value i lies at kT0 + i * step, so with the default step position 3 is minute 30. The
    // excursion table relies on this when it names records by position. Channel 2 stays empty.
    for (std::size_t i = 0; i < values.size(); ++i)
        samples.push_back({kT0 + static_cast<Minutes>(i) * step, {values[i], std::nullopt}, {}});
    return samples;
}

std::vector<Sample> AtStamps(const std::vector<Minutes>& stamps) {
    std::vector<Sample> samples;
    // The value is the same everywhere, because the tests that use this helper are about the
    // stamps alone.
    for (const Minutes m : stamps) samples.push_back({m, {20.0, std::nullopt}, {}});
    return samples;
}

Options Limit(std::optional<double> lower, std::optional<double> upper) {
    Options o;
    // Only channel 1 (index 0) gets a limit. An empty side means there is no limit on that side,
    // so Limit(std::nullopt, 10.0) reports values above 10 and nothing below.
    o.limits[0] = {lower, upper};
    return o;
}

// --- mean kinetic temperature ------------------------------------------------

TEST(MeanKineticTemperature, KnownValues) {
    struct Case {
        const char* name;
        std::vector<double> celsius;
        double activationEnergyKj;
        double expected;
        double tolerance;
    };
    // A constant series must give back its own temperature at whatever activation energy. For 20
    // and 30 the result lies above the arithmetic mean of 25, since warm values weigh more, and
    // the two orders of the same pair agree. The spread of 0 to 40 has a mean of 20 and climbs
    // from 26.68 to 30.96 as the energy grows from 60 to 120 kJ.
    const Case cases[] = {
        {"constant 25.5", {25.5, 25.5, 25.5, 25.5}, kDefaultActivationEnergyKj, 25.5, 1e-9},
        {"constant -20", std::vector<double>(1000, -20.0), kDefaultActivationEnergyKj, -20.0, 1e-9},
        {"constant 0", {0.0}, kDefaultActivationEnergyKj, 0.0, 1e-9},
        {"20 and 30", {20.0, 30.0}, kDefaultActivationEnergyKj, 26.26, 0.01},
        {"20 and 30 closely", {30.0, 20.0}, kDefaultActivationEnergyKj, 26.259876, 1e-5},
        {"spread, 60 kJ", {0, 10, 20, 30, 40}, 60.0, 26.681443, 1e-5},
        {"spread, default", {0, 10, 20, 30, 40}, kDefaultActivationEnergyKj, 28.653868, 1e-5},
        {"spread, 120 kJ", {0, 10, 20, 30, 40}, 120.0, 30.959950, 1e-5},
        // exp(−ΔH/(R·T)) ≈ exp(−1245) is below the smallest double: a
        // direct sum would be 0 and its logarithm −inf.
        {"underflowing terms", std::vector<double>(1000, -80.0), 2000.0, -80.0, 1e-9},
    };
    for (const Case& c : cases) {
        const auto mkt = MeanKineticTemperature(c.celsius, c.activationEnergyKj);
        ASSERT_TRUE(mkt.has_value()) << c.name;
        EXPECT_NEAR(*mkt, c.expected, c.tolerance) << c.name;
    }
}

TEST(MeanKineticTemperature, LargerActivationEnergyWeighsTheWarmValuesMore) {
    const std::vector<double> spread = {2.0, 5.0, 8.0, 15.0, 25.0, 4.0};
    // The values add up to 59, and 59 / 6 is 9.8333, so the start lies just under the true mean.
    // Each round then raises the bar to its own result, which demands a strict rise with the
    // energy, while the warmest value, 25, stays out of reach.
    double previous = 9.833;  // the arithmetic mean, which the MKT never falls below
    for (const double kj : {20.0, 50.0, 83.144, 120.0, 200.0}) {
        const double mkt = MeanKineticTemperature(spread, kj).value();
        EXPECT_GT(mkt, previous) << kj;
        EXPECT_LT(mkt, 25.0) << kj;
        previous = mkt;
    }
}

TEST(MeanKineticTemperature, AMillionVeryColdValuesStayFinite) {
    // The sum runs over a million terms, so the tolerance below is wider than the one for a
    // thousand equal values and leaves room for the rounding of that many additions.
    const std::vector<double> cold(1'000'000, -80.0);
    for (const double kj : {kDefaultActivationEnergyKj, 2000.0}) {
        const auto mkt = MeanKineticTemperature(cold, kj);
        ASSERT_TRUE(mkt.has_value());
        EXPECT_TRUE(std::isfinite(*mkt));
        EXPECT_NEAR(*mkt, -80.0, 1e-6);
    }
    // Through Analyze as well, with one warmer value among them.
    std::vector<Sample> samples(1'000'000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = {kT0 + static_cast<Minutes>(i), {-80.0, std::nullopt}, {}};
    // One record in a million, a single degree warmer, lifts the MKT by only about a
    // ten-thousandth of a degree at 2000 kJ. The strict bounds below ask that this still shows,
    // and that the record does not take over the result.
    samples[500'000].values[0] = -79.0;
    Options options;
    options.activationEnergyKj = 2000.0;
    const Analysis a = Analyze(samples, kOneTemperature, options);
    ASSERT_TRUE(a.channels[0].mkt.has_value());
    EXPECT_GT(*a.channels[0].mkt, -80.0);
    EXPECT_LT(*a.channels[0].mkt, -79.0);
}

// One impossible value empties the whole result; it is not skipped. -300 °C lies below absolute
// zero, where the formula has no meaning. With an activation energy of 0 each term would be exp(0)
// = 1 and the result 0 / 0, and a negative energy would turn the weighting round.
TEST(MeanKineticTemperature, NothingWithoutAMeaningfulInput) {
    EXPECT_FALSE(MeanKineticTemperature({}).has_value());
    const std::vector<double> belowAbsoluteZero = {20.0, -300.0};
    EXPECT_FALSE(MeanKineticTemperature(belowAbsoluteZero).has_value());
    const std::vector<double> notANumber = {20.0, std::nan("")};
    EXPECT_FALSE(MeanKineticTemperature(notANumber).has_value());
    const std::vector<double> fine = {20.0, 30.0};
    EXPECT_FALSE(MeanKineticTemperature(fine, 0.0).has_value());
    EXPECT_FALSE(MeanKineticTemperature(fine, -83.0).has_value());
}

TEST(Analyze, MktForTemperatureChannelsOnly) {
    // The same two records are read under two sets of quantities. 40 and 60 as humidity give a
    // mean but no MKT; as the second temperature of a dual logger they give one, checked against
    // the bare function.
    std::vector<Sample> samples = {{kT0, {20.0, 40.0}, {}}, {kT0 + 10, {30.0, 60.0}, {}}};
    const Analysis th = Analyze(samples, kTemperatureHumidity);
    ASSERT_TRUE(th.channels[0].mkt.has_value());
    EXPECT_NEAR(*th.channels[0].mkt, 26.2599, 1e-4);
    EXPECT_FALSE(th.channels[1].mkt.has_value());
    EXPECT_EQ(th.channels[1].quantity, Quantity::Humidity);
    EXPECT_NEAR(th.channels[1].mean.value(), 50.0, 1e-12);

    const Analysis dual =
        Analyze(samples, ChannelQuantities(protocol::LoggerKind::DualTemperature));
    ASSERT_TRUE(dual.channels[1].mkt.has_value());
    EXPECT_NEAR(*dual.channels[1].mkt,
                MeanKineticTemperature(std::vector<double>{40.0, 60.0}).value(), 1e-12);

    Options options;
    options.activationEnergyKj = 120.0;
    // Shows that the energy in the options reaches the calculation: a larger one must raise the
    // MKT of 20 and 30 above the figure reached with the default.
    EXPECT_GT(Analyze(samples, kTemperatureHumidity, options).channels[0].mkt.value(),
              th.channels[0].mkt.value());
}

// --- count, extremes, mean, missing values -----------------------------------

TEST(Analyze, ExtremesTakeTheFirstRecordThatHasThem) {
    // The lowest value, 3, comes at minutes 10 and 40 and the highest, 7, at 20 and 50; the
    // earlier stamp must win for both. The six values add up to 30, so the mean is 5, and the ERR
    // counts as a record but not as a value.
    const auto samples = Series({5.0, 3.0, 7.0, ERR, 3.0, 7.0, 5.0});
    const Analysis a = Analyze(samples, kOneTemperature);
    const ChannelStats& s = a.channels[0];
    EXPECT_EQ(a.records, 7);
    EXPECT_EQ(s.count, 6);
    EXPECT_EQ(s.missing, 1);
    EXPECT_EQ(s.min, (Extreme{3.0, kT0 + 10}));
    EXPECT_EQ(s.max, (Extreme{7.0, kT0 + 20}));
    EXPECT_NEAR(s.mean.value(), 5.0, 1e-12);
    EXPECT_EQ(a.first, kT0);
    EXPECT_EQ(a.last, kT0 + 60);
}

TEST(Analyze, MissingValuesAreCountedPerChannel) {
    const std::vector<Sample> samples = {{kT0, {ERR, 50.0}, {}},
                                         {kT0 + 10, {21.0, ERR}, {}},
                                         {kT0 + 20, {ERR, ERR}, {}},
                                         {kT0 + 30, {std::nan(""), 55.0}, {}}};
    const Analysis a = Analyze(samples, kTemperatureHumidity);
    // The record at minute 20 has no value on either channel and is still a record. For each
    // channel count and missing add up to these four: 1 + 3 and 2 + 2.
    EXPECT_EQ(a.records, 4);
    EXPECT_EQ(a.channels[0].count, 1);
    EXPECT_EQ(a.channels[0].missing, 3);  // a value that is no number is no value either
    EXPECT_EQ(a.channels[1].count, 2);
    EXPECT_EQ(a.channels[1].missing, 2);
    EXPECT_EQ(a.channels[0].min, (Extreme{21.0, kT0 + 10}));
    EXPECT_NEAR(a.channels[0].mean.value(), 21.0, 1e-12);
    EXPECT_NEAR(a.channels[1].mean.value(), 52.5, 1e-12);
}

TEST(Analyze, MeansRoundHalfAwayFromZeroFromExactTenths) {
    struct Case {
        std::vector<double> values;  // ten minutes apart on one day
        const char* shown;
    };
    // The first four rows lie exactly on a half. 53.6 and 53.7 average 53.65, which a double
    // cannot hold exactly, so rounding the plain mean could go either way; from whole tenths it is
    // 1073 / 2 = 536.5, which goes to 537 and shows as 53.7. The thirds lie off the half: 0.4 / 3
    // = 0.133 shows 0.1 and 0.5 / 3 = 0.167 shows 0.2.
    const Case cases[] = {
        {{53.6, 53.7}, "53.7"},
        {{58.8, 58.9}, "58.9"},
        {{-53.6, -53.7}, "-53.7"},
        {{-58.8, -58.9}, "-58.9"},
        {{0.1, 0.1, 0.2}, "0.1"},
        {{0.1, 0.2, 0.2}, "0.2"},
        {{25.0, 25.1, 25.1, 25.1}, "25.1"},  // 25.075
        {{-0.1, 0.0, 0.0}, "-0.0"},          // as a value of −0.03 shows
        {{99.9, 100.0}, "100.0"},
    };
    for (const Case& c : cases) {
        std::vector<V> values(c.values.begin(), c.values.end());
        const Analysis a = Analyze(Series(values), kOneTemperature);
        const std::string name = ValueText(c.values.front()) + "…";
        ASSERT_TRUE(a.channels[0].meanRounded) << name;
        EXPECT_EQ(ValueText(*a.channels[0].meanRounded), c.shown) << name;
        // All records lie on one day, so the day's mean must round just as the mean of the whole
        // series does.
        ASSERT_TRUE(a.days.at(0).channels[0].meanRounded) << name;
        EXPECT_EQ(ValueText(*a.days.at(0).channels[0].meanRounded), c.shown) << name;
    }
    // Values that are no tenths (not a logger's) still give a rounded mean.
    const Analysis odd = Analyze(Series({V{0.125}, V{0.125}}), kOneTemperature);
    // The rounded mean is only for showing. The unrounded one keeps its 0.125, as the next check
    // asks.
    EXPECT_EQ(ValueText(odd.channels[0].meanRounded.value()), "0.1");
    EXPECT_DOUBLE_EQ(odd.channels[0].mean.value(), 0.125);
}

TEST(Analyze, AChannelWithoutValuesHasNoFigures) {
    const Analysis a = Analyze(Series({ERR, ERR}), kOneTemperature);
    EXPECT_EQ(a.channels[0].count, 0);
    EXPECT_EQ(a.channels[0].missing, 2);
    // With nothing to reckon from, the figures are empty and not 0, which could be taken for a
    // measured temperature.
    EXPECT_FALSE(a.channels[0].min || a.channels[0].max || a.channels[0].mean || a.channels[0].mkt);
    // The day keeps its row because it has records, even though none of them carries a value.
    ASSERT_EQ(a.days.size(), 1u);
    EXPECT_EQ(a.days[0].channels[0].count, 0);
    EXPECT_FALSE(a.days[0].channels[0].mean.has_value());
}

TEST(Analyze, ChannelsBeyondTheKindAreIgnored) {
    // A one-channel logger whose records carry a second value anyway, far
    // beyond a second channel's limit.
    std::vector<Sample> samples = {{kT0, {20.0, 99.0}, {}}, {kT0 + 10, {21.0, ERR}, {}}};
    Options options;
    // The 99.0 would break this limit if channel 2 were looked at. The quantities list one
    // channel, so neither the value nor the limit may leave a trace: no count, no excursion, and
    // limitsGiven stays false.
    options.limits[1] = {std::nullopt, 50.0};
    const Analysis a = Analyze(samples, kOneTemperature, options);
    EXPECT_EQ(a.channelCount, 1);
    EXPECT_EQ(a.channels[1].count, 0);
    EXPECT_EQ(a.channels[1].missing, 0);
    EXPECT_FALSE(a.channels[1].max.has_value());
    EXPECT_FALSE(a.limitsGiven);
    EXPECT_TRUE(a.excursions.empty());
    EXPECT_EQ(a.days[0].channels[1].count, 0);
}

TEST(Analyze, NoRecords) {
    const Analysis a = Analyze({}, kTemperatureHumidity, Limit(0.0, 10.0));
    EXPECT_EQ(a.records, 0);
    EXPECT_EQ(a.channelCount, 2);
    EXPECT_FALSE(a.first || a.last || a.interval);
    // Whether limits were given depends on the options and the channels, not on the records, so it
    // is true even for an empty series. The channel count comes from the quantities in the same
    // way.
    EXPECT_TRUE(a.limitsGiven);
    EXPECT_TRUE(a.days.empty() && a.gaps.empty() && a.excursions.empty());
    EXPECT_FALSE(a.channels[0].mean.has_value());
}

// --- interval and gaps ---------------------------------------------------------

TEST(Analyze, IntervalAndGaps) {
    struct Case {
        const char* name;
        std::vector<Minutes> stamps;  // from kT0
        std::optional<Minutes> interval;
        std::vector<Gap> gaps;  // from kT0
        int repeated = 0;       // records whose stamp came before
    };
    // The spans are 1, 2, … 40 minutes, once each, followed by a second 37. That makes 37 the
    // commonest by a single count, among more different spans than an ordinary series has. No span
    // is longer than twice its neighbours, so no gap is expected.
    std::vector<Minutes> manyDifferences = {0};
    for (Minutes d = 1; d <= 40; ++d) manyDifferences.push_back(manyDifferences.back() + d);
    manyDifferences.push_back(manyDifferences.back() + 37);
    // The interval is the commonest positive span between the ordered stamps, and the smaller one
    // on a tie: {0, 5, 15, 20, 30} has 5 and 10 twice each and gives 5. A gap must be longer than
    // twice its surroundings, so 20 among tens is none and 30 is one. With the clock set back over
    // a gap, the order becomes 0, 10, 10, 20, 50, 60: one repeated stamp and a gap of 30 after
    // minute 20.
    const Case cases[] = {
        {"regular", {0, 10, 20, 30}, 10, {}},
        {"irregular", {0, 10, 20, 25, 35, 45}, 10, {}},
        {"tie takes the smaller", {0, 5, 15, 20, 30}, 5, {}},
        {"tie, the larger first", {0, 10, 15, 25, 30}, 5, {}},
        {"shared stamps are no interval", {0, 0, 0, 10, 10, 20}, 10, {}, 3},
        {"a gap", {0, 10, 20, 50, 60, 70}, 10, {{20, 30}}},
        {"twice the interval is no gap", {0, 10, 30, 40, 50}, 10, {}},
        {"two gaps", {0, 10, 20, 50, 60, 100, 110}, 10, {{20, 30}, {60, 40}}},
        {"two records", {0, 7}, 7, {}},
        {"one record", {0}, std::nullopt, {}},
        {"one stamp only", {0, 0, 0}, std::nullopt, {}, 2},
        {"forty differences, one twice", manyDifferences, 37, {}},
        // The clock set back 30 minutes after 40: the records it wrote again
        // over 10..40 are neither a gap nor another interval.
        {"clock set back", {0, 10, 20, 30, 40, 10, 20, 30, 40, 50}, 10, {}, 4},
        {"clock set back over a gap", {0, 10, 50, 60, 10, 20}, 10, {{20, 30}}, 1},
    };
    for (const Case& c : cases) {
        std::vector<Minutes> stamps;
        for (const Minutes m : c.stamps) stamps.push_back(kT0 + m);
        const Analysis a = Analyze(AtStamps(stamps), kOneTemperature);
        EXPECT_EQ(a.interval, c.interval) << c.name;
        std::vector<Gap> expected;
        for (const Gap& g : c.gaps) expected.push_back({kT0 + g.start, g.length});
        EXPECT_EQ(a.gaps, expected) << c.name;
        EXPECT_EQ(a.records, static_cast<int>(c.stamps.size())) << c.name;
        // Counts the records beyond the first on a stamp, wherever they stood in the input: three
        // records on one stamp give 2.
        EXPECT_EQ(a.repeatedStamps, c.repeated) << c.name;
    }
}

// --- excursions ------------------------------------------------------------------

struct ExcursionCase {
    const char* name;
    std::vector<V> values;  // channel 1, ten minutes apart from kT0
    Options options;
    // Record positions: start, end (-1: none), peak.
    struct Expected {
        bool above;
        int start;
        int end;
        int records;
        double peak;
        int peakAt;
    };
    // One entry per expected run, in the order of the start; an empty list means that nothing may
    // be reported.
    std::vector<Expected> excursions;
};

TEST(Analyze, ExcursionRuns) {
    // A jump from one side to the other closes one run and opens the next on the same record: in
    // {5, 12, -3, -1, 5} the run above ends at position 2, where the run below starts. Only a
    // value in range, or one beyond the other limit, ends a run. An ERR does not, so {5, 12, ERR}
    // stays open with an end of -1. A value equal to a limit is in range.
    const ExcursionCase cases[] = {
        {"at the start", {12, 11, 5, 5}, Limit(std::nullopt, 10.0), {{true, 0, 2, 2, 12, 0}}},
        {"at the end, open", {5, 5, 11, 13}, Limit(std::nullopt, 10.0), {{true, 2, -1, 2, 13, 3}}},
        {"one record", {5, 11, 5}, Limit(std::nullopt, 10.0), {{true, 1, 2, 1, 11, 1}}},
        {"the whole series", {11, 12}, Limit(0.0, 10.0), {{true, 0, -1, 2, 12, 1}}},
        {"above then straight below",
         {5, 12, -3, -1, 5},
         Limit(0.0, 10.0),
         {{true, 1, 2, 1, 12, 1}, {false, 2, 4, 2, -3, 2}}},
        {"below then straight above",
         {-1, 15, 5},
         Limit(0.0, 10.0),
         {{false, 0, 1, 1, -1, 0}, {true, 1, 2, 1, 15, 1}}},
        {"equal to a limit is in range", {10, 0, 10, 0, 5}, Limit(0.0, 10.0), {}},
        {"just beyond",
         {10.01, -0.01},
         Limit(0.0, 10.0),
         {{true, 0, 1, 1, 10.01, 0}, {false, 1, -1, 1, -0.01, 1}}},
        {"ERR inside a run", {5, 12, ERR, 14, ERR, 5}, Limit(0.0, 10.0), {{true, 1, 5, 2, 14, 3}}},
        {"ERR at the end of a run", {5, 12, ERR}, Limit(0.0, 10.0), {{true, 1, -1, 1, 12, 1}}},
        {"ERR before a run", {ERR, 12, 5}, Limit(0.0, 10.0), {{true, 1, 2, 1, 12, 1}}},
        {"peak takes its first record",
         {5, 12, 12, 11, 5},
         Limit(0.0, 10.0),
         {{true, 1, 4, 3, 12, 1}}},
        {"lowest below", {5, -1, -4, -4, -2, 5}, Limit(0.0, 10.0), {{false, 1, 5, 4, -4, 2}}},
        {"only a lower limit",
         {5, -1, -2, 5, 100},
         Limit(0.0, std::nullopt),
         {{false, 1, 3, 2, -2, 2}}},
        {"only an upper limit", {-100, 11, 5}, Limit(std::nullopt, 10.0), {{true, 1, 2, 1, 11, 1}}},
        {"two runs",
         {11, 5, 11, 12, 5},
         Limit(std::nullopt, 10.0),
         {{true, 0, 1, 1, 11, 0}, {true, 2, 4, 2, 12, 3}}},
        {"no limits", {-100, 100}, Options{}, {}},
    };
    for (const ExcursionCase& c : cases) {
        const auto samples = Series(c.values);
        const Analysis a = Analyze(samples, kOneTemperature, c.options);
        EXPECT_EQ(a.limitsGiven, c.options.limits[0].Any()) << c.name;
        ASSERT_EQ(a.excursions.size(), c.excursions.size()) << c.name;
        Minutes total = 0;
        for (std::size_t i = 0; i < c.excursions.size(); ++i) {
            const auto& x = c.excursions[i];
            Excursion expected;
            expected.channel = 0;
            expected.above = x.above;
            expected.start = samples[static_cast<std::size_t>(x.start)].stamp;
            // The end is the stamp of the record that ended the run, not of the last one out of
            // range. It stays empty while the run is open at the end of the series.
            if (x.end >= 0)
                expected.end = samples[static_cast<std::size_t>(x.end)].stamp;
            expected.records = x.records;
            // With ten-minute steps each record out of range stands for ten minutes, the last one
            // by the usual interval. An ERR adds nothing: {5, 12, ERR, 14, ERR, 5} runs from
            // minute 10 to 50, yet its two values count only 20 minutes.
            expected.duration = x.records * 10;
            expected.peak = {x.peak, samples[static_cast<std::size_t>(x.peakAt)].stamp};
            EXPECT_EQ(a.excursions[i], expected) << c.name << " #" << i;
            total += expected.duration;
        }
        EXPECT_EQ(a.totals[0].excursions, static_cast<int>(c.excursions.size())) << c.name;
        EXPECT_EQ(a.totals[0].outOfRange, total) << c.name;
        // These series are far shorter than a day and start at midnight, so the single day row
        // must hold the whole total.
        EXPECT_EQ(a.days.at(0).channels[0].outOfRange, total) << c.name;
    }
}

TEST(Analyze, AGapInsideARunNeitherEndsItNorCounts) {
    // Ten-minute records with an hour missing in the middle of a run.
    const std::vector<Minutes> stamps = {0, 10, 20, 80, 90, 100};
    const std::vector<V> values = {5, 12, 13, 14, 15, 5};
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < stamps.size(); ++i)
        samples.push_back({kT0 + stamps[i], {values[i], std::nullopt}, {}});
    const Analysis a = Analyze(samples, kOneTemperature, Limit(0.0, 10.0));
    EXPECT_EQ(a.interval, 10);
    EXPECT_EQ(a.gaps, (std::vector<Gap>{{kT0 + 20, 60}}));
    ASSERT_EQ(a.excursions.size(), 1u);
    const Excursion& e = a.excursions[0];
    EXPECT_EQ(e.start, kT0 + 10);
    EXPECT_EQ(e.end, kT0 + 100);
    EXPECT_EQ(e.records, 4);
    // From start to end is 90 minutes, but the record at minute 20 stands before the hole and
    // counts only the ten minutes of the span before it. The records at 10, 20, 80 and 90 thus
    // give 4 * 10 = 40.
    EXPECT_EQ(e.duration, 40);
    EXPECT_EQ(e.peak, (Extreme{15.0, kT0 + 90}));
    EXPECT_EQ(a.totals[0].outOfRange, 40);
}

// --- the time each record stands for --------------------------------------------

TEST(Analyze, ARecordStandsForTheTimeToTheNext) {
    // Thirty records ten minutes apart from 02:00, then hourly from 07:00;
    // above the limit from 07:00 to 11:00.
    std::vector<Sample> samples;
    for (int i = 0; i < 30; ++i)
        samples.push_back({At(2024, 1, 1, 2, 0) + 10 * i, {5.0, std::nullopt}, {}});
    for (int hour = 7; hour <= 18; ++hour)
        samples.push_back(
            {At(2024, 1, 1, hour, 0), {hour >= 7 && hour < 11 ? 12.0 : 5.0, std::nullopt}, {}});
    const Analysis a = Analyze(samples, kOneTemperature, Limit(std::nullopt, 10.0));
    // Thirty spans of ten minutes outnumber eleven of an hour, so 10 stays the usual interval.
    // Were the excursion timed by it, the four hourly records would count 40 minutes; by their own
    // spans they count 240.
    EXPECT_EQ(a.interval, 10);    // the usual one
    EXPECT_TRUE(a.gaps.empty());  // the hourly steps are a new interval, not gaps
    ASSERT_EQ(a.excursions.size(), 1u);
    EXPECT_EQ(a.excursions[0].start, At(2024, 1, 1, 7, 0));
    EXPECT_EQ(a.excursions[0].end, At(2024, 1, 1, 11, 0));
    EXPECT_EQ(a.excursions[0].records, 4);
    EXPECT_EQ(DurationText(a.excursions[0].duration), "4:00");
    EXPECT_EQ(a.totals[0].outOfRange, 240);
    EXPECT_EQ(a.days.at(0).channels[0].outOfRange, 240);

    // Ending out of range: the last record stands for the logger's recording
    // interval where it is known, else for the usual interval.
    samples.back().values[0] = 12.0;
    // No record follows 18:00, so its time must come from elsewhere: 60 minutes from the options
    // or, without them, 10 from the usual interval. It adds to the 240 minutes of the morning run.
    Options known = Limit(std::nullopt, 10.0);
    known.recordingInterval = 60;
    const Analysis withInterval = Analyze(samples, kOneTemperature, known);
    EXPECT_EQ(withInterval.totals[0].outOfRange, 240 + 60);
    const Analysis without = Analyze(samples, kOneTemperature, Limit(std::nullopt, 10.0));
    EXPECT_EQ(without.totals[0].outOfRange, 240 + 10);
    known.recordingInterval = 0;  // not known either
    EXPECT_EQ(Analyze(samples, kOneTemperature, known).totals[0].outOfRange, 240 + 10);
}

TEST(Analyze, AGapIsASpanLongerThanTwiceItsNeighbours) {
    struct Case {
        const char* name;
        std::vector<Minutes> stamps;  // from kT0
        std::vector<Gap> gaps;        // from kT0
        // Empty by default, so a row that names no interval falls back to the usual one found in
        // its own stamps.
        std::optional<Minutes> recordingInterval = std::nullopt;
    };
    // The spans of {0, 10, 20, 320, 350, 370, 380} are 10, 10, 300, 30, 20, 10. Both 300 and 30
    // are longer than twice 10 and form a run; 20 is not, and ends it. Compared with twice that
    // 20, only 300 is a gap. In the row with a hole and a new interval, three spans of 60 set the
    // measure, and 300 is longer than twice 60.
    const Case cases[] = {
        {"to a longer interval", {0, 10, 20, 30, 90, 150, 210}, {}},
        {"to a shorter interval", {0, 60, 120, 130, 140, 150}, {}},
        {"a gap among hourly records", {0, 10, 20, 80, 140, 440, 500, 560}, {{140, 300}}},
        {"twice both neighbours is no gap", {0, 10, 20, 40, 50, 60}, {}},
        {"longer than twice one neighbour only", {0, 10, 20, 50, 70, 90}, {}},
        // One neighbour: the span after the first, the last record's own
        // span after the last.
        {"the first span", {0, 100, 110, 120}, {{0, 100}}},
        {"the last span, the usual interval after it", {0, 10, 20, 100}, {{20, 80}}},
        {"the last span, the logger's interval after it", {0, 10, 20, 80}, {}, 60},
        {"two records, a shorter logger's interval", {0, 60}, {{0, 60}}, 20},
        {"two records", {0, 100}, {}},
        // Records that share a stamp stand for no time and are nobody's
        // neighbour: the spans around them are compared with each other.
        {"repeated stamps are no neighbours", {0, 10, 20, 20, 20, 30, 40}, {}},
        {"a gap after repeated stamps", {0, 10, 10, 50, 60, 70}, {{10, 40}}},
        {"a gap before repeated stamps", {0, 10, 50, 50, 60, 70}, {{10, 40}}},
        // Long spans in a row are compared with the spans around the run,
        // unless three equal ones make a new interval.
        {"a record between two holes", {0, 10, 20, 80, 140, 150, 160}, {{20, 60}, {80, 60}}},
        {"three equal long spans are a new interval", {0, 10, 20, 80, 140, 200, 210, 220}, {}},
        {"a hole, then a new interval", {0, 10, 20, 320, 380, 440, 500}, {{20, 300}}},
        {"two long steps, the logger's interval after them", {0, 10, 20, 80, 140}, {}, 60},
        {"two long steps, the usual interval after them",
         {0, 10, 20, 80, 140},
         {{20, 60}, {80, 60}}},
        {"in a run, only what is longer than twice the span after it",
         {0, 10, 20, 320, 350, 370, 380},
         {{20, 300}}},
    };
    for (const Case& c : cases) {
        std::vector<Minutes> stamps;
        for (const Minutes m : c.stamps) stamps.push_back(kT0 + m);
        Options options;
        options.recordingInterval = c.recordingInterval;
        const Analysis a = Analyze(AtStamps(stamps), kOneTemperature, options);
        std::vector<Gap> expected;
        for (const Gap& g : c.gaps) expected.push_back({kT0 + g.start, g.length});
        EXPECT_EQ(a.gaps, expected) << c.name;
    }
}

TEST(Analyze, ExcursionTimeIsTheSpansOfItsRecords) {
    struct Case {
        const char* name;
        std::vector<std::pair<Minutes, V>> records;  // from kT0; limit: above 10
        std::vector<Minutes> durations;              // per excursion
        std::optional<Minutes> recordingInterval = std::nullopt;
    };
    // The uneven spans add up as 10 + 15 + 15 = 40. In the row before a gap, the record at 20
    // takes the 10 minutes before it and not the 180 after it. In the row with a gap first, the
    // record at 0 has no span before it and takes the 10 after the gap, so two records give 20. A
    // lone record with no interval known is an excursion of 0 minutes.
    const Case cases[] = {
        {"uneven spans", {{0, 12}, {10, 12}, {25, 12}, {40, 5}, {50, 5}}, {40}},
        // The record before a gap stands for the span before it, the first
        // record for the span after it.
        {"before a gap", {{0, 5}, {10, 12}, {20, 12}, {200, 5}, {210, 5}}, {20}},
        {"a gap first", {{0, 12}, {100, 12}, {110, 5}, {120, 5}}, {20}},
        // The record between two holes: the last span before them that is
        // no gap.
        {"between two holes", {{0, 5}, {10, 5}, {20, 12}, {320, 12}, {620, 5}, {630, 5}}, {20}},
        // The earlier record of a stamp stands for no time.
        {"a repeated stamp", {{0, 12}, {10, 12}, {10, 12}, {20, 5}}, {20}},
        {"out on the earlier record of a stamp only", {{0, 5}, {10, 12}, {10, 5}, {20, 5}}, {0}},
        // A missing value neither ends the run nor counts.
        {"ERR inside", {{0, 12}, {10, V{}}, {20, 12}, {30, 5}}, {20}},
        {"out at the end, the logger's interval", {{0, 5}, {10, 5}, {20, 12}}, {15}, 15},
        {"one record, the logger's interval", {{0, 12}}, {30}, 30},
        {"one record, no interval known", {{0, 12}}, {0}},
    };
    for (const Case& c : cases) {
        std::vector<Sample> samples;
        for (const auto& [m, v] : c.records) samples.push_back({kT0 + m, {v, std::nullopt}, {}});
        Options options = Limit(std::nullopt, 10.0);
        options.recordingInterval = c.recordingInterval;
        const Analysis a = Analyze(samples, kOneTemperature, options);
        std::vector<Minutes> durations;
        Minutes total = 0;
        for (const Excursion& e : a.excursions) {
            durations.push_back(e.duration);
            total += e.duration;
        }
        EXPECT_EQ(durations, c.durations) << c.name;
        EXPECT_EQ(a.totals[0].outOfRange, total) << c.name;
        Minutes days = 0;
        for (const Day& d : a.days) days += d.channels[0].outOfRange;
        // The records of each row share one day and their time stays within it, so nothing is lost
        // at midnight and the days must add up to the channel's total.
        EXPECT_EQ(days, total) << c.name;
    }
}

TEST(Analyze, ASpanOverMidnightIsSplitBetweenTheDays) {
    struct Case {
        const char* name;
        std::vector<std::pair<Minutes, double>> records;  // from kT0; limit: above 10
        std::optional<Minutes> recordingInterval;
        // Per listed day: its day of January 2024, records, time out of range.
        std::vector<std::array<Minutes, 3>> days;
    };
    // In the first row the records at 22:30 and 23:30 stand for an hour each. The second hour is
    // cut at midnight, so the first day gets 60 + 30 = 90 and the next 30. In the last row the
    // record at minute 0 stands for two days; the first gets its 1440 minutes, and the other 1440
    // fall on the 2nd, which has no row.
    const Case cases[] = {
        {"hourly over midnight",
         {{1350, 12}, {1410, 12}, {1470, 5}, {1530, 5}},
         std::nullopt,
         {{1, 2, 90}, {2, 2, 30}}},
        // Only days with records have a row: the time of the last record
        // past midnight, or of a record over a day without any, has none.
        {"the last record before midnight", {{1320, 5}, {1380, 5}, {1410, 12}}, 60, {{1, 3, 30}}},
        {"over a day without records",
         {{0, 12}, {2880, 5}, {5760, 5}},
         std::nullopt,
         {{1, 1, 1440}, {3, 1, 0}, {5, 1, 0}}},
    };
    for (const Case& c : cases) {
        std::vector<Sample> samples;
        for (const auto& [m, v] : c.records) samples.push_back({kT0 + m, {v, std::nullopt}, {}});
        Options options = Limit(std::nullopt, 10.0);
        options.recordingInterval = c.recordingInterval;
        const Analysis a = Analyze(samples, kOneTemperature, options);
        std::vector<std::array<Minutes, 3>> days;
        for (const Day& d : a.days) {
            EXPECT_EQ(d.year * 100 + d.month, 202401) << c.name;
            // Each record here has a value, so the channel's count is also the number of records
            // of the day.
            days.push_back({d.day, d.channels[0].count, d.channels[0].outOfRange});
        }
        EXPECT_EQ(days, c.days) << c.name;
    }

    // Records a thousand years apart: two rows, not one per day between.
    const std::vector<Sample> apart = {{kT0, {12.0, std::nullopt}, {}},
                                       {At(3024, 1, 1, 0, 0), {12.0, std::nullopt}, {}}};
    const Analysis a = Analyze(apart, kOneTemperature, Limit(std::nullopt, 10.0));
    ASSERT_EQ(a.days.size(), 2u);
    EXPECT_EQ(a.days[0].channels[0].outOfRange, 1440);
    EXPECT_EQ(a.days[1].channels[0].outOfRange, 1440);
    // The only span is also the usual interval, so the last record stands for a thousand years as
    // well and the total is twice the span. The rows hold just 1440 minutes each, so they need not
    // add up to the total when time falls on days without records.
    EXPECT_EQ(a.totals[0].outOfRange, 2 * (At(3024, 1, 1, 0, 0) - kT0));
}

TEST(Analyze, TheLastRecordsTimeStopsAtThePeriodsEnd) {
    // Hourly, the last record at 23:30 out of range; the logger's interval
    // is an hour.
    const std::vector<Sample> samples = {{kT0 + 1290, {5.0, std::nullopt}, {}},
                                         {kT0 + 1350, {5.0, std::nullopt}, {}},
                                         {kT0 + 1410, {12.0, std::nullopt}, {}}};
    struct Case {
        const char* name;
        std::optional<Minutes> periodEnd;  // from kT0
        Minutes outOfRange;
    };
    // The last record, at 23:30, would stand for the hour to 00:30. A period that ends at midnight
    // leaves it 30 minutes, a later end changes nothing, and an end on the record itself leaves 0,
    // with the excursion still listed.
    const Case cases[] = {
        {"no period end", std::nullopt, 60},
        {"the period ends at midnight", 1440, 30},
        {"the period ends after the interval", 1500, 60},
        {"the period ends at the record", 1410, 0},
    };
    for (const Case& c : cases) {
        Options options = Limit(std::nullopt, 10.0);
        options.recordingInterval = 60;
        if (c.periodEnd)
            options.periodEnd = kT0 + *c.periodEnd;
        const Analysis a = Analyze(samples, kOneTemperature, options);
        ASSERT_EQ(a.excursions.size(), 1u) << c.name;
        EXPECT_EQ(a.excursions[0].duration, c.outOfRange) << c.name;
        EXPECT_EQ(a.totals[0].outOfRange, c.outOfRange) << c.name;
        ASSERT_EQ(a.days.size(), 1u) << c.name;
        // Only 30 minutes are left before midnight. What the total holds beyond them falls on the
        // next day, which has no record and so no row.
        EXPECT_EQ(a.days[0].channels[0].outOfRange, std::min<Minutes>(c.outOfRange, 30)) << c.name;
    }
}

// A ten-minute logger records 00:00 to 02:00, loses power, writes one
// record at 07:00 (out of range), loses power again and records from 12:00.
TEST(Analyze, AnIsolatedRecordBetweenTwoHoles) {
    std::vector<Sample> samples;
    for (Minutes m = 0; m <= 120; m += 10) samples.push_back({kT0 + m, {5.0, std::nullopt}, {}});
    samples.push_back({At(2024, 1, 1, 7, 0), {12.0, std::nullopt}, {}});
    for (Minutes m = 720; m <= 900; m += 10) samples.push_back({kT0 + m, {5.0, std::nullopt}, {}});
    const Analysis a = Analyze(samples, kOneTemperature, Limit(std::nullopt, 10.0));
    // Two long spans in a row are too few to make a new interval, so both are measured against the
    // ten minutes that follow them, and both are gaps.
    EXPECT_EQ(a.gaps, (std::vector<Gap>{{kT0 + 120, 300}, {At(2024, 1, 1, 7, 0), 300}}));
    ASSERT_EQ(a.excursions.size(), 1u);
    EXPECT_EQ(DurationText(a.excursions[0].duration), "0:10");  // the interval, not a hole
    EXPECT_EQ(a.totals[0].outOfRange, 10);
}

TEST(Analyze, ExcursionsOfBothChannelsInStartOrder) {
    // Channel 2 (%RH) leaves its range first; both leave at 20 minutes.
    const std::vector<Sample> samples = {{kT0, {5.0, 50.0}, {}},
                                         {kT0 + 10, {5.0, 85.0}, {}},
                                         {kT0 + 20, {12.0, 90.0}, {}},
                                         {kT0 + 30, {12.0, 20.0}, {}},
                                         {kT0 + 40, {5.0, 50.0}, {}}};
    Options options;
    options.limits[0] = {0.0, 10.0};
    options.limits[1] = {30.0, 80.0};
    const Analysis a = Analyze(samples, kTemperatureHumidity, options);
    // The order is by start over both channels, not channel by channel: channel 2 at minute 10,
    // channel 1 at 20, channel 2 again at 30.
    ASSERT_EQ(a.excursions.size(), 3u);
    EXPECT_EQ(a.excursions[0].channel, 1);
    EXPECT_EQ(a.excursions[0].start, kT0 + 10);
    EXPECT_EQ(a.excursions[0].end, kT0 + 30);
    EXPECT_EQ(a.excursions[1].channel, 0);
    EXPECT_EQ(a.excursions[1].start, kT0 + 20);
    EXPECT_EQ(a.excursions[1].end, kT0 + 40);
    EXPECT_EQ(a.excursions[2].channel, 1);
    EXPECT_FALSE(a.excursions[2].above);
    // Humidity falls from 90 straight to 20 at minute 30, so the run above 80 ends on the record
    // where this run below 30 begins.
    EXPECT_EQ(a.excursions[2].start, kT0 + 30);
    EXPECT_EQ(a.totals[0].excursions, 1);
    EXPECT_EQ(a.totals[0].outOfRange, 20);
    EXPECT_EQ(a.totals[1].excursions, 2);
    // Both runs count: the records at 10 and 20 are above, the one at 30 is below, ten minutes
    // each.
    EXPECT_EQ(a.totals[1].outOfRange, 30);

    // A limit on channel 2 alone is a limit given.
    Options second;
    second.limits[1] = {std::nullopt, 80.0};
    const Analysis b = Analyze(samples, kTemperatureHumidity, second);
    EXPECT_TRUE(b.limitsGiven);
    ASSERT_EQ(b.excursions.size(), 1u);
    EXPECT_EQ(b.excursions[0].channel, 1);
    EXPECT_EQ(b.totals[0].excursions, 0);
}

TEST(Analyze, ChannelZeroFirstOnASharedStart) {
    // Records sharing a stamp: channel 2 leaves its range on the first one,
    // channel 1 on the second.
    const std::vector<Sample> samples = {
        {kT0, {5.0, 90.0}, {}}, {kT0, {12.0, 90.0}, {}}, {kT0 + 10, {5.0, 50.0}, {}}};
    Options options;
    options.limits[0] = {std::nullopt, 10.0};
    options.limits[1] = {std::nullopt, 80.0};
    const Analysis a = Analyze(samples, kTemperatureHumidity, options);
    ASSERT_EQ(a.excursions.size(), 2u);
    // Channel 2 leaves its range one record earlier, but both starts are the same stamp, so the
    // channel number decides. Without that rule the list would depend on the order in which the
    // runs were found.
    EXPECT_EQ(a.excursions[0].channel, 0);
    EXPECT_EQ(a.excursions[1].channel, 1);
    EXPECT_EQ(a.excursions[1].records, 2);
}

// --- days ------------------------------------------------------------------------

TEST(Analyze, DayTotalsSplitARunAcrossMidnight) {
    // Half-hourly from 22:00 to 02:00; above 10 from 23:00 to 00:30.
    const Minutes start = At(2024, 2, 29, 22, 0);
    const std::vector<V> values = {4, 6, 11, 12, 13, 14, 6, ERR, 2};
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < values.size(); ++i)
        samples.push_back({start + 30 * static_cast<Minutes>(i), {values[i], std::nullopt}, {}});
    const Analysis a = Analyze(samples, kOneTemperature, Limit(std::nullopt, 10.0));
    ASSERT_EQ(a.excursions.size(), 1u);
    // The four records from 23:00 to 00:30 stand for half an hour each. Two of them lie before
    // midnight, so each day gets 60 minutes. The start on 29 February also makes the day change
    // pass through a leap day.
    EXPECT_EQ(a.excursions[0].duration, 120);
    EXPECT_EQ(a.excursions[0].end, At(2024, 3, 1, 1, 0));
    EXPECT_EQ(a.totals[0].outOfRange, 120);

    ASSERT_EQ(a.days.size(), 2u);
    const Day& first = a.days[0];
    EXPECT_EQ((std::array{first.year, first.month, first.day}), (std::array{2024, 2, 29}));
    EXPECT_EQ(first.channels[0].count, 4);
    EXPECT_EQ(first.channels[0].min, 4.0);
    EXPECT_EQ(first.channels[0].max, 12.0);
    // (4 + 6 + 11 + 12) / 4 = 8.25 for the first day; (13 + 14 + 6 + 2) / 4 = 8.75 for the second,
    // whose ERR is not in the divisor.
    EXPECT_NEAR(first.channels[0].mean.value(), 8.25, 1e-12);
    EXPECT_EQ(first.channels[0].outOfRange, 60);
    const Day& second = a.days[1];
    EXPECT_EQ((std::array{second.year, second.month, second.day}), (std::array{2024, 3, 1}));
    EXPECT_EQ(second.channels[0].count, 4);  // the ERR left out
    EXPECT_EQ(second.channels[0].min, 2.0);
    EXPECT_EQ(second.channels[0].max, 14.0);
    EXPECT_NEAR(second.channels[0].mean.value(), 8.75, 1e-12);
    EXPECT_EQ(second.channels[0].outOfRange, 60);
}

TEST(Analyze, OnlyDaysWithRecords) {
    const std::vector<Sample> samples = {{At(2023, 12, 31, 23, 59), {1.0, std::nullopt}, {}},
                                         {At(2024, 1, 1, 0, 0), {2.0, std::nullopt}, {}},
                                         {At(2024, 1, 3, 12, 0), {ERR, std::nullopt}, {}}};
    const Analysis a = Analyze(samples, kOneTemperature);
    // The two records a minute apart lie in different years and make two rows. The 2nd has no
    // record and no row, while the 3rd has one for a record that holds only an ERR.
    ASSERT_EQ(a.days.size(), 3u);
    EXPECT_EQ((std::array{a.days[0].year, a.days[0].month, a.days[0].day}),
              (std::array{2023, 12, 31}));
    EXPECT_EQ((std::array{a.days[1].year, a.days[1].month, a.days[1].day}),
              (std::array{2024, 1, 1}));
    EXPECT_EQ((std::array{a.days[2].year, a.days[2].month, a.days[2].day}),
              (std::array{2024, 1, 3}));
    EXPECT_EQ(a.days[2].channels[0].count, 0);
    EXPECT_EQ(a.days[0].channels[0].outOfRange, 0);
}

// --- order -------------------------------------------------------------------------

void ExpectSameAnalysis(const Analysis& x, const Analysis& y) {
    // Counts, stamps, gaps and excursions must be equal; mean and MKT may differ by 1e-9. A
    // failing ASSERT leaves only this helper, not the test that called it, so the caller goes on
    // to its next check.
    EXPECT_EQ(x.records, y.records);
    EXPECT_EQ(x.first, y.first);
    EXPECT_EQ(x.last, y.last);
    EXPECT_EQ(x.interval, y.interval);
    EXPECT_EQ(x.gaps, y.gaps);
    EXPECT_EQ(x.excursions, y.excursions);
    // Must stay an ASSERT: the loop below indexes the days of both by the length of the first.
    ASSERT_EQ(x.days.size(), y.days.size());
    for (std::size_t c = 0; c < 2; ++c) {
        const ChannelStats& a = x.channels[c];
        const ChannelStats& b = y.channels[c];
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.missing, b.missing);
        EXPECT_EQ(a.min, b.min);
        EXPECT_EQ(a.max, b.max);
        ASSERT_EQ(a.mean.has_value(), b.mean.has_value());
        if (a.mean) {
            EXPECT_NEAR(*a.mean, *b.mean, 1e-9);
        }
        ASSERT_EQ(a.mkt.has_value(), b.mkt.has_value());
        if (a.mkt) {
            EXPECT_NEAR(*a.mkt, *b.mkt, 1e-9);
        }
        EXPECT_EQ(x.totals[c].excursions, y.totals[c].excursions);
        EXPECT_EQ(x.totals[c].outOfRange, y.totals[c].outOfRange);
        for (std::size_t d = 0; d < x.days.size(); ++d) {
            const DayChannel& p = x.days[d].channels[c];
            const DayChannel& q = y.days[d].channels[c];
            EXPECT_EQ(x.days[d].day, y.days[d].day);
            EXPECT_EQ(p.count, q.count);
            EXPECT_EQ(p.min, q.min);
            EXPECT_EQ(p.max, q.max);
            EXPECT_EQ(p.outOfRange, q.outOfRange);
        }
    }
}

TEST(Analyze, UnsortedInputGivesTheSortedFigures) {
    // Three days of quarter-hourly records with gaps, ERR values, repeated
    // extremes and excursions on both channels.
    std::vector<Sample> sorted;
    // A fixed seed keeps the series the same from run to run, so a failure can be repeated.
    std::mt19937 random(7);
    Minutes stamp = At(2024, 2, 28, 20, 0);
    for (int i = 0; i < 300; ++i) {
        // The stamp grows at each step and no two records share one. Sorting therefore has a
        // single possible result, and a shuffled input must lead back to the same figures. Each
        // fiftieth step is 120 minutes, far more than twice 15, and so a gap.
        stamp += (i % 50 == 49) ? 120 : 15;
        const double t = std::round((std::sin(i / 7.0) * 12.0 + 5.0) * 10.0) / 10.0;
        const double rh = 50.0 + static_cast<double>(random() % 400) / 10.0;
        sorted.push_back({stamp, {i % 23 == 0 ? V{} : V{t}, i % 31 == 0 ? V{} : V{rh}}, {}});
    }
    Options options;
    options.limits[0] = {-2.0, 12.0};
    options.limits[1] = {std::nullopt, 85.0};
    const Analysis expected = Analyze(sorted, kTemperatureHumidity, options);
    // Without excursions and gaps in the series, the comparisons below would agree on empty lists
    // and prove little.
    ASSERT_FALSE(expected.excursions.empty());
    ASSERT_FALSE(expected.gaps.empty());

    std::vector<Sample> shuffled = sorted;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    ExpectSameAnalysis(Analyze(shuffled, kTemperatureHumidity, options), expected);
    std::reverse(shuffled.begin(), shuffled.end());
    ExpectSameAnalysis(Analyze(shuffled, kTemperatureHumidity, options), expected);
}

TEST(Analyze, RecordsSharingAStampKeepTheirOrder) {
    // Given out of order; at kT0 first 20 (above), then 5 (back in range).
    const std::vector<Sample> samples = {
        {kT0 + 10, {5.0, std::nullopt}, {}},
        {kT0, {20.0, std::nullopt}, {}},
        {kT0, {5.0, std::nullopt}, {}},
    };
    const Analysis a = Analyze(samples, kOneTemperature, Limit(std::nullopt, 10.0));
    ASSERT_EQ(a.excursions.size(), 1u);
    EXPECT_EQ(a.excursions[0].start, kT0);
    // The second record at kT0 is back in range, so the run starts and ends on one stamp. Sorted
    // the other way, 5 before 20, it would end only at kT0 + 10.
    EXPECT_EQ(a.excursions[0].end, kT0);
    EXPECT_EQ(a.excursions[0].records, 1);
    EXPECT_EQ(a.channels[0].min, (Extreme{5.0, kT0}));
    EXPECT_EQ(a.interval, 10);

    // Enough of them for a sort that does not keep equal keys in order to
    // mix them: at kT0 20, 5, 20, 5, …, each 20 an excursion of its own.
    std::vector<Sample> many;
    for (int i = 0; i < 200; ++i) {
        many.push_back({kT0 + 10, {5.0, std::nullopt}, {}});
        // The even rounds put 20 and the odd rounds 5 on the same stamp, and the records ten
        // minutes later are mixed in, so the input needs sorting. Kept in order, the 200 records
        // at kT0 alternate and give 100 runs of one record, each ended by the 5 after it, still at
        // kT0.
        many.push_back({kT0, {i % 2 == 0 ? 20.0 : 5.0, std::nullopt}, {}});
    }
    const Analysis b = Analyze(many, kOneTemperature, Limit(std::nullopt, 10.0));
    EXPECT_EQ(b.excursions.size(), 100u);
    EXPECT_TRUE(std::all_of(b.excursions.begin(), b.excursions.end(),
                            [](const Excursion& e) { return e.records == 1 && e.end == kT0; }));
}

// --- one record at a time -------------------------------------------------------

Analysis Accumulated(const std::vector<Sample>& samples, const std::vector<Quantity>& quantities,
                     const Options& options) {
    FiguresAccumulator figures(quantities, options);
    // Nothing is sorted here: the records go in just as they are given, and the tests that use
    // this helper pass them in the order of their stamps.
    for (const Sample& s : samples) figures.Add(s);
    return figures.Finish();
}

// What waits for later records: whether a span is a gap (the span after
// it), what the last record stands for (the interval, known at the end),
// so every excursion's duration and each day's time out of range.
TEST(FiguresAccumulator, FiguresThatWaitForLaterRecords) {
    struct Case {
        const char* name;
        std::vector<std::pair<Minutes, double>> records;  // from kT0; limit: above 10
        std::optional<Minutes> interval;
        std::vector<Gap> gaps;               // from kT0
        std::vector<Minutes> durations;      // per excursion
        std::vector<Minutes> dayOutOfRange;  // per day
    };
    // In the first row the 5-minute spans are the commonest, but the hourly ones came first and
    // are no gaps. In the second, the records at 0 and 30 keep their 30 minutes each although the
    // usual interval ends up as 10. The run over midnight counts 10 + 10 before it and 20 after
    // it, and the record at 1460 precedes a gap of 1420 minutes.
    const Case cases[] = {
        {"hourly, then every five minutes: no gap",
         {{0, 5}, {60, 5}, {120, 11}, {125, 11}, {130, 5}, {135, 5}, {140, 5}},
         5,
         {},
         {10},
         {10}},
        {"the interval changes after an excursion",
         {{0, 11}, {30, 11}, {60, 5}, {70, 5}, {80, 5}, {90, 5}},
         10,
         {},
         {60},
         {60}},
        {"a run over midnight, a gap after it",
         {{1420, 11},
          {1430, 11},
          {1440, 11},
          {1460, 5},
          {2880, 5},
          {2900, 5},
          {2920, 5},
          {2940, 5}},
         20,
         {{1460, 1420}},
         {40},
         {20, 20, 0}},
        // The run of long spans is decided once a span ends it: both gaps.
        {"two long spans, then the interval again",
         {{0, 5}, {10, 5}, {20, 11}, {80, 11}, {140, 5}, {150, 5}},
         10,
         {{20, 60}, {80, 60}},
         {20},
         {20}},
        {"the last record out stands for the usual interval",
         {{0, 5}, {10, 5}, {20, 5}, {30, 11}},
         10,
         {},
         {10},
         {10}},
        {"one record out", {{0, 12}}, std::nullopt, {}, {0}, {0}},
        {"equal stamps only", {{0, 12}, {0, 12}}, std::nullopt, {}, {0}, {0}},
    };
    for (const Case& c : cases) {
        std::vector<Sample> samples;
        for (const auto& [m, v] : c.records) samples.push_back({kT0 + m, {v, std::nullopt}, {}});
        const Options options = Limit(std::nullopt, 10.0);
        const Analysis a = Accumulated(samples, kOneTemperature, options);
        EXPECT_EQ(a.interval, c.interval) << c.name;
        std::vector<Gap> gaps;
        for (const Gap& g : c.gaps) gaps.push_back({kT0 + g.start, g.length});
        EXPECT_EQ(a.gaps, gaps) << c.name;
        std::vector<Minutes> durations;
        for (const Excursion& e : a.excursions) durations.push_back(e.duration);
        EXPECT_EQ(durations, c.durations) << c.name;
        std::vector<Minutes> days;
        for (const Day& d : a.days) days.push_back(d.channels[0].outOfRange);
        EXPECT_EQ(days, c.dayOutOfRange) << c.name;
        // The table fixes the figures by hand; this ties the record-by-record way to the way over
        // the whole series for the same input.
        ExpectSameAnalysis(a, Analyze(samples, kOneTemperature, options));
    }
}

// A long ordered series with everything in it: shared stamps, ERR values,
// gaps, an interval that changes, excursions on both channels, many days.
TEST(FiguresAccumulator, SameFiguresAsAnalyzeOnAnOrderedSeries) {
    std::vector<Sample> samples;
    std::mt19937 random(11);
    Minutes stamp = At(2023, 12, 30, 21, 0);
    for (int i = 0; i < 20000; ++i) {
        const int pick = static_cast<int>(random() % 1000);
        // Out of a thousand draws, 5 repeat the stamp, 7 jump by 50 to 56 minutes, and the rest
        // step by 10 minutes in the first 12000 records and by 15 after them. The jumps are longer
        // than twice either interval, so they make the gaps, and 10 stays the commonest span.
        stamp += pick < 5 ? 0 : pick < 12 ? 45 + pick : i < 12000 ? 10 : 15;
        const double t = std::round((std::sin(i / 40.0) * 9.0 + 5.0) * 10.0) / 10.0;
        const double rh = std::round((60.0 + std::cos(i / 25.0) * 30.0) * 10.0) / 10.0;
        samples.push_back({stamp, {pick % 97 == 0 ? V{} : V{t}, pick % 89 == 0 ? V{} : V{rh}}, {}});
    }
    Options options;
    options.limits[0] = {-1.0, 12.0};
    options.limits[1] = {35.0, 85.0};
    const Analysis a = Accumulated(samples, kTemperatureHumidity, options);
    // Guards against a series that has lost its variety: the comparison below means something only
    // if there are many excursions and gaps to compare.
    ASSERT_GT(a.excursions.size(), 10u);
    ASSERT_GT(a.gaps.size(), 10u);
    ASSERT_EQ(a.interval, 10);
    const Analysis b = Analyze(samples, kTemperatureHumidity, options);
    ExpectSameAnalysis(a, b);
    // One pass over the same values in the same order: not near, equal.
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(a.channels[c].mean, b.channels[c].mean);
        EXPECT_EQ(a.channels[c].mkt, b.channels[c].mkt);
    }
}

// The time rule reckoned the plain way, with every record at hand: each
// record's span, the gaps among the positive spans, the time each record
// stands for, then per channel the excursions' time and its days.
struct Reckoning {
    std::vector<Gap> gaps;
    // The duration starts at 0 when the run is found and grows with each further record out of
    // range.
    std::vector<std::array<Minutes, 3>> excursions;  // channel, start, duration
    // The key is the day's number since 1970-01-01, the stamp divided by 1440. Plain division does
    // for the stamps used here, which all lie after 1970; before it, the result would be cut
    // towards zero.
    std::map<std::int64_t, std::array<Minutes, 2>> dayOutOfRange;
    std::map<std::int64_t, std::array<std::string, 2>> dayMeans;
    std::array<std::string, 2> means;
};

std::string RoundedTenths(std::int64_t tenths, std::int64_t count) {
    // Half away from zero, by hand.
    const long double exact = static_cast<long double>(tenths) / count;
    // Works on the size of the number and puts the sign back, so a half goes away from zero on
    // both sides: 1073 tenths over 2 values give 536.5, then 537, shown as 53.7, and -1073 gives
    // -53.7. The count must not be 0; the callers see to that.
    const long double rounded = exact < 0 ? -std::floor(-exact + 0.5L) : std::floor(exact + 0.5L);
    char text[64];
    // The sign comes from the sum and not from the rounded figure: -1 tenth over 3 values rounds
    // to 0 and must still read -0.0, as ValueText shows it.
    std::snprintf(text, sizeof text, "%s%lld.%lld", tenths < 0 ? "-" : "",
                  static_cast<long long>(std::fabs(rounded)) / 10,
                  static_cast<long long>(std::fabs(rounded)) % 10);
    return text;
}

Reckoning Reckon(std::vector<Sample> samples, const Options& options) {
    // Records that share a stamp must keep their order, since it decides which of them stands for
    // no time and where a run starts or ends.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const Sample& x, const Sample& y) { return x.stamp < y.stamp; });
    const std::size_t n = samples.size();
    const Analysis plain = Analyze(samples, kTemperatureHumidity);  // the usual interval only
    // What the last record stands for: the logger's interval if given, else the usual one, else 0
    // when the stamps show no interval. It also serves as the span after the last one wherever a
    // long span needs something to be compared with.
    const Minutes lastSpan = options.recordingInterval.value_or(plain.interval.value_or(0));
    // Both start at 0. The earlier records of a shared stamp have a span of 0, are left out of the
    // list below and so keep a time of 0.
    std::vector<Minutes> span(n), time(n);
    // Written as i + 1 < n because n - 1 would wrap round to a huge number for an empty series.
    for (std::size_t i = 0; i + 1 < n; ++i) span[i] = samples[i + 1].stamp - samples[i].stamp;
    std::vector<std::size_t> positive;
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (span[i] > 0)
            positive.push_back(i);
    Reckoning r;
    // Scanning ahead: a long span's run is found whole, then decided.
    const auto spanAt = [&](std::size_t k) { return span[positive[k]]; };
    // Decides one span against the interval that follows its run. A gap gives its record the last
    // span that was no gap; any other span counts in full and becomes that last good one. With 10
    // in force and 20 after the run, 300 is a gap and its record stands for 10, while 30 is none,
    // stands for 30 and would serve a later gap in the run.
    const auto decide = [&](std::size_t k, Minutes after, Minutes& lastGood) {
        const std::size_t i = positive[k];
        if (span[i] > 2 * after) {
            r.gaps.push_back({samples[i].stamp, span[i]});
            time[i] = lastGood;
        } else {
            time[i] = span[i];
            lastGood = span[i];
        }
    };
    std::size_t k = 0;
    // The latest accepted interval. A later span is suspected of being a hole only when it is
    // longer than twice this.
    Minutes inForce = 0;
    if (!positive.empty()) {
        const Minutes next = positive.size() > 1 ? spanAt(1) : lastSpan;
        // The first span has nothing before it, so the span after it serves as both measure and
        // substitute: for the stamps {0, 100, 110, 120} the first record stands for 10 minutes.
        // What decide leaves in this variable is not needed afterwards.
        Minutes unused = next;
        decide(0, next, unused);
        // A hole must not become the measure for what follows, or later holes of up to twice its
        // length would pass as ordinary spans.
        inForce = spanAt(0) > 2 * next ? next : spanAt(0);
        k = 1;
    }
    while (k < positive.size()) {
        // An ordinary span counts in full and becomes the new measure at once. A change to a
        // shorter interval is thus taken up directly, and a longer one too as long as it is at
        // most double.
        if (spanAt(k) <= 2 * inForce) {
            time[positive[k]] = spanAt(k);
            inForce = spanAt(k);
            ++k;
            continue;
        }
        // Collects the whole run of long spans before deciding any of them, because the measure
        // for the run lies behind it. The span at k is long already, so the run has at least one
        // member and the outer loop moves on.
        std::size_t end = k;
        while (end < positive.size() && spanAt(end) > 2 * inForce) ++end;
        std::size_t established = end;
        // Looks for the earliest three equal spans lying wholly inside the run; they are a new
        // recording interval, not holes.
        for (std::size_t e = k; e + 2 < end; ++e)
            if (spanAt(e) == spanAt(e + 1) && spanAt(e) == spanAt(e + 2)) {
                established = e;
                break;
            }
        // The measure for the run, in order of preference: the new interval inside it, the
        // ordinary span that ended it, or the last record's own time when the series ends within
        // the run. For spans 10, 10, 300, 60, 60, 60 the run starts at 300 and the measure is 60,
        // so 300 is a gap and its record stands for the 10 before it.
        const Minutes after = established < end  ? spanAt(established)
                              : end < positive.size() ? spanAt(end)
                                                      : lastSpan;
        Minutes lastGood = inForce;
        for (std::size_t j = k; j < established; ++j) decide(j, after, lastGood);
        if (established < end) {
            // The three equal spans count in full without a test, and the scan resumes behind them
            // with the new interval in force. A fourth equal span is then an ordinary one.
            for (std::size_t j = established; j < established + 3; ++j)
                time[positive[j]] = spanAt(j);
            inForce = spanAt(established);
            k = established + 3;
        } else {
            // The measure in force stays as it was. The span that ended the run, if there is one,
            // has passed the test against it and is accepted in the next round.
            k = end;
        }
    }
    // The end of the period can only shorten this time: 30 minutes left of an hour give 30, an end
    // before the record gives 0 and not a negative time, and a later end leaves the full span.
    if (n > 0)
        time[n - 1] = options.periodEnd
                          ? std::clamp<Minutes>(*options.periodEnd - samples[n - 1].stamp, 0, lastSpan)
                          : lastSpan;
    // Merely naming the key creates the day with zeros for both channels. The minute count further
    // down uses the presence of the key to tell whether a day has a row.
    for (const Sample& s : samples) r.dayOutOfRange[s.stamp / 1440];  // only days with records
    for (std::size_t c = 0; c < 2; ++c) {
        // The side of the last value: 1 above, -1 below, 0 in range. A record without a value is
        // passed over below and leaves it untouched, so an ERR cannot end a run.
        int side = 0;
        std::int64_t tenths = 0, count = 0;
        std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> days;
        for (std::size_t i = 0; i < n; ++i) {
            const std::int64_t day = samples[i].stamp / 1440;
            const V& v = samples[i].values[c];
            if (!v)
                continue;
            // The values are tenths, so as whole numbers they add up without error, and the mean
            // is rounded from the exact sum.
            const auto t = static_cast<std::int64_t>(std::llround(*v * 10));
            tenths += t;
            ++count;
            days[day].first += t;
            ++days[day].second;
            const Limits& l = options.limits[c];
            const int now = l.upper && *v > *l.upper ? 1 : l.lower && *v < *l.lower ? -1 : 0;
            // A run starts when the value is out of range on another side than the one before.
            // This covers the jump from above to below, which has no value in range between.
            if (now != 0 && now != side)
                r.excursions.push_back({static_cast<Minutes>(c), samples[i].stamp, 0});
            side = now;
            if (now == 0)
                continue;
            // The last entry is this channel's current run, because the channels are handled one
            // after the other and the sorting waits until both are done.
            r.excursions.back()[2] += time[i];
            // Minute by minute is slow but leaves nothing to get wrong at midnight. Minutes on a
            // day without records are dropped here, though they stay in the excursion's duration.
            for (Minutes m = samples[i].stamp; m < samples[i].stamp + time[i]; ++m)
                if (r.dayOutOfRange.contains(m / 1440))
                    ++r.dayOutOfRange[m / 1440][c];
        }
        if (count > 0)
            r.means[c] = RoundedTenths(tenths, count);
        for (const auto& [day, sum] : days)
            r.dayMeans[day][c] = RoundedTenths(sum.first, sum.second);
    }
    // By start, then by channel. Runs of one channel that share a start, possible with repeated
    // stamps, keep the order in which they were found.
    std::stable_sort(r.excursions.begin(), r.excursions.end(), [](const auto& x, const auto& y) {
        return x[1] != y[1] ? x[1] < y[1] : x[0] < y[0];
    });
    return r;
}

// Random series of every shape the rule meets: intervals that change,
// holes, repeated stamps, ERR values, runs on both channels; the engine,
// fed in order or shuffled, against the plain reckoning.
TEST(FiguresAccumulator, AgreesWithThePlainReckoning) {
    // The seed is fixed, so the round number in a failure message leads back to the same series.
    std::mt19937 random(2027);
    for (int round = 0; round < 300; ++round) {
        const int records = 1 + static_cast<int>(random() % 120);
        const Minutes intervals[] = {1, 5, 10, 15, 60, 240};
        Minutes interval = intervals[random() % 6];
        Minutes stamp = At(2024, 1, 1, 0, 0) + static_cast<Minutes>(random() % 1440);
        double t = 5.0, rh = 60.0;
        std::vector<Sample> samples;
        for (int i = 0; i < records; ++i) {
            const unsigned pick = random() % 100;
            if (pick < 4)
                interval = intervals[random() % 6];
            // A draw below 4 also changes the interval, and any draw below 8 repeats the stamp. 8
            // to 13 make a jump of 2 to 31 intervals, so some jumps fall just short of a gap and
            // others are long holes. The rest step by one interval.
            if (i > 0)
                stamp += pick < 8 ? 0 : pick < 14 ? interval * (2 + random() % 30) : interval;
            // A walk in steps of at most 2 degrees, rounded back to tenths at each step so that no
            // error builds up. It can wander over the limits and stay there, which gives runs of
            // various lengths.
            t = std::round((t + (static_cast<double>(random() % 41) - 20.0) / 10.0) * 10.0) / 10.0;
            rh =
                std::round((rh + (static_cast<double>(random() % 81) - 40.0) / 10.0) * 10.0) / 10.0;
            samples.push_back(
                {stamp, {pick % 17 == 0 ? V{} : V{t}, pick % 19 == 0 ? V{} : V{rh}}, {}});
        }
        Options options;
        options.limits[0] = {1.0, 9.0};
        options.limits[1] = {std::nullopt, 65.0};
        if (round % 3 == 0)
            options.recordingInterval = intervals[random() % 6];
        // The period ends 0 to 299 minutes after the last record, so it cuts that record's time in
        // some rounds and not in others. Rounds such as 9 have both a logger's interval and a
        // period end.
        if (round % 4 == 1)
            options.periodEnd = stamp + static_cast<Minutes>(random() % 300);
        const std::string name = "round " + std::to_string(round);

        const Reckoning expected = Reckon(samples, options);
        const Analysis a = Accumulated(samples, kTemperatureHumidity, options);
        EXPECT_EQ(a.gaps, expected.gaps) << name;
        std::vector<std::array<Minutes, 3>> excursions;
        for (const Excursion& e : a.excursions)
            excursions.push_back({e.channel, e.start, e.duration});
        EXPECT_EQ(excursions, expected.excursions) << name;
        std::map<std::int64_t, std::array<Minutes, 2>> days;
        std::map<std::int64_t, std::array<std::string, 2>> means;
        for (const Day& d : a.days) {
            // Turns the date of the row back into the day number that the plain reckoning uses as
            // its key.
            const std::int64_t number = MinutesFromCivil({d.year, d.month, d.day, 0, 0}) / 1440;
            days[number] = {d.channels[0].outOfRange, d.channels[1].outOfRange};
            // An entry is made only when some channel has a mean, just as in the plain reckoning.
            // A day with ERR values alone is therefore absent from both maps, and the maps can be
            // compared whole.
            for (std::size_t c = 0; c < 2; ++c)
                if (d.channels[c].meanRounded)
                    means[number][c] = ValueText(*d.channels[c].meanRounded);
        }
        EXPECT_EQ(days, expected.dayOutOfRange) << name;
        EXPECT_EQ(means, expected.dayMeans) << name;
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_EQ(a.channels[c].meanRounded ? ValueText(*a.channels[c].meanRounded) : "",
                      expected.means[c])
                << name;
        }

        std::vector<Sample> shuffled = samples;
        // Latest stamp first, but records that share a stamp keep their order. A true shuffle
        // would mix those too, and the figures could then rightly differ, since their order
        // matters.
        std::stable_sort(shuffled.begin(), shuffled.end(),
                         [](const Sample& x, const Sample& y) { return x.stamp > y.stamp; });
        ExpectSameAnalysis(Analyze(shuffled, kTemperatureHumidity, options), a);
    }
}

TEST(FiguresAccumulator, NothingAdded) {
    // Finish must work without a single Add: the channel count and the limits come from the
    // constructor, the rest stays empty.
    const Analysis a = FiguresAccumulator(kTemperatureHumidity, Limit(0.0, 10.0)).Finish();
    EXPECT_EQ(a.records, 0);
    EXPECT_EQ(a.channelCount, 2);
    EXPECT_TRUE(a.limitsGiven);
    EXPECT_TRUE(a.days.empty() && a.gaps.empty() && a.excursions.empty());
}

// --- logger kinds ----------------------------------------------------------------

TEST(ChannelQuantities, PerLoggerKind) {
    using protocol::LoggerKind;
    using Q = Quantity;
    const std::pair<LoggerKind, std::vector<Quantity>> cases[] = {
        {LoggerKind::SingleTemperature, {Q::Temperature}},
        {LoggerKind::TemperatureHumidity, {Q::Temperature, Q::Humidity}},
        {LoggerKind::DualTemperature, {Q::Temperature, Q::Temperature}},
        {LoggerKind::Gprs, {Q::Temperature, Q::Humidity}},
        {LoggerKind::Label, {Q::Temperature, Q::Humidity}},
    };
    for (const auto& [kind, quantities] : cases) {
        EXPECT_EQ(ChannelQuantities(kind), quantities) << protocol::LoggerKindName(kind);
        // The number of quantities must agree with the channel count the protocol gives for the
        // same kind, or values and quantities would not line up.
        EXPECT_EQ(static_cast<int>(quantities.size()), protocol::ChannelCount(kind));
    }
}

// --- civil time --------------------------------------------------------------------

TEST(CivilTime, KnownMinutes) {
    // Minute 0 is the start of 1970, and earlier times are negative. The last row adds 3 * 60 + 4
    // = 184 minutes to its day.
    const std::pair<CivilTime, Minutes> cases[] = {
        {{1970, 1, 1, 0, 0}, 0},
        {{1969, 12, 31, 23, 59}, -1},
        {{2024, 1, 1, 0, 0}, 19723LL * 1440},
        {{2000, 3, 1, 0, 0}, 11017LL * 1440},
        {{1900, 3, 1, 0, 0}, -25508LL * 1440},
        {{2024, 1, 2, 3, 4}, 19724LL * 1440 + 184},
    };
    for (const auto& [civil, minutes] : cases) {
        EXPECT_EQ(MinutesFromCivil(civil), minutes) << minutes;
        // For -1 the way back must round down to the day before: cutting towards zero would land
        // on 1 January 1970 and not on 31 December at 23:59.
        EXPECT_EQ(CivilFromMinutes(minutes), civil) << minutes;
    }
}

TEST(CivilTime, MonthEndsAndLeapDays) {
    // The minute before midnight of a month's last day, and the next one.
    struct Case {
        CivilTime last;
        CivilTime next;
    };
    // Covers the century rule: 2000 can be divided by 400 and has a 29 February, while 1900 and
    // 2100 have none. The two year ends, one of them at the step from -1 to 0, check that day,
    // month and year turn over together.
    const Case cases[] = {
        {{2024, 2, 29, 23, 59}, {2024, 3, 1, 0, 0}},  {{2023, 2, 28, 23, 59}, {2023, 3, 1, 0, 0}},
        {{2000, 2, 29, 23, 59}, {2000, 3, 1, 0, 0}},  {{1900, 2, 28, 23, 59}, {1900, 3, 1, 0, 0}},
        {{2100, 2, 28, 23, 59}, {2100, 3, 1, 0, 0}},  {{2024, 4, 30, 23, 59}, {2024, 5, 1, 0, 0}},
        {{2024, 12, 31, 23, 59}, {2025, 1, 1, 0, 0}}, {{1969, 12, 31, 23, 59}, {1970, 1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        const Minutes m = MinutesFromCivil(c.last);
        EXPECT_EQ(CivilFromMinutes(m), c.last);
        EXPECT_EQ(CivilFromMinutes(m + 1), c.next);
        EXPECT_EQ(MinutesFromCivil(c.next), m + 1);
    }
}

TEST(CivilTime, EveryDayAgreesWithTheStandardCalendar) {
    using namespace std::chrono;
    for (int d = -80'000; d <= 80'000; ++d) {  // 1751 .. 2189
        // The standard library's own calendar serves as the judge, going from the day number to
        // the date. The odd time of 13:37 makes sure the time of day survives too, also on the
        // negative days before 1970.
        const year_month_day ymd{sys_days{days{d}}};
        const CivilTime civil{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())),
                              13, 37};
        const Minutes m = Minutes{d} * 1440 + 13 * 60 + 37;
        // An ASSERT, so that one broken rule stops at the first wrong day and does not report many
        // thousands.
        ASSERT_EQ(MinutesFromCivil(civil), m) << d;
        ASSERT_EQ(CivilFromMinutes(m), civil) << d;
    }
}

TEST(ParseStamp, TheArchiveShapeOnly) {
    // Each refused row breaks one thing: a day, month, hour or minute out of range, a wrong
    // separator, or a character too many or too few. "+024" and "-1" have the right length and
    // could pass a number reader that accepts signs, so only digits may stand in the number
    // places.
    const std::pair<const char*, std::optional<Minutes>> cases[] = {
        {"2024-01-01 00:00", kT0},
        {"2024-02-29 23:59", At(2024, 2, 29, 23, 59)},
        {"2000-02-29 12:00", At(2000, 2, 29, 12, 0)},
        {"1970-01-01 00:00", 0},
        {"2023-02-29 00:00", std::nullopt},
        {"1900-02-29 00:00", std::nullopt},
        {"2024-04-31 00:00", std::nullopt},
        {"2024-13-01 00:00", std::nullopt},
        {"2024-00-10 00:00", std::nullopt},
        {"2024-01-00 00:00", std::nullopt},
        {"2024-01-01 24:00", std::nullopt},
        {"2024-01-01 23:60", std::nullopt},
        {"2024-1-01 00:00", std::nullopt},
        {"2024-01-01T00:00", std::nullopt},
        {"2024/01/01 00:00", std::nullopt},
        {"2024-01-01 00:00:00", std::nullopt},
        {"2024-01-01 00:00 ", std::nullopt},
        {" 2024-01-01 00:00", std::nullopt},
        {"2024-01-01 0a:00", std::nullopt},
        {"+024-01-01 00:00", std::nullopt},
        {"2024-01-01 -1:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseStamp(text), expected) << text;
}

TEST(StampText, RoundTrips) {
    for (const char* text :
         {"2024-01-02 03:04", "1999-12-31 23:59", "2000-02-29 00:00", "1970-01-01 00:00"}) {
        // Goes from text to minutes and back, so the zeros in front of single digits must return.
        // The value() call throws if a stamp is not read at all, which fails the test.
        EXPECT_EQ(StampText(ParseStamp(text).value()), text);
    }
}

// --- texts ------------------------------------------------------------------------

TEST(Figures, Texts) {
    // Values show one decimal and the MKT two. Hours in a duration run on past a day, so 1565
    // minutes are 26 * 60 + 5 and show as 26:05, and a negative duration shows as 0:00. 99.96
    // checks that rounding carries into a further digit.
    const std::pair<std::string, std::string> cases[] = {
        {ValueText(-12.34), "-12.3"},
        {ValueText(25.0), "25.0"},
        {ValueText(-0.04), "-0.0"},  // as the list's "%.1f" shows it
        {ValueText(0.04), "0.0"},
        {ValueText(99.96), "100.0"},
        {ValueText(V{21.5}), "21.5"},
        {ValueText(V{}), "ERR"},
        {MktText(26.259876), "26.26"},
        {MktText(-5.0), "-5.00"},
        {DurationText(0), "0:00"},
        {DurationText(50), "0:50"},
        {DurationText(60), "1:00"},
        {DurationText(1565), "26:05"},
        {DurationText(-5), "0:00"},
        {ListTimeText(At(2024, 1, 2, 3, 4)), "2024年01月02日03时04分"},
        {ListTimeText(At(2009, 12, 31, 23, 59)), "2009年12月31日23时59分"},
        {UnitText(Quantity::Temperature), "°C"},
        {RepeatedStampsText(3), "存在重复时间的记录 3 条"},
        {UnitText(Quantity::Humidity), "%RH"},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace ravex::analysis
