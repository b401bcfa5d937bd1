/*
 * Builds the values that reads show, each as a JSON form paired with the text of its line, and
 * prints a collection of them in either form. The value functions make single pairs; the lists and
 * rows of Output fold many pairs into one, and everything enters through Add, which stores the two
 * forms side by side. Render then picks one side: the text lines, or the JSON with the format
 * number put first. The time functions give ISO 8601 text with an offset, which TimeValue can pair
 * with a line's own wording.
 */
#include "operations/shown.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "protocol/device_requests.h"

namespace ravex::operations {

using nlohmann::ordered_json;

namespace {

// "+08:00" for a UTC offset in seconds.
std::string OffsetText(long seconds) {
    const char sign = seconds < 0 ? '-' : '+';
    // The sign is taken off first so that the divisions work on a positive number. An offset of
    // -12600 gives '-', 3 hours and 210 % 60 = 30 minutes: "-03:30". Odd seconds are dropped.
    const long a = seconds < 0 ? -seconds : seconds;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, a / 3600, a / 60 % 60);
    return text;
}

}  // namespace

Shown TextValue(const std::string& text) { return {text, text}; }

Shown NumberValue(long long value) { return {value, std::to_string(value)}; }

Shown DecimalValue(const std::string& text) {
    // Only what a figure looks like: "-12.5", "40", never "1e5", "inf" or "0x1".
    std::size_t k = text.empty() || text[0] != '-' ? 0 : 1;
    const std::size_t digitsFrom = k;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
    // At least one digit must stand before the point, so "", "-" and ".5" stay strings.
    bool ok = k > digitsFrom;
    if (ok && k < text.size() && text[k] == '.') {
        const std::size_t fractionFrom = ++k;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
        // A point needs a digit after it: "5." stays a string.
        ok = k > fractionFrom;
    }
    double value = 0.0;
    // The scan must have reached the end, so "12.5C" stays a string. Digits too large for a double
    // make from_chars report an error and stay a string too.
    if (ok && k == text.size()) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc{} && end == text.data() + text.size()) {
            // The nearest double to the digits prints as those digits again
            // (a trailing zero aside: "20.0" stays 20.0, "40.50" is 40.5).
            return {value, text};
        }
    }
    return {text, text};
}

// Goes through the text, not through a division by ten, so the JSON number comes from the very
// digits the line shows.
Shown TenthsValue(int tenths) { return DecimalValue(protocol::TenthsText(tenths)); }

Shown MissingValue(const std::string& shown) { return {nullptr, shown}; }

Shown BoolValue(bool value, const std::string& shown) { return {value, shown}; }

Shown TimeValue(const std::string& iso, const std::string& shown) { return {iso, shown}; }

std::string IsoTimeWithOffset(const protocol::ClockTime& t, long offsetSeconds) {
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text + OffsetText(offsetSeconds);
}

std::string LocalIsoTime(const protocol::ClockTime& t) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0: March 2024 is 124 and 2.
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // A negative value leaves it to mktime to find out whether daylight saving time applies.
    tm.tm_isdst = -1;
    // The offset the zone has then; the fields stay the logger's own even
    // where mktime would move a time that a clock change skips.
    std::tm normal = tm;
    long offset = 0;
    // If mktime can't place the time, the offset stays 0 and the result ends in "+00:00".
    if (std::mktime(&normal) != static_cast<std::time_t>(-1)) {
        offset = normal.tm_gmtoff;
    }
    return IsoTimeWithOffset(t, offset);
}

ordered_json WithFormat(const ordered_json& body) {
    ordered_json out = ordered_json::object();
    out["format"] = kJsonFormat;
    for (const auto& [key, value] : body.items()) {
        // A "format" in the body is passed over, so it can't replace the number set above.
        if (key != "format") {
            out[key] = value;
        }
    }
    return out;
}

std::string JsonLine(const ordered_json& body) {
    // An indent of -1 keeps the object on one line. The replace handler matters because the
    // default one throws on bytes that are no UTF-8.
    return WithFormat(body).dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

void Output::Add(const std::string& name, Shown value) {
    // A name added twice keeps its first place in the JSON with the new value, while the text form
    // gets a second line.
    json_[name] = std::move(value.json);
    human_.emplace_back(name, std::move(value.text));
}

void Output::List(const std::string& name, const std::vector<std::string>& items) {
    std::vector<Shown> shown;
    shown.reserve(items.size());
    for (const std::string& item : items) {
        shown.push_back(TextValue(item));
    }
    List(name, shown);
}

void Output::List(const std::string& name, const std::vector<Shown>& items) {
    auto list = ordered_json::array();
    std::string human;
    for (std::size_t i = 0; i < items.size(); ++i) {
        human += (i == 0 ? "" : " ") + items[i].text;
        list.push_back(items[i].json);
    }
    Add(name, {std::move(list), std::move(human)});
}

void Output::Rows(const std::string& name, const std::vector<Fields>& rows) {
    auto list = ordered_json::array();
    std::string human;
    for (const auto& row : rows) {
        auto object = ordered_json::object();
        // Each row starts a new line with one space and each field brings its own, so rows stand
        // indented by two: "entries: ", then "  address=1 id=100".
        human += "\n ";
        for (const auto& [key, value] : row) {
            object[key] = value.json;
            human += " " + key + "=" + value.text;
        }
        list.push_back(std::move(object));
    }
    Add(name, {std::move(list), std::move(human)});
}

void Output::Rows(const std::string& name,
                  const std::vector<std::vector<std::pair<std::string, std::string>>>& rows) {
    std::vector<Fields> typed;
    typed.reserve(rows.size());
    for (const auto& row : rows) {
        Fields fields;
        for (const auto& [key, value] : row) {
            fields.emplace_back(key, TextValue(value));
        }
        typed.push_back(std::move(fields));
    }
    Rows(name, typed);
}

std::string Output::Render(bool json) const {
    if (json) {
        return JsonLine(json_);
    }
    std::string out;
    for (const auto& [name, human] : human_) {
        out += name + ": " + human + "\n";
    }
    return out;
}

const ordered_json* Output::Find(const std::string& name) const {
    const auto it = json_.find(name);
    // The pointer leads into `json_`, so a later Add may leave it dangling; the one from FindText
    // is bound to `human_` in the same way.
    return it == json_.end() ? nullptr : &*it;
}

const std::string* Output::FindText(const std::string& name) const {
    // The last of a name, as the JSON keeps the last value added under it.
    for (auto it = human_.rbegin(); it != human_.rend(); ++it) {
        if (it->first == name) {
            return &it->second;
        }
    }
    return nullptr;
}

}  // namespace ravex::operations
