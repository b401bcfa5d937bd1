#include "ctl/ctl_output.h"

namespace ravex::ctl {

void Output::Add(const std::string& name, nlohmann::ordered_json value, std::string human) {
    json_[name] = std::move(value);
    human_.emplace_back(name, std::move(human));
}

void Output::List(const std::string& name, const std::vector<std::string>& items) {
    std::string human;
    for (std::size_t i = 0; i < items.size(); ++i) {
        human += (i == 0 ? "" : " ") + items[i];
    }
    Add(name, items, std::move(human));
}

void Output::Rows(const std::string& name,
                  const std::vector<std::vector<std::pair<std::string, std::string>>>& rows) {
    auto list = nlohmann::ordered_json::array();
    std::string human;
    for (const auto& row : rows) {
        auto object = nlohmann::ordered_json::object();
        human += "\n ";
        for (const auto& [key, value] : row) {
            object[key] = value;
            human += " " + key + "=" + value;
        }
        list.push_back(std::move(object));
    }
    Add(name, std::move(list), std::move(human));
}

std::string Output::Render(bool json) const {
    if (json) {
        // UTF-8 passes as it is. Bytes that are no UTF-8 (a file name can
        // hold them) become U+FFFD: JSON text is UTF-8.
        return json_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }
    std::string out;
    for (const auto& [name, human] : human_) {
        out += name + ": " + human + "\n";
    }
    return out;
}

}  // namespace ravex::ctl
