#include "ctl/ctl_output.h"

#include <cstdio>

namespace ravex::ctl {

std::string Output::Quote(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;  // UTF-8 passes as it is
        }
    }
    return out + "\"";
}

void Output::List(const std::string& name, const std::vector<std::string>& items) {
    std::string json = "[";
    std::string human;
    for (std::size_t i = 0; i < items.size(); ++i) {
        json += (i == 0 ? "" : ",") + Quote(items[i]);
        human += (i == 0 ? "" : " ") + items[i];
    }
    fields_.push_back({name, json + "]", human});
}

void Output::Rows(const std::string& name,
                  const std::vector<std::vector<std::pair<std::string, std::string>>>& rows) {
    std::string json = "[";
    std::string human;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        json += i == 0 ? "{" : ",{";
        human += "\n ";
        for (std::size_t k = 0; k < rows[i].size(); ++k) {
            const auto& [key, value] = rows[i][k];
            json += (k == 0 ? "" : ",") + Quote(key) + ":" + Quote(value);
            human += " " + key + "=" + value;
        }
        json += "}";
    }
    fields_.push_back({name, json + "]", human});
}

std::string Output::Render(bool json) const {
    std::string out;
    if (json) {
        out = "{";
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            out += (i == 0 ? "" : ",") + Quote(fields_[i].name) + ":" + fields_[i].json;
        }
        return out + "}\n";
    }
    for (const Field& f : fields_) {
        out += f.name + ": " + f.human + "\n";
    }
    return out;
}

}  // namespace ravex::ctl
