// ravexctl users: the accounts of controlled mode.
#pragma once

#include "archive/location.h"
#include "ctl/ctl_args.h"

namespace ravex::ctl {

// users init|add|disable|enable|reset|role|list|passwd|mode|policy; the exit status.
int RunUsers(const Args& args, const archive::ArchiveLocation& at);

}  // namespace ravex::ctl
