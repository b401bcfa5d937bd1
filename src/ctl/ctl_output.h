// What a subcommand prints: named values, shown as "name: value" lines or as
// one JSON object with the names in the order they were added. Each value
// has its JSON form (a number, null, an object …) and the text its line
// shows; the lines stay what they always were whatever the JSON holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/domain.h"

namespace ravex::ctl {

// The shape of ravexctl's JSON objects, their first key: 2 since numbers are
// numbers, missing values null and times ISO 8601 (1 had every value a string).
inline constexpr int kJsonFormat = 2;

// One value: as JSON and as its text line shows it.
struct Shown {
    nlohmann::ordered_json json;
    std::string text;
};

Shown TextValue(const std::string& text);
Shown NumberValue(long long value);
// A decimal as the line shows it ("23.5", "-0.0", "40.25"): the JSON number
// that prints the same digits. Text that is no decimal stays a string.
Shown DecimalValue(const std::string& text);
// Tenths of a degree or %RH, shown as the logger's reads show them.
Shown TenthsValue(int tenths);
// A value the logger or the archive does not have: null, `shown` in the line.
Shown MissingValue(const std::string& shown);
Shown BoolValue(bool value, const std::string& shown);
// A time as ISO 8601 with its offset; `shown` in the line.
Shown TimeValue(const std::string& iso, const std::string& shown);

// A wall-clock time of the logger as ISO 8601 with the offset this PC's
// time zone has at that time ("2024-03-05T08:00:00+08:00"): the logger's
// clock is set from the PC's, so its stamps are the PC's local time.
std::string LocalIsoTime(const protocol::ClockTime& t);
// A stamp "YYYY-MM-DD HH:MM" (the archive's, the reports') the same way;
// nothing for another shape.
std::optional<std::string> LocalIsoFromStamp(const std::string& stamp);
// A time the archive keeps in UTC ("2024-05-01T08:30:00Z", or with a space
// and no zone) as the same instant in local time with its offset; nothing
// for another shape.
std::optional<std::string> LocalIsoFromUtc(const std::string& utc);
// The archive's UTC text as TimeValue: text as it is on the line, the local
// ISO time in JSON; a text of another shape stays a string, an empty one null.
Shown UtcTimeValue(const std::string& utc);

// `body`'s keys after "format": 2, as one line (UTF-8 as it is; bytes that
// are no UTF-8 become U+FFFD, JSON text is UTF-8).
std::string JsonLine(const nlohmann::ordered_json& body);
// The same object, "format" first.
nlohmann::ordered_json WithFormat(const nlohmann::ordered_json& body);

using Fields = std::vector<std::pair<std::string, Shown>>;

class Output {
public:
    void Add(const std::string& name, Shown value);
    void Text(const std::string& name, const std::string& value) { Add(name, TextValue(value)); }
    void Number(const std::string& name, long long value) { Add(name, NumberValue(value)); }
    // JSON true or false; `shown` in the human form.
    void Bool(const std::string& name, bool value, const char* shown) { Add(name, BoolValue(value, shown)); }
    // A list of texts; human form: separated by spaces.
    void List(const std::string& name, const std::vector<std::string>& items);
    // A list of values; human form: their texts separated by spaces.
    void List(const std::string& name, const std::vector<Shown>& items);
    // A list of objects; human form: one line per object, "key=text" each.
    void Rows(const std::string& name, const std::vector<Fields>& rows);
    // The same with every field a text.
    void Rows(const std::string& name,
              const std::vector<std::vector<std::pair<std::string, std::string>>>& rows);

    std::string Render(bool json) const;

private:
    nlohmann::ordered_json json_ = nlohmann::ordered_json::object();
    std::vector<std::pair<std::string, std::string>> human_;
};

}  // namespace ravex::ctl
