/*
 * Maps the texts of --kind and --unit to protocol enums through Choose; the kinds are listed from
 * kAllLoggerKinds, so one added there is accepted here without a change.
 */
#include "ctl/ctl_values.h"

#include <utility>
#include <vector>

namespace ravex::ctl {

using namespace ravex::protocol;

LoggerKind KindOf(const Args& args) {
    std::vector<std::pair<const char*, LoggerKind>> kinds;
    for (const LoggerKind kind : kAllLoggerKinds) {
        kinds.emplace_back(LoggerKindName(kind), kind);
    }
    return Choose<LoggerKind>("kind", args.Get("kind").value_or("th"), kinds);
}

RecordUnit RecordUnitOf(const Args& args) {
    return Choose<RecordUnit>("unit", args.Require("unit"),
                              {{"hours", RecordUnit::Hours}, {"minutes", RecordUnit::Minutes}});
}

}  // namespace ravex::ctl
