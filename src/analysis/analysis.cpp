#include "analysis/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <utility>

namespace ravex::analysis {
namespace {

constexpr Minutes kMinutesPerDay = 24 * 60;
constexpr double kZeroCelsius = 273.15;  // K

// C++ division rounds toward zero, this one always down: -1 / 1440 is 0, but FloorDiv(-1, 1440) is
// -1, which puts minute -1 in the day before day 0. b must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0)))
        --q;
    return q;
}

struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

// Counts years from 1 March, so that a leap day is the last day of its year and one formula covers
// the month lengths. Day 0 shows the path: shifted is 719468, cycle 4, dayOfCycle 135080,
// yearOfCycle 369, dayOfYear 306 and monthFromMarch 10, which gives 1 January of 1969 before the
// correction below and 1970 after it.
CivilDate CivilFromDays(std::int64_t days) {
    const std::int64_t shifted = days + 719468;  // from 0000-03-01
    const std::int64_t cycle = FloorDiv(shifted, 146097);
    const std::int64_t dayOfCycle = shifted - cycle * 146097;  // 0..146096
    // Leap days of the cycle so far taken out, so that 365 divides evenly.
    const std::int64_t yearOfCycle =
        (dayOfCycle - dayOfCycle / 1460 + dayOfCycle / 36524 - dayOfCycle / 146096) / 365;
    const std::int64_t dayOfYear =
        dayOfCycle - (365 * yearOfCycle + yearOfCycle / 4 - yearOfCycle / 100);  // 0..365
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;               // 0..11
    const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    const int month =
        static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    std::int64_t year = yearOfCycle + cycle * 400;
    // January and February still belong to the March-based year that began in the calendar year
    // before.
    if (month <= 2)
        ++year;
    return {year, month, day};
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table, so callers have to make sure it is 1 to 12 first.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The value of `n` digits at `text[at]`; nothing if any is not a digit.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t n) {
    // There is no bounds check, so the caller has to know that at + n lies within the text. Signs
    // and blanks are refused like other non-digits.
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Σ exp(−ΔH/(R·Tᵢ)) kept as exp(top) · sum with top the largest exponent
// so far, so that neither a million terms nor very small ones underflow.
class MktSum {
  public:
    explicit MktSum(double activationEnergyKj)
        : ratio_(activationEnergyKj * 1000.0 / kGasConstant) {}

    void Add(double celsius) {
        const double kelvin = celsius + kZeroCelsius;
        // Written as a negation so that NaN is caught too. One such value makes the whole result
        // empty, whatever is added later.
        if (!(kelvin > 0.0)) {
            valid_ = false;
            return;
        }
        const double exponent = -ratio_ / kelvin;
        if (count_ == 0) {
            top_ = exponent;
            sum_ = 1.0;
        } else if (exponent <= top_) {
            sum_ += std::exp(exponent - top_);
        } else {
            // The new term is the largest so far, so the old sum is rescaled to it. With exponents
            // -36 and then -35, the sum becomes exp(-1) + 1, about 1.368, and top_ becomes -35.
            sum_ = sum_ * std::exp(top_ - exponent) + 1.0;
            top_ = exponent;
        }
        ++count_;
    }

    std::optional<double> Result() const {
        if (count_ == 0 || !valid_ || !(ratio_ > 0.0) || !std::isfinite(ratio_))
            return std::nullopt;
        // The logarithm of the mean term, taken without ever forming exp(top_). A constant 25 °C
        // gives -ratio_ / 298.15 here, so the next line returns 25 again, apart from rounding.
        const double logMean = top_ + std::log(sum_) - std::log(static_cast<double>(count_));
        const double mkt = ratio_ / -logMean - kZeroCelsius;
        if (!std::isfinite(mkt))
            return std::nullopt;
        return mkt;
    }

  private:
    double ratio_;  // ΔH/R in kelvin
    double top_ = 0.0;
    double sum_ = 0.0;
    std::int64_t count_ = 0;
    bool valid_ = true;
};

// How often each positive difference between consecutive stamps occurs: an
// open-addressing table that grows with the number of distinct differences,
// fed by runs of equal differences, so that a regular series touches it
// only where its interval changes.
class DifferenceCounts {
  public:
    // The size has to stay a power of two, because Insert uses size - 1 as a bit mask; Grow keeps
    // this by doubling.
    DifferenceCounts() : slots_(16) {}

    // Differences must be positive, as 0 marks both an empty slot and the state before the first
    // run. The series 10, 10, 10, 60, 10 reaches the table as 10 three times, 60 once and 10 once,
    // so 10 ends up with 4.
    void Add(Minutes difference) {
        if (difference == runDifference_) {
            ++runLength_;
            return;
        }
        Flush();
        runDifference_ = difference;
        runLength_ = 1;
    }

    // The most frequent difference, the smaller one on a tie.
    std::optional<Minutes> Mode() {
        // The last run is still outside the table and has to be counted before the search.
        Flush();
        std::optional<Minutes> best;
        std::int64_t bestCount = 0;
        for (const Slot& s : slots_) {
            if (s.difference == 0)
                continue;
            // Stored counts are at least 1, so the first occupied slot sets best before the tie
            // test can read it. The tie test is needed because slot order follows the hash, not
            // the size.
            if (s.count > bestCount || (s.count == bestCount && s.difference < *best)) {
                best = s.difference;
                bestCount = s.count;
            }
        }
        return best;
    }

  private:
    struct Slot {
        Minutes difference = 0;  // 0: empty
        std::int64_t count = 0;
    };

    void Flush() {
        if (runLength_ == 0)
            return;
        Insert(runDifference_, runLength_);
        runLength_ = 0;
        runDifference_ = 0;
    }

    void Insert(Minutes difference, std::int64_t count) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = Hash(difference) & mask;
        while (slots_[i].difference != 0 && slots_[i].difference != difference) i = (i + 1) & mask;
        if (slots_[i].difference == 0) {
            slots_[i].difference = difference;
            // At most half the slots stay occupied, so the probing loop above always meets an
            // empty one. With 16 slots the ninth distinct difference makes the table grow.
            if (++used_ * 2 > slots_.size()) {
                // The count has to go in before Grow, which moves the entries and leaves i
                // pointing at the wrong slot.
                slots_[i].count += count;
                Grow();
                return;
            }
        }
        slots_[i].count += count;
    }

    void Grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        // Insert counts each entry again. It cannot start another Grow here, since the old entries
        // fill little more than a quarter of the doubled table.
        used_ = 0;
        for (const Slot& s : old) {
            if (s.difference != 0)
                Insert(s.difference, s.count);
        }
    }

    static std::size_t Hash(Minutes m) {
        // The low bits of a product depend only on the low bits of m, and the mask keeps only low
        // bits, so the upper half is moved down first.
        return static_cast<std::size_t>((static_cast<std::uint64_t>(m) * 0x9E3779B97F4A7C15ull) >>
                                        32);
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    Minutes runDifference_ = 0;
    std::int64_t runLength_ = 0;
};

// The sum of a channel's values for its mean. Record values are tenths:
// summed as whole tenths the mean is exact, and rounds to one decimal the
// way the values themselves do (half away from zero), where a sum of
// doubles would put 53.65 just below the half. A value that is no tenth
// (not from a logger) leaves the double sum.
class MeanSum {
  public:
    void Add(double v) {
        sum_ += v;
        if (!exact_)
            return;
        const double tenths = std::round(v * 10.0);
        if (std::fabs(v * 10.0 - tenths) > 1e-6 || std::fabs(tenths) > 1e12)
            exact_ = false;
        else
            tenths_ += static_cast<std::int64_t>(tenths);
    }

    double Mean(int count) const {
        return exact_ ? static_cast<double>(tenths_) / (10.0 * count) : sum_ / count;
    }

    double Rounded(int count) const {
        if (!exact_)
            return std::round(sum_ / count * 10.0) / 10.0;
        const std::int64_t magnitude = tenths_ < 0 ? -tenths_ : tenths_;
        std::int64_t q = magnitude / count;
        if (2 * (magnitude % count) >= count)
            ++q;
        // A negative mean that rounds to nothing keeps its sign, as "-0.0"
        // of a value does.
        return tenths_ < 0 ? -static_cast<double>(q) / 10.0 : static_cast<double>(q) / 10.0;
    }

  private:
    double sum_ = 0.0;
    std::int64_t tenths_ = 0;
    bool exact_ = true;
};

// The running figures of one channel over the whole series.
struct ChannelSums {
    int count = 0;
    int missing = 0;
    MeanSum sum;
    double min = 0.0;
    double max = 0.0;
    Minutes minAt = 0;
    Minutes maxAt = 0;
};

// The running figures of one channel on the current day.
struct DaySums {
    int count = 0;
    MeanSum sum;
    double min = 0.0;
    double max = 0.0;
};

// The excursion a channel is in, if any.
struct OpenRun {
    int side = 0;           // +1 above the upper limit, −1 below the lower one, 0 in range
    // An index and not a pointer, because adding an excursion can move the vector's elements.
    std::size_t index = 0;  // into Analysis::excursions
};

// Equal long spans in a row that make a new interval rather than gaps.
constexpr int kEstablishing = 3;

// No excursion: the record's value is in range or missing.
constexpr std::size_t kNoRun = static_cast<std::size_t>(-1);

// A record whose time is not counted yet, and the excursion of each
// channel that its time goes to.
struct Waiting {
    Minutes stamp = 0;
    std::array<std::size_t, 2> runs{kNoRun, kNoRun};
};

// A record and the positive span to the next one, while whether the span
// is a gap waits for the spans after it.
struct HeldSpan {
    Waiting record;
    Minutes span = 0;
};

}  // namespace

Minutes MinutesFromCivil(const CivilTime& t) {
    return protocol::DaysFromCivil(t.year, t.month, t.day) * kMinutesPerDay + Minutes{t.hour} * 60 +
           t.minute;
}

// Minute -1 becomes day -1 and minute 1439 of that day, that is 1969-12-31 23:59.
CivilTime CivilFromMinutes(Minutes m) {
    const std::int64_t days = FloorDiv(m, kMinutesPerDay);
    const Minutes ofDay = m - days * kMinutesPerDay;
    const CivilDate date = CivilFromDays(days);
    return {static_cast<int>(date.year), date.month, date.day, static_cast<int>(ofDay / 60),
            static_cast<int>(ofDay % 60)};
}

std::optional<Minutes> ParseStamp(std::string_view text) {
    // YYYY-MM-DD HH:MM
    if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':')
        return std::nullopt;
    const auto year = Digits(text, 0, 4);
    const auto month = Digits(text, 5, 2);
    const auto day = Digits(text, 8, 2);
    const auto hour = Digits(text, 11, 2);
    const auto minute = Digits(text, 14, 2);
    if (!year || !month || !day || !hour || !minute)
        return std::nullopt;
    // The month is tested first, so that DaysInMonth is not reached with a month outside its
    // table. 2023-02-29 fails here, 2024-02-29 passes.
    if (*month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month) || *hour > 23 ||
        *minute > 59)
        return std::nullopt;
    return MinutesFromCivil({*year, *month, *day, *hour, *minute});
}

std::string StampText(Minutes m) {
    const CivilTime t = CivilFromMinutes(m);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute);
    return text;
}

std::vector<Quantity> ChannelQuantities(protocol::LoggerKind kind) {
    using protocol::LoggerKind;
    switch (kind) {
        case LoggerKind::SingleTemperature:
            return {Quantity::Temperature};
        case LoggerKind::DualTemperature:
            return {Quantity::Temperature, Quantity::Temperature};
        case LoggerKind::TemperatureHumidity:
        case LoggerKind::Gprs:
        case LoggerKind::Label:
            return {Quantity::Temperature, Quantity::Humidity};
    }
    return {Quantity::Temperature, Quantity::Humidity};
}

std::optional<double> MeanKineticTemperature(std::span<const double> celsius,
                                             double activationEnergyKj) {
    // A single non-finite value gives no result, whereas Figures skips such values as missing. An
    // empty span gives none either, as the count stays 0.
    MktSum sum(activationEnergyKj);
    for (const double t : celsius) {
        if (!std::isfinite(t))
            return std::nullopt;
        sum.Add(t);
    }
    return sum.Result();
}

struct FiguresAccumulator::State {
    State(const std::vector<Quantity>& quantities, const Options& opts)
        : options(opts),
          mkt{MktSum(opts.activationEnergyKj), MktSum(opts.activationEnergyKj)} {
        channels = static_cast<int>(std::min<std::size_t>(quantities.size(), 2));
        a.channelCount = channels;
        for (int c = 0; c < channels; ++c) {
            const auto ch = static_cast<std::size_t>(c);
            a.channels[ch].quantity = quantities[ch];
            a.limitsGiven = a.limitsGiven || options.limits[ch].Any();
        }
    }

    // The current day's figures into its entry (the last one); its time
    // out of range is added as the spans are known.
    void CloseDay() {
        Day& day = a.days.back();
        for (int c = 0; c < channels; ++c) {
            const DaySums& s = daySums[static_cast<std::size_t>(c)];
            DayChannel& out = day.channels[static_cast<std::size_t>(c)];
            out.count = s.count;
            if (s.count > 0) {
                out.min = s.min;
                out.max = s.max;
                out.mean = s.sum.Mean(s.count);
                out.meanRounded = s.sum.Rounded(s.count);
            }
        }
        daySums = {};
    }

    // The entry of a day with records, if the day has any.
    Day* DayWithRecords(std::int64_t dayNumber) {
        const auto at = std::lower_bound(dayNumbers.begin(), dayNumbers.end(), dayNumber);
        if (at == dayNumbers.end() || *at != dayNumber)
            return nullptr;
        return &a.days[static_cast<std::size_t>(at - dayNumbers.begin())];
    }

    // `time` from the record's stamp on counts for its excursions, on the
    // days it falls on that have records (a day without any has no row).
    void Count(const Waiting& record, Minutes time) {
        if (time <= 0)
            return;
        for (int c = 0; c < channels; ++c) {
            const std::size_t run = record.runs[static_cast<std::size_t>(c)];
            if (run == kNoRun)
                continue;
            a.excursions[run].duration += time;
            Minutes from = record.stamp;
            const Minutes end = record.stamp + time;
            while (from < end) {
                const std::int64_t dayNumber = FloorDiv(from, kMinutesPerDay);
                const Minutes part = std::min(end, (dayNumber + 1) * kMinutesPerDay) - from;
                if (Day* day = DayWithRecords(dayNumber))
                    day->channels[static_cast<std::size_t>(c)].outOfRange += part;
                from += part;
            }
        }
    }

    void MarkGap(const HeldSpan& held, Minutes standsFor) {
        a.gaps.push_back({held.record.stamp, held.span});
        Count(held.record, standsFor);
    }

    // The long spans held, now that the span after them (`after`) is known:
    // the first `undecided` ones are gaps where longer than twice it too;
    // the rest established a new interval.
    void EndRun(std::size_t undecided, Minutes after) {
        Minutes lastGood = *interval;
        for (std::size_t i = 0; i < run.size(); ++i) {
            const HeldSpan& held = run[i];
            if (i < undecided && held.span > 2 * after) {
                MarkGap(held, lastGood);
            } else {
                Count(held.record, held.span);
                lastGood = held.span;
            }
        }
        run.clear();
        equalInRun = 0;
    }

    // The positive span `d` from `record` to the next record.
    void Span(const Waiting& record, Minutes d) {
        if (!interval) {
            if (!first) {
                first = HeldSpan{record, d};
                return;
            }
            // The first span has only the one after it to compare with.
            const HeldSpan f = *first;
            first.reset();
            if (f.span > 2 * d) {
                MarkGap(f, d);
                Count(record, d);
                interval = d;
                return;
            }
            Count(f.record, f.span);
            interval = f.span;
        }
        if (d > 2 * *interval) {
            // A long span: held until a span that is not long ends the run,
            // or three equal ones in a row establish a new interval.
            equalInRun = !run.empty() && run.back().span == d ? equalInRun + 1 : 1;
            run.push_back({record, d});
            if (equalInRun >= kEstablishing) {
                EndRun(run.size() - static_cast<std::size_t>(kEstablishing), d);
                interval = d;
            }
            return;
        }
        if (!run.empty())
            EndRun(run.size(), d);
        Count(record, d);
        interval = d;
    }

    void Add(const Sample& sample) {
        const Minutes stamp = sample.stamp;
        // The record's day first: the span that ends at it may reach it.
        const std::int64_t dayNumber = FloorDiv(stamp, kMinutesPerDay);
        if (a.records == 0 || dayNumber != currentDay) {
            if (a.records != 0)
                CloseDay();
            dayNumbers.push_back(dayNumber);
            const CivilDate date = CivilFromDays(dayNumber);
            Day& day = a.days.emplace_back();
            day.year = static_cast<int>(date.year);
            day.month = date.month;
            day.day = date.day;
            currentDay = dayNumber;
        }
        if (a.records == 0) {
            a.first = stamp;
        } else {
            const Minutes d = stamp - last.stamp;
            if (d > 0) {
                differences.Add(d);
                Span(last, d);
            } else if (d == 0) {
                // The earlier record of the stamp stands for no time.
                ++a.repeatedStamps;
            }
        }
        a.last = stamp;
        ++a.records;
        last = Waiting{stamp, {kNoRun, kNoRun}};

        for (int c = 0; c < channels; ++c) {
            const auto ch = static_cast<std::size_t>(c);
            const std::optional<double>& value = sample.values[ch];
            ChannelSums& s = sums[ch];
            if (!value || !std::isfinite(*value)) {
                ++s.missing;
                continue;
            }
            const double v = *value;
            if (s.count == 0) {
                s.min = s.max = v;
                s.minAt = s.maxAt = stamp;
            } else if (v < s.min) {
                s.min = v;
                s.minAt = stamp;
            } else if (v > s.max) {
                s.max = v;
                s.maxAt = stamp;
            }
            ++s.count;
            s.sum.Add(v);
            if (a.channels[ch].quantity == Quantity::Temperature)
                mkt[ch].Add(v);

            DaySums& ds = daySums[ch];
            if (ds.count == 0) {
                ds.min = ds.max = v;
            } else {
                ds.min = std::min(ds.min, v);
                ds.max = std::max(ds.max, v);
            }
            ++ds.count;
            ds.sum.Add(v);

            const Limits& limits = options.limits[ch];
            int side = 0;
            if (limits.upper && v > *limits.upper)
                side = 1;
            else if (limits.lower && v < *limits.lower)
                side = -1;
            OpenRun& run = open[ch];
            if (run.side != 0 && run.side != side) {
                a.excursions[run.index].end = stamp;
                run.side = 0;
            }
            if (side == 0)
                continue;
            if (run.side == 0) {
                run.side = side;
                run.index = a.excursions.size();
                Excursion& e = a.excursions.emplace_back();
                e.channel = c;
                e.above = side > 0;
                e.start = stamp;
                e.peak = {v, stamp};
            }
            Excursion& e = a.excursions[run.index];
            ++e.records;
            if (side > 0 ? v > e.peak.value : v < e.peak.value)
                e.peak = {v, stamp};
            last.runs[ch] = run.index;
        }
    }

    Analysis Finish() {
        if (a.records == 0)
            return std::move(a);
        CloseDay();
        a.interval = differences.Mode();
        // What the last record stands for, and the neighbour of the span
        // before it.
        const Minutes lastSpan = options.recordingInterval && *options.recordingInterval > 0
                                     ? *options.recordingInterval
                                     : a.interval.value_or(0);
        if (first) {
            if (first->span > 2 * lastSpan)
                MarkGap(*first, lastSpan);
            else
                Count(first->record, first->span);
        } else if (!run.empty()) {
            EndRun(run.size(), lastSpan);
        }
        // Its time stops at the end of the period where one is given.
        Minutes lastTime = lastSpan;
        if (options.periodEnd)
            lastTime = std::clamp<Minutes>(*options.periodEnd - last.stamp, 0, lastSpan);
        Count(last, lastTime);
        for (int c = 0; c < channels; ++c) {
            const auto ch = static_cast<std::size_t>(c);
            const ChannelSums& s = sums[ch];
            ChannelStats& out = a.channels[ch];
            out.count = s.count;
            out.missing = s.missing;
            if (s.count > 0) {
                out.min = Extreme{s.min, s.minAt};
                out.max = Extreme{s.max, s.maxAt};
                out.mean = s.sum.Mean(s.count);
                out.meanRounded = s.sum.Rounded(s.count);
                if (out.quantity == Quantity::Temperature)
                    out.mkt = mkt[ch].Result();
            }
        }
        for (const Excursion& e : a.excursions) {
            ChannelTotals& t = a.totals[static_cast<std::size_t>(e.channel)];
            ++t.excursions;
            t.outOfRange += e.duration;
        }
        // Runs open in the order their records come; records sharing a stamp
        // can put a channel 1 run before a channel 0 run of the same start.
        const auto byStart = [](const Excursion& x, const Excursion& y) {
            return x.start != y.start ? x.start < y.start : x.channel < y.channel;
        };
        if (!std::is_sorted(a.excursions.begin(), a.excursions.end(), byStart))
            std::stable_sort(a.excursions.begin(), a.excursions.end(), byStart);
        return std::move(a);
    }

    Options options;
    int channels = 2;
    Analysis a;
    DifferenceCounts differences;
    std::array<MktSum, 2> mkt;
    std::array<ChannelSums, 2> sums{};
    std::array<DaySums, 2> daySums{};
    std::array<OpenRun, 2> open{};
    std::int64_t currentDay = 0;
    std::vector<std::int64_t> dayNumbers;  // of a.days, one each
    Waiting last;                          // the record added last
    std::optional<HeldSpan> first;         // the first span, until the next is known
    std::optional<Minutes> interval;       // the span in force, that long spans are held against
    std::vector<HeldSpan> run;             // the long spans in a row, undecided
    int equalInRun = 0;                    // the equal spans at the end of `run`
};

FiguresAccumulator::FiguresAccumulator(const std::vector<Quantity>& quantities,
                                       const Options& options)
    : state_(std::make_unique<State>(quantities, options)) {}
FiguresAccumulator::~FiguresAccumulator() = default;
FiguresAccumulator::FiguresAccumulator(FiguresAccumulator&&) noexcept = default;
FiguresAccumulator& FiguresAccumulator::operator=(FiguresAccumulator&&) noexcept = default;

void FiguresAccumulator::Add(const Sample& sample) {
    state_->Add(sample);
}

Analysis FiguresAccumulator::Finish() {
    return state_->Finish();
}

Analysis Analyze(std::span<const Sample> samples, const std::vector<Quantity>& quantities,
                 const Options& options) {
    FiguresAccumulator figures(quantities, options);
    const auto byStamp = [](const Sample& x, const Sample& y) { return x.stamp < y.stamp; };
    if (std::is_sorted(samples.begin(), samples.end(), byStamp)) {
        for (const Sample& s : samples) figures.Add(s);
        return figures.Finish();
    }
    // Stamp, then position: records sharing a stamp stay in the order given.
    std::vector<std::pair<Minutes, std::size_t>> order(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) order[i] = {samples[i].stamp, i};
    std::sort(order.begin(), order.end());
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + kAhead < order.size())
            __builtin_prefetch(&samples[order[i + kAhead].second]);
        figures.Add(samples[order[i].second]);
    }
    return figures.Finish();
}

}  // namespace ravex::analysis
