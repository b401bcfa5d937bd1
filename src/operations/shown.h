// What a setting's read shows: named values, shown as "name: value" lines or
// as one JSON object with the names in the order they were added. Each value
// has its JSON form (a number, null, an object …) and the text its line
// shows; the lines stay what they always were whatever the JSON holds.
// ravexctl prints an Output; a window takes its values back out by name.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/domain.h"

namespace ravex::operations {

// The shape of the JSON objects, their first key: 2 since numbers are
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

// `t` as ISO 8601 with the UTC offset `offsetSeconds` ("2024-03-05T08:00:00+08:00").
std::string IsoTimeWithOffset(const protocol::ClockTime& t, long offsetSeconds);
// A wall-clock time of the logger as ISO 8601 with the offset this PC's
// time zone has at that time: the logger's clock is set from the PC's, so
// its stamps are the PC's local time.
std::string LocalIsoTime(const protocol::ClockTime& t);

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

    // Every value by name, in the order added (without "format").
    const nlohmann::ordered_json& Json() const { return json_; }
    // The JSON form of the value `name`, the text of its line; nullptr
    // when nothing of that name was added.
    const nlohmann::ordered_json* Find(const std::string& name) const;
    const std::string* FindText(const std::string& name) const;

private:
    nlohmann::ordered_json json_ = nlohmann::ordered_json::object();
    std::vector<std::pair<std::string, std::string>> human_;
};

}  // namespace ravex::operations
