// `ravexctl report verify FILE`: a signed report checked — its PDF signature
// (the site's, over the whole file), its content hash, and each electronic
// signature it prints against the archive's "电子签名" entries.
#pragma once

#include "archive/location.h"
#include "ctl/ctl_args.h"

namespace ravex::ctl {

// The exit status: 0 only when the PDF signature is valid and every
// signature printed is in the archive as printed.
int RunReportVerify(const Args& args, const archive::ArchiveLocation& at);

}  // namespace ravex::ctl
