// What a logger subcommand works with and how it ends: the printed result,
// the failure on stderr, the refusal before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/location.h"
#include "ctl/ctl_args.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_output.h"
#include "device/logger.h"
#include "link/link.h"
#include "operations/operations.h"
#include "protocol/domain.h"

namespace ravex::ctl {

// Everything a subcommand works with.
struct Context {
    const Args& args;
    device::Logger& logger;
    std::string addressText;  // --addr as typed (the export's device text)
    protocol::LoggerKind kind;
    bool json;
    archive::ArchiveLocation archiveAt;
    std::string link;  // as the archive shows it: "COM 3", "127.0.0.1:5000"
    int address = 0;
    // The write the command sends, for its audit entry; set just before it
    // goes out, so a command that sends nothing leaves none.
    std::optional<operations::Write> write;
    // The link the operator chose, for the commands that talk to more than
    // one address (the bus scan).
    link::LinkSettings settings;

    int Channels() const { return protocol::ChannelCount(kind); }
};

// One subcommand: its help and what runs it.
struct Command {
    const char* name;
    const char* synopsis;  // the options after the name
    const char* summary;
    std::vector<std::string> options;  // the command's own options besides the common ones
    // nullptr for the commands that need no link (archive, report, stats,
    // collect): the dispatcher hands those over before the link is read.
    int (*run)(Context&);
    // Its manual entry (roff after .TP) where the page is made from it.
    const char* manual = nullptr;
};

// The last result the operator was shown, for the audit entry of a write.
const std::string& LastShown();

// Prints `out` (as JSON with --json); the status.
int Print(const Context& ctx, const Output& out);

// The logger's failure `text` on stderr; kExitFailed.
int Fail(const std::string& text);
int FailAll(const std::vector<std::string>& texts);

// The end of a write: `message` as the result on success, on stderr otherwise.
int Report(const Context& ctx, bool ok, const std::string& message);

// A write whose messages are the program's plain 设置成功 / 设置失败.
int Done(const Context& ctx, bool done);

// Values the checks refuse: `text` on stderr, nothing sent; kExitRefused.
int Refuse(const std::string& text);

}  // namespace ravex::ctl
