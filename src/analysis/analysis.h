// The figures of a stored or listed history: per channel count, extremes,
// mean and mean kinetic temperature; the recording interval and its gaps;
// the excursions beyond the alarm limits and the time out of range; the
// same per calendar day. One engine for the window's report dialog, the
// PDF and XLSX reports and ravexctl. Pure: no Qt, no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/domain.h"

namespace ravex::analysis {

// Minutes since 1970-01-01 00:00 of the logger's clock (no time zone: the
// logger stamps its records in the local time it was set to).
using Minutes = std::int64_t;

struct CivilTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    friend bool operator==(const CivilTime&, const CivilTime&) = default;
};
Minutes MinutesFromCivil(const CivilTime& t);
CivilTime CivilFromMinutes(Minutes m);
// "YYYY-MM-DD HH:MM" (the archive's stamp); nothing for another shape or a
// date or time that does not exist.
std::optional<Minutes> ParseStamp(std::string_view text);
// "YYYY-MM-DD HH:MM".
std::string StampText(Minutes m);

enum class Quantity { Temperature, Humidity };
// What each channel of a logger kind holds, one entry per channel: one
// temperature, or temperature and %RH, or two temperatures.
std::vector<Quantity> ChannelQuantities(protocol::LoggerKind kind);

// One record. A value is missing where the list shows "ERR" (a label or a
// channel without a reading).
struct Sample {
    Minutes stamp = 0;
    std::array<std::optional<double>, 2> values;
    std::optional<int> alarm;  // label networks: the record's alarm byte
};

struct Limits {
    std::optional<double> lower;
    std::optional<double> upper;
    bool Any() const { return lower.has_value() || upper.has_value(); }
};

inline constexpr double kGasConstant = 8.314472;              // J/(mol·K)
inline constexpr double kDefaultActivationEnergyKj = 83.144;  // kJ/mol

struct Options {
    double activationEnergyKj = kDefaultActivationEnergyKj;  // ΔH of the MKT
    std::array<Limits, 2> limits;                             // per channel
    // The logger's recording interval, where the front end knows it: the
    // time the last record stands for. Nothing (or not above 0): the
    // series' usual interval.
    std::optional<Minutes> recordingInterval;
    // The end of the period the figures are for (its first minute after),
    // where the caller has one: the last record's time stops there.
    std::optional<Minutes> periodEnd;
};

struct Extreme {
    double value = 0.0;
    Minutes at = 0;  // the first record that has it
    friend bool operator==(const Extreme&, const Extreme&) = default;
};

struct ChannelStats {
    Quantity quantity = Quantity::Temperature;
    int count = 0;    // values taken
    int missing = 0;  // "ERR" values left out
    std::optional<Extreme> min;
    std::optional<Extreme> max;
    std::optional<double> mean;
    // The mean to one decimal as every report shows it: rounded half away
    // from zero, as the values are, from the exact sum of their tenths
    // (53.65 → 53.7, 58.85 → 58.9).
    std::optional<double> meanRounded;
    std::optional<double> mkt;  // temperature channels with values only
};

// Time in the series: each record stands for the span until the next one
// (zero for records that share a stamp, which are passed over here); the
// last record for the recording interval (Options), else the usual
// interval, up to Options::periodEnd where given.
//
// Gaps ("记录中断"). The positive spans are taken in order against the
// span in force, at first the first span (which is itself a gap when
// longer than twice the span after it, then the span after it is in force).
// A span not longer than twice the one in force is no gap and comes into
// force. A longer one opens a run of long spans, which goes on while spans
// are longer than twice the span in force before the run:
// - three equal spans in a row in it establish a new interval: they are no
//   gaps and come into force; the spans of the run before them are gaps
//   where longer than twice that new interval;
// - else the run ends at the first span that is not long (after the last
//   span: the last record's own span), and each span of the run longer
//   than twice that one is a gap.
// So a change of interval is no gap, and neither is a single long step
// where the logger's recording interval follows it at the end, while an
// isolated record between two holes leaves both holes gaps. The record
// before a gap stands for the last span before it that is no gap (the
// first record: the span after it), not for the gap.
struct Gap {
    Minutes start = 0;   // the stamp of the record before the gap
    Minutes length = 0;  // to the stamp of the record after it
    friend bool operator==(const Gap&, const Gap&) = default;
};

// A run of consecutive records beyond one limit of one channel. Missing
// values inside the run neither end it nor count; a gap inside it does not
// end it either, and its time is not counted as out of range. A record out
// of range whose stamp the next record shares (which brings the channel
// back) stands for no time: its run is listed and counted all the same,
// lasting 0, as it is a record out of range.
struct Excursion {
    int channel = 0;     // 0 or 1
    bool above = true;   // above the upper limit, else below the lower one
    Minutes start = 0;   // the first record out of range
    std::optional<Minutes> end;  // the first record back in range; nothing: the series ends out
    int records = 0;
    Minutes duration = 0;  // the spans its records stand for (see Gap)
    Extreme peak;          // the highest value above / the lowest below
    friend bool operator==(const Excursion&, const Excursion&) = default;
};

struct ChannelTotals {
    int excursions = 0;
    Minutes outOfRange = 0;
};

struct DayChannel {
    int count = 0;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> mean;
    std::optional<double> meanRounded;  // as ChannelStats::meanRounded
    // The part of the out-of-range records' spans that falls on the day: a
    // span over midnight is split between the days (see Analysis::days).
    Minutes outOfRange = 0;
};

struct Day {
    int year = 1970;
    int month = 1;
    int day = 1;
    std::array<DayChannel, 2> channels;
};

struct Analysis {
    int channelCount = 2;
    int records = 0;  // every sample, missing values included
    std::optional<Minutes> first;
    std::optional<Minutes> last;
    // The usual interval: the most frequent difference between consecutive
    // stamps (the smaller one on a tie); nothing under two records or when
    // all share a stamp.
    std::optional<Minutes> interval;
    std::vector<Gap> gaps;
    // Records whose stamp an earlier record already has (a clock set back,
    // two records in one minute): each is a record of its own, in figures
    // and runs alike, but the reader is told.
    int repeatedStamps = 0;
    std::array<ChannelStats, 2> channels;  // channels[1] unused with one channel
    // A limit was given for at least one channel: the excursion figures
    // mean something. Without, the report has no excursion section.
    bool limitsGiven = false;
    std::vector<Excursion> excursions;  // by start, channel 0 first on a tie
    std::array<ChannelTotals, 2> totals;
    // The calendar days that have records, in order. A span reaching over
    // days without records (records far apart, the last record's time past
    // its midnight) adds their part to the excursion and the totals only:
    // such a day has no row, however many the span covers.
    std::vector<Day> days;
};

// MKT = (ΔH/R) / (−ln(Σ exp(−ΔH/(R·Tᵢ)) / n)) − 273.15, Tᵢ in kelvin.
// Nothing for no values, for a value that is not finite or at or below
// absolute zero, or for a ΔH that is not positive.
std::optional<double> MeanKineticTemperature(std::span<const double> celsius,
                                             double activationEnergyKj = kDefaultActivationEnergyKj);

// The figures of one series taken one record at a time, for a series too
// long to hold: records are added in stamp order (records of the same stamp
// in the order they come), and Finish() gives exactly what Analyze() gives
// for the same records. It keeps the figures, not the records: only the
// record before the last positive span waits, for the span after it to
// tell whether its own is a gap, and the last record for the end.
class FiguresAccumulator {
  public:
    explicit FiguresAccumulator(const std::vector<Quantity>& quantities,
                                const Options& options = {});
    ~FiguresAccumulator();
    FiguresAccumulator(FiguresAccumulator&&) noexcept;
    FiguresAccumulator& operator=(FiguresAccumulator&&) noexcept;

    // A stamp before the one added last breaks the order Finish() relies on.
    void Add(const Sample& sample);
    // The figures of everything added; the accumulator is spent after it.
    Analysis Finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The figures of one series (one logger, or one label of a label network).
// `samples` may come in any order; they are taken in stamp order, records of
// the same stamp in the order given. `quantities` has one entry per channel.
Analysis Analyze(std::span<const Sample> samples, const std::vector<Quantity>& quantities,
                 const Options& options = {});

}  // namespace ravex::analysis
