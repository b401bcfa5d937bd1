// What a subcommand prints: named values, shown as "name: value" lines or as
// one JSON object with the names in the order they were added.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ravex::ctl {

class Output {
public:
    void Text(const std::string& name, const std::string& value) { Add(name, value, value); }
    void Number(const std::string& name, long long value) {
        Add(name, value, std::to_string(value));
    }
    // JSON true or false; `shown` in the human form.
    void Bool(const std::string& name, bool value, const char* shown) { Add(name, value, shown); }
    // A list of texts; human form: separated by spaces.
    void List(const std::string& name, const std::vector<std::string>& items);
    // A list of objects, each of text fields; human form: one line per object.
    void Rows(const std::string& name,
              const std::vector<std::vector<std::pair<std::string, std::string>>>& rows);

    std::string Render(bool json) const;

private:
    void Add(const std::string& name, nlohmann::ordered_json value, std::string human);

    nlohmann::ordered_json json_ = nlohmann::ordered_json::object();
    std::vector<std::pair<std::string, std::string>> human_;
};

}  // namespace ravex::ctl
