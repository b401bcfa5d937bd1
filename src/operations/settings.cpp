// The table put together from its groups, the lookups, and the ends of a
// setting command as a window runs it.
#include "operations/settings.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "operations/setting_rows.h"

namespace ravex::operations {

using namespace ravex::protocol;

// The result has at least one item: an empty text gives one empty item, "a,,b" gives three and
// "a," gives two.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        // substr wants a length, not an end: in "ab,cd" the second item starts at 3, and for the
        // last item npos takes the rest.
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        // After a trailing comma `start` equals text.size(), which find and substr both accept,
        // and that yields the last empty item.
        start = comma + 1;
    }
}

const std::vector<Setting>& Settings() {
    // Built on the first call and unchanged afterwards, so pointers into it, such as those
    // FindSettingCommand returns, stay valid. The group functions must not call Settings()
    // themselves, since entering this initialisation again is undefined.
    static const std::vector<Setting> settings = [] {
        std::vector<Setting> all;
        for (auto group : {DeviceSettingRows, PanelSettingRows, LabelSettingRows}) {
            // The loop keeps the group's temporary vector alive until it ends, so its rows can be
            // moved out.
            for (Setting& s : group()) {
                all.push_back(std::move(s));
            }
        }
        return all;
    }();
    return settings;
}

const SettingCommand* FindSettingCommand(std::string_view name) {
    for (const Setting& s : Settings()) {
        // Reads and writes share one set of names; if two commands had the same name, the earlier
        // one in the table would be found.
        for (const SettingCommand* c : {&s.read, &s.write}) {
            if (name == c->name) {
                return c;
            }
        }
    }
    return nullptr;
}

std::string SettingsManual() {
    std::string page;
    for (const Setting& s : Settings()) {
        for (const SettingCommand* c : {&s.read, &s.write}) {
            page += ".TP\n";
            // `manual` must not be null, as appending a null pointer to a string is undefined.
            page += c->manual;
            page += "\n";
        }
    }
    return page;
}

std::string SettingCall::Require(const std::string& option) const {
    // An option given with an empty text counts as given and is returned; refusing it is left to
    // the parser that reads it.
    if (auto value = Get(option)) {
        return *value;
    }
    throw UsageError{"missing --" + option};
}

int SettingCall::Report(bool ok, const std::string& message) {
    if (!ok) {
        return Fail(message);
    }
    Output out;
    // The key "message" is the one RunSetting looks up to fill `told`, so the two must stay the
    // same.
    out.Text("message", message);
    return Print(out);
}

int SettingCall::Done(bool done) {
    return Report(done, done ? protocol::kMsgSetSucceeded : protocol::kMsgSetFailed);
}

int FunctionSettingCall::Print(const Output& out) {
    if (print) {
        print(out);
    }
    return kOk;
}

void FunctionSettingCall::Show(const Output& out) {
    if (show) {
        show(out);
    }
}

int FunctionSettingCall::Fail(const std::string& text) {
    if (fail) {
        fail(text);
    }
    return kFailed;
}

int FunctionSettingCall::FailAll(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts) {
        // The newline goes in only once `all` holds text: "a" and "b" become two lines. `fail` is
        // called once for the whole list, and an empty list still ends as a failure.
        all += (all.empty() ? "" : "\n") + t;
    }
    return Fail(all);
}

int FunctionSettingCall::Refuse(const std::string& text) {
    if (refuse) {
        refuse(text);
    }
    return kRefused;
}

std::vector<const OperationInfo*> RowOperations() {
    std::vector<const OperationInfo*> found;
    const auto fixed = Operations();
    for (const Setting& s : Settings()) {
        for (const OperationInfo* info : s.write.operations) {
            // Operations are told apart by address, so one object shared by several rows is listed
            // once, at its first row.
            if (std::find(fixed.begin(), fixed.end(), info) == fixed.end() &&
                std::find(found.begin(), found.end(), info) == found.end()) {
                found.push_back(info);
            }
        }
    }
    return found;
}

namespace {

// A command name as roff writes it: its dashes escaped.
std::string RoffName(const char* name) {
    std::string out;
    for (const char* p = name; *p != '\0'; ++p) {
        // roff may set a plain dash as a hyphen; the escaped one stays a minus sign that can be
        // copied into a shell.
        out += *p == '-' ? std::string("\\-") : std::string(1, *p);
    }
    return out;
}

// The row whose write audits `info`.
const SettingCommand& WriteOf(const OperationInfo* info) {
    // Callers pass operations taken from RowOperations(), which come from these same rows, so the
    // throw marks a broken table. Where two rows audit one operation, the first gives the name and
    // the example.
    for (const Setting& s : Settings()) {
        if (std::find(s.write.operations.begin(), s.write.operations.end(), info) != s.write.operations.end()) {
            return s.write;
        }
    }
    throw std::logic_error("an operation of no row");
}

}  // namespace

std::string RowOperationsManual() {
    std::string lines;
    for (const OperationInfo* info : RowOperations()) {
        lines += RoffName(WriteOf(info).name) + "\t" + info->auditName + "\n";
    }
    return lines;
}

std::string RowOperationExamplesManual() {
    std::string lines;
    for (const OperationInfo* info : RowOperations()) {
        const char* example = WriteOf(info).auditExample;
        // The null test comes first because a null example cannot be appended to a string; such a
        // row shows {} for its values.
        lines += std::string(info->auditName) + "  " + (example != nullptr ? example : "{}") + "\n";
    }
    return lines;
}

SettingRun RunSetting(std::string_view name, const Acting& by, device::Logger& logger, LoggerKind kind,
                      std::function<std::optional<std::string>(const std::string&)> option) {
    const SettingCommand* command = FindSettingCommand(name);
    // An unknown name throws before any handler is set up, and it is not turned into a status as a
    // UsageError is.
    if (command == nullptr) {
        throw std::invalid_argument("no setting command " + std::string(name));
    }
    SettingRun run;
    FunctionSettingCall call;
    call.option = std::move(option);
    call.by = by;
    call.logger = [&logger]() -> device::Logger& { return logger; };
    call.kind = [kind] { return kind; };
    // The handlers hold references to `run` and `logger`; `call` does not outlive this function,
    // so they stay valid. A result may fill both fields: clock-write prints the clock and a
    // message.
    call.print = [&run](const Output& out) {
        run.printed = out;
        // A write prints its result as the one message.
        if (const std::string* message = out.FindText("message")) {
            run.told = *message;
        }
    };
    // A read that shows part of its values and then fails leaves that part in `printed` and the
    // failure in `told`.
    call.show = [&run](const Output& out) { run.printed = out; };
    call.fail = [&run](const std::string& text) { run.told = text; };
    // Failures and refusals fill the same text, so the caller can tell them apart only by the
    // status, 1 or 2.
    call.refuse = call.fail;
    try {
        run.status = command->run(call);
    } catch (const UsageError& e) {
        run.status = FunctionSettingCall::kWrongOption;
        run.told = e.text;
    }
    // Taken whatever the status, so a write that failed or was refused for its actor still reaches
    // the audit.
    run.write = std::move(call.write);
    return run;
}

}  // namespace ravex::operations
