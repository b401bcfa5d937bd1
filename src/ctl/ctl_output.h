// What a subcommand prints: named values, shown as "name: value" lines or as
// one JSON object.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ravex::ctl {

class Output {
public:
    void Text(const std::string& name, const std::string& value) {
        fields_.push_back({name, Quote(value), value});
    }
    void Number(const std::string& name, long long value) {
        fields_.push_back({name, std::to_string(value), std::to_string(value)});
    }
    void Bool(const std::string& name, bool value, const char* shown) {
        fields_.push_back({name, value ? "true" : "false", shown});
    }
    // A list of texts; human form: separated by spaces.
    void List(const std::string& name, const std::vector<std::string>& items);
    // A list of objects, each of text fields; human form: one line per object.
    void Rows(const std::string& name, const std::vector<std::vector<std::pair<std::string, std::string>>>& rows);

    std::string Render(bool json) const;
    static std::string Quote(const std::string& text);

private:
    struct Field {
        std::string name;
        std::string json;
        std::string human;
    };
    std::vector<Field> fields_;
};

}  // namespace ravex::ctl
