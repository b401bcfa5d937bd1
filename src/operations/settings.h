// The settings of a logger that the front ends read and write: one row
// each, with its read and write command. ravexctl makes its subcommands,
// their help and their manual entries from the rows; a window runs a row's
// command through a FunctionSettingCall, so both read the same options the
// same way, refuse the same values with the same words and audit the same
// write.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/logger.h"
#include "operations/acting.h"
#include "operations/operations.h"
#include "operations/option_values.h"
#include "operations/shown.h"
#include "protocol/domain.h"

namespace ravex::operations {

// What a setting command works with, whichever front end runs it, and the
// ways it ends. Each end returns the front end's status.
class SettingCall {
public:
    virtual ~SettingCall() = default;

    // The option `option` (its name without dashes) as given, if given.
    virtual std::optional<std::string> Get(const std::string& option) const = 0;
    bool Has(const std::string& option) const { return Get(option).has_value(); }
    // The option's value; a UsageError "missing --option" without one.
    std::string Require(const std::string& option) const;

    virtual device::Logger& Logger() = 0;
    virtual protocol::LoggerKind Kind() const = 0;
    // Who writes and why: every write of the table is performed as it.
    virtual const Acting& By() = 0;
    int Channels() const { return protocol::ChannelCount(Kind()); }

    // The result of a read or a write.
    virtual int Print(const Output& out) = 0;
    // What was read before a read fails, which is still shown (as the
    // window keeps it in its edits); the failure follows.
    virtual void Show(const Output& out) = 0;
    // The logger's failure.
    virtual int Fail(const std::string& text) = 0;
    virtual int FailAll(const std::vector<std::string>& texts) = 0;
    // Values the checks refuse; nothing was sent.
    virtual int Refuse(const std::string& text) = 0;
    // A write refused for who makes it (no right, no reason, nobody signed
    // in): nothing was sent, but `write` is set and the refusal is audited
    // as its result.
    int RefuseWrite(const std::string& text) {
        writeRefused = true;
        return Refuse(text);
    }

    // The end of a write: `message` as the result on success, the failure otherwise.
    int Report(bool ok, const std::string& message);
    // A write whose messages are the program's plain 设置成功 / 设置失败.
    int Done(bool done);

    // The write the command sends, for its audit entry; set just before it
    // goes out, so a command that sends nothing leaves none.
    std::optional<Write> write;
    bool writeRefused = false;
};

// One setting command: its help and what runs it.
struct SettingCommand {
    const char* name;
    const char* synopsis;  // the options after the name
    const char* summary;
    std::vector<std::string> options;  // the command's own options besides the common ones
    int (*run)(SettingCall&);
    const char* manual;  // its manual entry (roff after .TP)
    // A write: every operation its audit entry may name (several where an
    // option picks one: a group, a type); none for a read.
    std::vector<const OperationInfo*> operations = {};
    // A write whose operation is defined beside its row rather than in
    // operations.h: its values by example, for the manual's audit trail.
    const char* auditExample = nullptr;
};

struct Setting {
    const char* name;
    // The command the pair comes before in ravexctl's list of commands;
    // nullptr: after the settings before it, ahead of the bus scan.
    const char* before;
    SettingCommand read;
    SettingCommand write;
};

// Every setting, in the order of ravexctl's help.
const std::vector<Setting>& Settings();

// The read or write command `name` ("limits-write"); nullptr for none.
const SettingCommand* FindSettingCommand(std::string_view name);

// The manual entries of every setting command (roff, each after its .TP).
std::string SettingsManual();

// The operations the table's writes audit that Operations() does not list
// (defined beside their rows), in table order, each once.
std::vector<const OperationInfo*> RowOperations();
// The manual's audit trail lines of those: the table's rows ("beep\-write" a
// tab and the name), and their values by example.
std::string RowOperationsManual();
std::string RowOperationExamplesManual();

// A SettingCall made of functions, for a front end that runs a row from a
// handler. `option`, `logger` and `kind` must be set; an end whose function
// is unset shows nothing. Its status values: 0 the command succeeded, 1 the
// logger failed (FailAll hands `fail` its texts one line each), 2 the
// values were refused and nothing was sent. A UsageError still goes to the
// caller (RunSetting makes it kWrongOption).
class FunctionSettingCall : public SettingCall {
public:
    static constexpr int kOk = 0;
    static constexpr int kFailed = 1;
    static constexpr int kRefused = 2;
    // An option's text the row cannot read (RunSetting only; the text is the
    // command line's, "--count is not a number"): a window gives its
    // controls' texts as the row reads them, so none arises there.
    static constexpr int kWrongOption = 3;

    std::function<std::optional<std::string>(const std::string&)> option;
    std::function<device::Logger&()> logger;
    std::function<protocol::LoggerKind()> kind;
    std::function<void(const Output&)> print;
    std::function<void(const Output&)> show;
    std::function<void(const std::string&)> fail;
    std::function<void(const std::string&)> refuse;
    Acting by;

    std::optional<std::string> Get(const std::string& name) const override { return option(name); }
    device::Logger& Logger() override { return logger(); }
    protocol::LoggerKind Kind() const override { return kind(); }
    const Acting& By() override { return by; }
    int Print(const Output& out) override;
    void Show(const Output& out) override;
    int Fail(const std::string& text) override;
    int FailAll(const std::vector<std::string>& texts) override;
    int Refuse(const std::string& text) override;
};

// How a command of the table ended, for a window that shows it once the
// busy cursor is gone: what a read printed (or showed before it failed),
// the one text the operator is told otherwise (a write's result, the
// logger's failure, a refusal, a wrong option), and the write that went
// out, to audit with that text.
struct SettingRun {
    int status = FunctionSettingCall::kOk;
    std::optional<Output> printed;
    std::string told;
    std::optional<Write> write;
};

// Runs the table's command `name` ("label-count-write") on `logger` as
// ravexctl would, a write as `by`, with the options `option` gives: a window gives what its
// controls hold. A name the table does not have is a std::invalid_argument.
SettingRun RunSetting(std::string_view name, const Acting& by, device::Logger& logger, protocol::LoggerKind kind,
                      std::function<std::optional<std::string>(const std::string&)> option);

}  // namespace ravex::operations
