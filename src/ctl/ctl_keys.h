// ravexctl's keys command: the site key that signs the archive's checkpoints
// and the reports, made (init), taken from the site's PKI (import) or shown.
#pragma once

#include "ctl/ctl_args.h"

namespace ravex::ctl {

// `keys init|import FILE|show`; the exit status.
int RunKeys(const Args& args);

// `ravexctl keys --help`.
void PrintKeysHelp();

}  // namespace ravex::ctl
