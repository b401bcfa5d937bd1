// What a subcommand prints: the Output of operations/shown.h (which every
// setting's read fills), and ravexctl's own parts, the archive's times and
// the JSON lines of its other commands.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "operations/shown.h"
#include "protocol/domain.h"

namespace ravex::ctl {

using operations::BoolValue;
using operations::DecimalValue;
using operations::Fields;
using operations::JsonLine;
using operations::kJsonFormat;
using operations::IsoTimeWithOffset;
using operations::LocalIsoTime;
using operations::MissingValue;
using operations::NumberValue;
using operations::Output;
using operations::Shown;
using operations::TenthsValue;
using operations::TextValue;
using operations::TimeValue;
using operations::WithFormat;

// A stamp "YYYY-MM-DD HH:MM" (the archive's, the reports') as LocalIsoTime
// gives a logger's time; nothing for another shape.
std::optional<std::string> LocalIsoFromStamp(const std::string& stamp);
// A time the archive keeps in UTC ("2024-05-01T08:30:00Z", or with a space
// and no zone) as the same instant in local time with its offset; nothing
// for another shape.
std::optional<std::string> LocalIsoFromUtc(const std::string& utc);
// The archive's UTC text as TimeValue: text as it is on the line, the local
// ISO time in JSON; a text of another shape stays a string, an empty one null.
Shown UtcTimeValue(const std::string& utc);

}  // namespace ravex::ctl
