// What a logger subcommand works with and how it ends: the printed result,
// the failure on stderr, the refusal before anything is sent.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/location.h"
#include "ctl/ctl_args.h"
#include "ctl/ctl_exit_codes.h"
#include "ctl/ctl_output.h"
#include "device/logger.h"
#include "link/link.h"
#include "operations/operations.h"
#include "operations/settings.h"
#include "protocol/domain.h"

namespace ravex::ctl {

// Everything a subcommand works with. The setting commands of the table
// (operations/settings.h) see it as their SettingCall: its ends are the
// functions below, with their exit codes.
struct Context : operations::SettingCall {
    Context(const Args& args, device::Logger& logger, std::string addressText, protocol::LoggerKind kind,
            bool json, archive::ArchiveLocation archiveAt, std::string link, int address,
            link::LinkSettings settings)
        : args(args),
          logger(logger),
          addressText(std::move(addressText)),
          kind(kind),
          json(json),
          archiveAt(std::move(archiveAt)),
          link(std::move(link)),
          address(address),
          settings(settings) {}

    const Args& args;
    device::Logger& logger;
    std::string addressText;  // --addr as typed (the export's device text)
    protocol::LoggerKind kind;
    bool json;
    archive::ArchiveLocation archiveAt;
    std::string link;  // as the archive shows it: "COM 3", "127.0.0.1:5000"
    int address = 0;
    // The link the operator chose, for the commands that talk to more than
    // one address (the bus scan).
    link::LinkSettings settings;

    std::optional<std::string> Get(const std::string& option) const override { return args.Get(option); }
    device::Logger& Logger() override { return logger; }
    // The run's actor (ActorOf) with --reason, asked by the first write.
    const operations::Acting& By() override;
    protocol::LoggerKind Kind() const override { return kind; }
    int Print(const Output& out) override;
    void Show(const Output& out) override;
    int Fail(const std::string& text) override;
    int FailAll(const std::vector<std::string>& texts) override;
    int Refuse(const std::string& text) override;

  private:
    std::optional<operations::Acting> by_;
};

// One subcommand: its help and what runs it.
struct Command {
    const char* name;
    const char* synopsis;  // the options after the name
    const char* summary;
    std::vector<std::string> options;  // the command's own options besides the common ones
    // nullptr for the commands that need no link (archive, report, stats,
    // collect) and the setting commands: the dispatcher hands the first
    // over before the link is read, the others to `setting`.
    int (*run)(Context&);
    // Its manual entry (roff after .TP) where the page is made from it.
    const char* manual = nullptr;
    // A setting command of the table: it runs with the Context as its call.
    int (*setting)(operations::SettingCall&) = nullptr;
};

// The last result the operator was shown, for the audit entry of a write.
const std::string& LastShown();

// "done / total" counted on stderr while a long command runs, when stderr is
// a terminal; nothing otherwise (a script's log gets no carriage returns).
std::function<void(int done, int total)> TerminalCounter();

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
