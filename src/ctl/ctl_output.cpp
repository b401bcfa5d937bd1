#include "ctl/ctl_output.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "protocol/device_requests.h"

namespace ravex::ctl {

using nlohmann::ordered_json;

namespace {

// "+08:00" for a UTC offset in seconds.
std::string OffsetText(long seconds) {
    const char sign = seconds < 0 ? '-' : '+';
    const long a = seconds < 0 ? -seconds : seconds;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, a / 3600, a / 60 % 60);
    return text;
}

std::string IsoText(int year, int month, int day, int hour, int minute, int second, long offset) {
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    return text + OffsetText(offset);
}

bool IsDigits(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) {
        return false;
    }
    for (std::size_t k = from; k < from + count; ++k) {
        if (text[k] < '0' || text[k] > '9') {
            return false;
        }
    }
    return true;
}

int At(const std::string& text, std::size_t from, std::size_t count) {
    return std::stoi(text.substr(from, count));
}

// "YYYY-MM-DD?HH:MM" with `separator` between date and time, then what follows.
bool ReadDateTime(const std::string& text, char separator, std::tm& tm) {
    if (text.size() < 16 || !IsDigits(text, 0, 4) || text[4] != '-' || !IsDigits(text, 5, 2) ||
        text[7] != '-' || !IsDigits(text, 8, 2) || text[10] != separator || !IsDigits(text, 11, 2) ||
        text[13] != ':' || !IsDigits(text, 14, 2)) {
        return false;
    }
    tm = {};
    tm.tm_year = At(text, 0, 4) - 1900;
    tm.tm_mon = At(text, 5, 2) - 1;
    tm.tm_mday = At(text, 8, 2);
    tm.tm_hour = At(text, 11, 2);
    tm.tm_min = At(text, 14, 2);
    return tm.tm_mon >= 0 && tm.tm_mon < 12 && tm.tm_mday >= 1 && tm.tm_mday <= 31 && tm.tm_hour < 24 &&
           tm.tm_min < 60;
}

}  // namespace

Shown TextValue(const std::string& text) { return {text, text}; }

Shown NumberValue(long long value) { return {value, std::to_string(value)}; }

Shown DecimalValue(const std::string& text) {
    // Only what a figure looks like: "-12.5", "40", never "1e5", "inf" or "0x1".
    std::size_t k = text.empty() || text[0] != '-' ? 0 : 1;
    const std::size_t digitsFrom = k;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
    bool ok = k > digitsFrom;
    if (ok && k < text.size() && text[k] == '.') {
        const std::size_t fractionFrom = ++k;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
        ok = k > fractionFrom;
    }
    double value = 0.0;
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

Shown TenthsValue(int tenths) { return DecimalValue(protocol::TenthsText(tenths)); }

Shown MissingValue(const std::string& shown) { return {nullptr, shown}; }

Shown BoolValue(bool value, const std::string& shown) { return {value, shown}; }

Shown TimeValue(const std::string& iso, const std::string& shown) { return {iso, shown}; }

std::string LocalIsoTime(const protocol::ClockTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    // The offset the zone has then; the fields stay the logger's own even
    // where mktime would move a time that a clock change skips.
    std::tm normal = tm;
    long offset = 0;
    if (std::mktime(&normal) != static_cast<std::time_t>(-1)) {
        offset = normal.tm_gmtoff;
    }
    return IsoText(t.year, t.month, t.day, t.hour, t.minute, t.second, offset);
}

std::optional<std::string> LocalIsoFromStamp(const std::string& stamp) {
    std::tm tm{};
    if (stamp.size() != 16 || !ReadDateTime(stamp, ' ', tm)) {
        return std::nullopt;
    }
    return LocalIsoTime(protocol::ClockTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, 0});
}

std::optional<std::string> LocalIsoFromUtc(const std::string& utc) {
    std::tm tm{};
    if (!ReadDateTime(utc, 'T', tm) && !ReadDateTime(utc, ' ', tm)) {
        return std::nullopt;
    }
    std::size_t k = 16;
    if (k < utc.size() && utc[k] == ':') {
        if (!IsDigits(utc, k + 1, 2)) {
            return std::nullopt;
        }
        tm.tm_sec = At(utc, k + 1, 2);
        k += 3;
        if (k < utc.size() && utc[k] == '.') {
            ++k;
            while (k < utc.size() && utc[k] >= '0' && utc[k] <= '9') ++k;
        }
    }
    if (k < utc.size() && utc[k] == 'Z') {
        ++k;
    }
    if (k != utc.size() || tm.tm_sec > 60) {
        return std::nullopt;
    }
    const std::time_t at = timegm(&tm);
    std::tm local{};
    if (at == static_cast<std::time_t>(-1) || localtime_r(&at, &local) == nullptr) {
        return std::nullopt;
    }
    return IsoText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                   local.tm_sec, local.tm_gmtoff);
}

Shown UtcTimeValue(const std::string& utc) {
    if (utc.empty()) {
        return MissingValue("");
    }
    const auto iso = LocalIsoFromUtc(utc);
    return {iso ? ordered_json(*iso) : ordered_json(utc), utc};
}

ordered_json WithFormat(const ordered_json& body) {
    ordered_json out = ordered_json::object();
    out["format"] = kJsonFormat;
    for (const auto& [key, value] : body.items()) {
        if (key != "format") {
            out[key] = value;
        }
    }
    return out;
}

std::string JsonLine(const ordered_json& body) {
    return WithFormat(body).dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

void Output::Add(const std::string& name, Shown value) {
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

}  // namespace ravex::ctl
