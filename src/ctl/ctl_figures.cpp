/*
 * Turns one analysed report into an ordered JSON tree and, from the untyped form of that tree,
 * into text lines. FiguresJson walks the series with their channels, excursions, totals, days and
 * gaps, and hands most values to a small formatter that makes either display text or a typed JSON
 * value, so both forms share keys and order. The figures themselves come from the analysis already
 * in the input. FiguresText reads the tree back as strings, so it needs the untyped form: the JSON
 * library throws when it meets a number where a string is asked for.
 */
#include "ctl/ctl_figures.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

#include "analysis/analysis.h"
#include "analysis/figures.h"
#include "ctl/ctl_output.h"

namespace ravex::ctl {

using analysis::Minutes;
using nlohmann::ordered_json;

namespace {

// The figures either as the text lines read them (every value its text,
// "" where there is none) or as JSON values (numbers, ISO 8601 times with
// the PC's offset, durations in whole minutes, null where there is none).
struct Figure {
    // False gives text, true gives JSON types. FiguresJson sets it by position in a braced
    // initialiser, so a member added before it would take the value instead.
    bool typed = false;

    // An absent figure keeps its key. In the untyped form the empty string makes FiguresText print
    // "min=" with nothing after it; the dash is kept for null, which Limited produces.
    ordered_json None() const { return typed ? ordered_json(nullptr) : ordered_json(""); }
    ordered_json Count(long long n) const { return typed ? ordered_json(n) : ordered_json(std::to_string(n)); }
    // A value with the digits the reports print.
    ordered_json Number(const std::string& text) const { return typed ? DecimalValue(text).json : ordered_json(text); }
    // The digits are fixed as text first and Number starts from that text in both forms, so the
    // typed number is made from the printed digits and not from the raw double.
    ordered_json Value(double v) const { return Number(analysis::ValueText(v)); }
    ordered_json Value(const std::optional<double>& v) const { return v ? Value(*v) : None(); }
    // A mean as every report shows it (rounded half away from zero).
    ordered_json Mean(const std::optional<double>& rounded) const { return Value(rounded); }
    // Takes its digits from MktText instead of ValueText, then the same Number step as other
    // values.
    ordered_json Mkt(const std::optional<double>& mkt) const {
        return mkt ? Number(analysis::MktText(*mkt)) : None();
    }
    // The ISO form is derived from the printed text. When that gives nothing, the plain text goes
    // into the typed JSON too, so a reader may meet a time there that is not ISO 8601.
    ordered_json Stamp(Minutes m) const {
        const std::string text = analysis::StampText(m);
        return typed ? ordered_json(LocalIsoFromStamp(text).value_or(text)) : ordered_json(text);
    }
    ordered_json Stamp(const std::optional<Minutes>& m) const { return m ? Stamp(*m) : None(); }
    // A negative length is cut to 0 in the typed form only; the text form hands it to DurationText
    // unchanged. With m = 90 the JSON holds the number 90.
    ordered_json Duration(Minutes m) const {
        return typed ? ordered_json(m < 0 ? 0 : m) : ordered_json(analysis::DurationText(m));
    }
    ordered_json Duration(const std::optional<Minutes>& m) const { return m ? Duration(*m) : None(); }
    ordered_json Text(const std::optional<std::string>& text) const { return text ? ordered_json(*text) : None(); }
    // An extreme is a reading with its time. This overload takes the reading and At takes the
    // time, so for a channel without an extreme both come out empty together.
    ordered_json Value(const std::optional<analysis::Extreme>& e) const { return e ? Value(e->value) : None(); }
    ordered_json At(const std::optional<analysis::Extreme>& e) const { return e ? Stamp(e->at) : None(); }
    // A figure that does not apply (a channel without limits): null in both.
    ordered_json Limited(bool limited, ordered_json value) const {
        // The caller has already worked out the value, even when it is dropped here. The null goes
        // into the untyped tree as well, where FiguresText turns it into a dash.
        return limited ? std::move(value) : ordered_json(nullptr);
    }
};

// Whatever is not Temperature reads as humidity, so a further quantity would need its own case
// here.
const char* QuantityName(analysis::Quantity q) {
    return q == analysis::Quantity::Temperature ? "temperature" : "humidity";
}

}  // namespace

// Every figure of the report, as the report prints it.
nlohmann::ordered_json FiguresJson(const report::ReportInput& input, bool typed) {
    const Figure f{typed};
    // Keys stay in the order they are inserted, so the sequence of the assignments below is the
    // order in the output.
    ordered_json out;
    if (typed) {
        out["format"] = kJsonFormat;
    }
    // A braced list whose elements are all pairs starting with a string becomes a JSON object;
    // with one element of another shape the library would make an array of it.
    out["logger"] = {{"name", typed && input.header.loggerName.empty() ? ordered_json(nullptr)
                                                                        : ordered_json(input.header.loggerName)},
                     {"address", f.Count(input.logger.address)},
                     {"kind", protocol::LoggerKindName(input.logger.kind)},
                     {"link", input.logger.link},
                     {"hardware", f.Text(input.logger.hardwareVersion)},
                     {"software", f.Text(input.logger.softwareVersion)}};
    out["from"] = f.Stamp(input.from);
    out["to"] = f.Stamp(input.to);
    char dh[32] = {};
    // At most ten significant digits and no trailing zeros: 80.0 reads "80" and 80.5 reads "80.5".
    // The typed form keeps the double itself.
    std::snprintf(dh, sizeof dh, "%.10g", input.options.activationEnergyKj);
    out["dh"] = typed ? ordered_json(input.options.activationEnergyKj) : ordered_json(dh);
    ordered_json series = ordered_json::array();
    for (const report::SeriesReport& part : input.series) {
        const analysis::Analysis& a = part.analysis;
        ordered_json s;
        // The untyped form must stay a string even when empty, because FiguresText asks for a
        // string before it decides to leave the label line out.
        s["label"] = typed && part.label.empty() ? ordered_json(nullptr) : ordered_json(part.label);
        s["records"] = f.Count(a.records);
        s["first"] = f.Stamp(a.first);
        s["last"] = f.Stamp(a.last);
        s["interval"] = f.Duration(a.interval);
        // Only where there are some, so that other series print as before.
        if (a.repeatedStamps > 0) {
            s["repeated_stamps"] = f.Count(a.repeatedStamps);
        }
        ordered_json channels = ordered_json::array();
        // The per-channel arrays count from 0 and the output from 1, so c = 0 is printed as
        // channel 1. Entries from channelCount on are not read.
        for (int c = 0; c < a.channelCount; ++c) {
            const analysis::ChannelStats& st = a.channels[static_cast<std::size_t>(c)];
            channels.push_back({{"channel", f.Count(c + 1)},
                                {"quantity", QuantityName(st.quantity)},
                                {"unit", analysis::UnitText(st.quantity)},
                                {"count", f.Count(st.count)},
                                {"missing", f.Count(st.missing)},
                                {"min", f.Value(st.min)},
                                {"min_at", f.At(st.min)},
                                {"max", f.Value(st.max)},
                                {"max_at", f.At(st.max)},
                                {"mean", f.Mean(st.meanRounded)},
                                {"mkt", f.Mkt(st.mkt)}});
        }
        s["channels"] = channels;
        ordered_json excursions = ordered_json::array();
        ordered_json totals = ordered_json::array();
        // Without limits both arrays stay empty but are still written below, so a reader finds the
        // two keys in every series.
        if (a.limitsGiven) {
            for (const analysis::Excursion& e : a.excursions) {
                // The excursion's channel counts from 0 like the arrays and is shifted the same
                // way. Its peak is a plain extreme, not an optional one, so reading and time are
                // passed on directly.
                excursions.push_back({{"channel", f.Count(e.channel + 1)},
                                      {"direction", e.above ? "above" : "below"},
                                      {"start", f.Stamp(e.start)},
                                      {"end", f.Stamp(e.end)},
                                      {"records", f.Count(e.records)},
                                      {"duration", f.Duration(e.duration)},
                                      {"peak", f.Value(e.peak.value)},
                                      {"peak_at", f.Stamp(e.peak.at)}});
            }
            // Each channel gets a row, with or without limits. With limits on channel 1 only, the
            // second row reads "channel=2 excursions=— out_of_range=—".
            for (int c = 0; c < a.channelCount; ++c) {
                const analysis::ChannelTotals& t = a.totals[static_cast<std::size_t>(c)];
                // A channel without limits has no excursions to count, not none: null.
                const bool limited = input.options.limits[static_cast<std::size_t>(c)].Any();
                totals.push_back({{"channel", f.Count(c + 1)},
                                  {"excursions", f.Limited(limited, f.Count(t.excursions))},
                                  {"out_of_range", f.Limited(limited, f.Duration(t.outOfRange))}});
            }
        }
        s["excursions"] = excursions;
        s["totals"] = totals;
        ordered_json days = ordered_json::array();
        for (const analysis::Day& d : a.days) {
            char date[16] = {};
            // Zero padding makes these dates sort as text in calendar order. The value is the same
            // string in both forms.
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", d.year, d.month, d.day);
            ordered_json perChannel = ordered_json::array();
            for (int c = 0; c < a.channelCount; ++c) {
                const analysis::DayChannel& dc = d.channels[static_cast<std::size_t>(c)];
                // Days are listed even when no limits were given, so the out-of-range time needs
                // two conditions: limitsGiven for the series and Any() for this channel. The
                // totals above test only Any() because their loop already sits inside limitsGiven.
                perChannel.push_back(
                    {{"channel", f.Count(c + 1)},
                     {"count", f.Count(dc.count)},
                     {"min", f.Value(dc.min)},
                     {"max", f.Value(dc.max)},
                     {"mean", f.Mean(dc.meanRounded)},
                     {"out_of_range",
                      f.Limited(a.limitsGiven && input.options.limits[static_cast<std::size_t>(c)].Any(),
                                f.Duration(dc.outOfRange))}});
            }
            days.push_back({{"date", date}, {"channels", perChannel}});
        }
        s["days"] = days;
        ordered_json gaps = ordered_json::array();
        for (const analysis::Gap& g : a.gaps) {
            gaps.push_back({{"start", f.Stamp(g.start)}, {"length", f.Duration(g.length)}});
        }
        s["gaps"] = gaps;
        series.push_back(s);
    }
    out["series"] = series;
    return out;
}

// The human form: "name: value" lines, one line per row of a table.
std::string FiguresText(const nlohmann::ordered_json& figures) {
    std::string out;
    auto line = [&](const std::string& name, const std::string& value) {
        out += name + ": " + value + "\n";
    };
    // Joins a row as "key=value" parts with single spaces, in insertion order: channel "1" and
    // count "5" give "channel=1 count=5". The values must be strings or null; a nested array or
    // object would make get throw.
    auto fields = [](const ordered_json& row, const char* skip = nullptr) {
        std::string text;
        for (const auto& [key, value] : row.items()) {
            if (skip != nullptr && key == skip) {
                continue;
            }
            // A figure that does not apply (null in the JSON) reads "—", as in the reports.
            text += (text.empty() ? "" : " ") + key + "=" + (value.is_null() ? "—" : value.get<std::string>());
        }
        return text;
    };
    line("logger", fields(figures["logger"]));
    line("period", figures["from"].get<std::string>() + " - " + figures["to"].get<std::string>());
    line("dh", figures["dh"].get<std::string>());
    for (const auto& s : figures["series"]) {
        if (!s["label"].get<std::string>().empty()) {
            line("label", s["label"].get<std::string>());
        }
        // FiguresJson writes these four keys for each series. A series without a first record
        // still gets its line, with nothing after the colon.
        for (const char* key : {"records", "first", "last", "interval"}) {
            line(key, s[key].get<std::string>());
        }
        // The key exists only for a count above zero, so it is tested before it is read. The count
        // was made text by FiguresJson and goes back to an int for the wording.
        if (s.contains("repeated_stamps")) {
            line("repeated", analysis::RepeatedStampsText(std::stoi(s["repeated_stamps"].get<std::string>())));
        }
        for (const auto& c : s["channels"]) line("channel", fields(c));
        for (const auto& e : s["excursions"]) line("excursion", fields(e));
        for (const auto& t : s["totals"]) line("total", fields(t));
        // A day is spread over one line per channel and the date is repeated on each, so a line
        // can be read without its neighbours.
        for (const auto& d : s["days"]) {
            for (const auto& c : d["channels"]) line("day", "date=" + d["date"].get<std::string>() + " " + fields(c));
        }
        for (const auto& g : s["gaps"]) line("gap", fields(g));
    }
    return out;
}

}  // namespace ravex::ctl
