// The values of ravexctl's options, read the same way by every command that
// takes them: a single-logger write and a batch of the same setting refuse
// the same texts with the same words (operations/option_values.h, which the
// settings table reads its options with).
#pragma once

#include "ctl/ctl_args.h"
#include "operations/option_values.h"
#include "protocol/device_requests.h"
#include "protocol/domain.h"

namespace ravex::ctl {

using operations::CheckDecimal;
using operations::Choose;
using operations::ParseLimitPair;
using operations::ParseOnOff;

// --kind (default th).
protocol::LoggerKind KindOf(const Args& args);

// --unit hours|minutes.
protocol::RecordUnit RecordUnitOf(const Args& args);

}  // namespace ravex::ctl
