// The dispatcher of ravexctl: the command table, the help, the link and the
// context a logger subcommand runs with, and the usage errors' hint.
#include "ctl/ctl_commands.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/location.h"
#include "archive/session.h"
#include "ctl/ctl_archive.h"
#include "ctl/ctl_archive_store.h"
#include "ctl/ctl_args.h"
#include "ctl/ctl_collect.h"
#include "ctl/ctl_context.h"
#include "ctl/ctl_keys.h"
#include "ctl/ctl_link.h"
#include "ctl/ctl_logger_commands.h"
#include "ctl/ctl_report.h"
#include "ctl/ctl_users.h"
#include "ctl/ctl_values.h"
#include "device/bus_scan.h"
#include "device/logger.h"
#include "link/frame_trace.h"
#include "link/link.h"
#include "operations/settings.h"
#include "protocol/device_requests.h"
#include "protocol/domain.h"

namespace ravex::ctl {

using namespace ravex::protocol;

namespace {

constexpr const char kProgram[] = "ravexctl";
// RunParsed prints this when --addr is outside 0 to 0xFF. The range in the text and the range in
// that test have to change together.
constexpr const char kMsgAddressOutOfRange[] = "地址应在0到255之间";
// The option of every write: why the setting changes.
constexpr const char kReasonOption[] = "reason";

// The commands besides the settings, in the order of the help.
std::vector<Command> OtherCommands() {
    // Each row gives name, synopsis, summary, options and the function to run. A row with nullptr
    // there has no context to run in: RunParsed picks its function by name. The options feed
    // LineCommands, which sorts them with IsFlagOption, so a new option without a value also needs
    // its name in kFlags. The row "scan" is an anchor too: Commands() puts every setting that
    // names no other place in front of it.
    return {
        {"version", "", "read the hardware and software version", {}, RunVersion},
        {"live", "", "read the live channel values (channel 2 is ERR on a one-channel logger)", {},
         RunLive},
        {"clear-history", "--yes", "erase the stored history", {"yes", kReasonOption}, RunClearHistory},
        {"set-address", "--old A --new B",
         "give the logger at address A the address B (0..256; 256 goes out as 0)",
         {"old", "new", kReasonOption}, RunSetAddress},
        {"download",
         "[--format txt|csv|doc] [--output FILE|-] [--accept-bad-checksum] [--no-archive]",
         "download the stored history, export it as the program saves it (GBK, CR LF) and keep "
         "it in the archive",
         {"format", "output", "accept-bad-checksum", "no-archive"}, RunDownloadCommand},
        {"scan", "[--from A] [--to B] [--quick] [--wait MS]",
         "find the loggers on the line: read the version of every address from A to B "
         "(default 1 to 255)",
         {"from", "to", "quick", "wait"}, RunScan},
        {"batch",
         "--addresses LIST [--write-clock] [--record --unit hours|minutes --interval N --capacity N] "
         "[--limits --group alarm|control --ch1 UPPER:LOWER [--ch2 UPPER:LOWER]] "
         "[--switches --group alarm|control --ch1 on|off [--ch2 on|off]]",
         "write the clock, recording parameters, limits or switches to many loggers of one line, "
         "each read back",
         {"addresses", "write-clock", "record", "limits", "switches", "unit", "interval", "capacity",
          "group", "ch1", "ch2", kReasonOption},
         RunBatchCommand},
        // Takes its links from the fleet file; RunParsed hands it over before the link is read.
        {"collect", "FLEET.toml",
         "download every logger of a fleet file into the archive, set clocks and make reports where "
         "asked",
         {}, nullptr},
        // Needs no link; RunParsed hands it over before the link is read.
        {"archive",
         "list|audit|verify|checkpoint|backup FILE|name --logger-id N --name NAME|export --logger NAME|--address N "
         "[--from T] [--to T] --format txt|csv|doc --output FILE",
         "show, export, check, back up or name what the history archive holds, or its newest "
         "checkpoint",
         {"logger-id", "name", "logger", "address", "from", "to", "format", "output"}, nullptr},
        {"report",
         "--logger NAME|--address N [--from T] [--to T] [--lower1 X] [--upper1 Y] [--lower2 X] "
         "[--upper2 Y] [--dh KJ_PER_MOL] [--company TEXT] [--location TEXT] [--responsible TEXT] "
         "--format pdf|xlsx|json --output FILE [--sign 记录|审核|批准 --user NAME [--password-file FILE] "
         "[--key-dir DIR]]|verify FILE [--key-dir DIR]",
         "make the report of a stored logger's period: statistics, MKT, excursions, daily "
         "figures, gaps, chart and records; sign it electronically, or verify a signed report",
         {"logger", "address", "from", "to", "lower1", "upper1", "lower2", "upper2", "dh", "company",
          "location", "responsible", "format", "output", "sign", "key-dir"},
         nullptr},
        // Needs no link; RunParsed hands it over before the link is read.
        {"users",
         "init [--login LOGIN --name NAME]|add LOGIN --name NAME --role ROLE [--pam]|disable LOGIN|"
         "enable LOGIN|reset LOGIN|role LOGIN --role ROLE|list|passwd|mode open|policy "
         "[--attempts N] [--lock-seconds S] [--idle-minutes M]",
         "switch the archive to controlled mode and keep its accounts, one's own password, the "
         "mode and the sign-in policy",
         {"login", "name", "role", "pam", "new-password-file", "attempts", "lock-seconds", "idle-minutes"},
         nullptr},
        {"stats",
         "--logger NAME|--address N [--from T] [--to T] [--lower1 X] [--upper1 Y] [--lower2 X] "
         "[--upper2 Y] [--dh KJ_PER_MOL]",
         "print the report's figures of a stored logger's period",
         {"logger", "address", "from", "to", "lower1", "upper1", "lower2", "upper2", "dh"}, nullptr},
        // Needs no link; RunParsed hands it over before the link is read.
        {"keys", "init [--name CN] [--org O]|import FILE.p12 [--passphrase-file FILE]|show [--key-dir DIR]",
         "make, import or show the site key that signs the archive's checkpoints and the reports",
         {"name", "org", "passphrase-file", "key-dir"}, nullptr},
    };
}

// A setting command of the table as one of ravexctl's.
Command CommandOf(const operations::SettingCommand& c) {
    // A copy, because the reason option may be appended and the settings table itself is const
    // here.
    std::vector<std::string> options = c.options;
    // A write says why, as the audit trail keeps it.
    if (!c.operations.empty()) {
        // Being in the list has two effects: LineCommands passes --reason to the parser as an
        // option with a value, and TakesReason makes the command's help print the "Write options"
        // part. A setting command without operations gets neither.
        options.push_back(kReasonOption);
    }
    // The slot for an ordinary run function stays null and c.run goes into the last one,
    // `setting`. RunParsed looks at `setting` first, and only a command with both slots null is
    // treated as one that needs no link of its own.
    return Command{c.name, c.synopsis, c.summary, options, nullptr, c.manual, c.run};
}

// Read from the option list and not from a mark of its own, so it also holds for clear-history,
// set-address and batch, whose rows name kReasonOption directly.
bool TakesReason(const Command& c) {
    return std::find(c.options.begin(), c.options.end(), kReasonOption) != c.options.end();
}

// Every command: each setting's read and write inserted where its row says.
const std::vector<Command>& Commands() {
    // Built at the first call and never changed afterwards, so the pointers FindCommand hands out
    // stay valid for the rest of the run. The help, the parser's option lists and the dispatch all
    // read this one table and cannot disagree.
    static const std::vector<Command> commands = [] {
        std::vector<Command> all = OtherCommands();
        // Finds a row by name in the list as it stands at that moment, setting rows already
        // inserted included. Where no row has the name it gives the end, so the pair is then
        // appended after the last command.
        const auto at = [&all](std::string_view name) {
            auto it = all.begin();
            while (it != all.end() && name != it->name) {
                ++it;
            }
            return it;
        };
        // The place is looked up afresh for each setting, since an insert into a vector
        // invalidates the iterators held before it. Settings with the same anchor keep their table
        // order: A and then B, both before "scan", end up as A read, A write, B read, B write,
        // scan.
        for (const operations::Setting& s : operations::Settings()) {
            auto where = at(s.before != nullptr ? s.before : "scan");
            where = all.insert(where, CommandOf(s.write));
            // `where` now points at the write just inserted, so inserting at it puts the read
            // directly in front of its write. Swapping the two inserts would list the write first.
            all.insert(where, CommandOf(s.read));
        }
        return all;
    }();
    return commands;
}

// The name has to match exactly, with no abbreviations and no other case. The result points into
// the table of Commands(), so nobody has to free it; it is null for a name that is not there, and
// each caller has to handle that.
const Command* FindCommand(const std::string& name) {
    for (const Command& c : Commands()) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

// The options of the commands that take no value.
bool IsFlagOption(const std::string& name) {
    // One list serves all commands: an option named here takes no value in whichever command has
    // it. A name therefore cannot be a flag in one command and carry a value in another. An option
    // missing here is handed to the parser among those with a value.
    static const char* const kFlags[] = {"no-archive", "yes",     "accept-bad-checksum", "quick",
                                         "write-clock", "record", "limits",              "switches",
                                         "pam"};
    for (const char* flag : kFlags) {
        if (name == flag) {
            return true;
        }
    }
    return false;
}

// Every command with its options, for the command line.
std::vector<LineCommand> LineCommands() {
    // Turns the table into what ParseArgs needs, each command's options split in two. For batch,
    // "write-clock" goes to the flags and "addresses" to the values. The common options such as
    // --addr or --json are in no row and so do not appear here.
    std::vector<LineCommand> line;
    for (const Command& c : Commands()) {
        LineCommand& command = line.emplace_back();
        command.name = c.name;
        // The conditional picks one of the two vectors by reference, so the push_back lands in the
        // command's own list and not in a copy.
        for (const std::string& name : c.options) {
            (IsFlagOption(name) ? command.flags : command.values).push_back(name);
        }
    }
    return line;
}

// Shown by the program help and at the end of a command's general help. It is passed as an
// argument of %s, not as the format, so a percent sign in it would need no doubling. The default
// address named here is the "1" that RunParsed falls back to; the two have to stay equal.
const char kCommonHelp[] =
    "Link (one of them is needed):\n"
    "  --com N            COM number N (the port directory entry comN, else /dev/ttyUSB(N-1),\n"
    "                     /dev/ttyACM(N-1), /dev/ttyS(N-1))\n"
    "  --tcp HOST:PORT    TCP to HOST:PORT instead of the COM port\n"
    "Common options:\n"
    "  --addr A           device address (default 1; frames carry its low 8 bits)\n"
    "  --kind K           single|th|dual|gprs|label (default th); single has one channel\n"
    "  --json             print one JSON object instead of lines\n"
    "  --trace            print every frame sent and received on stderr\n"
    "  --archive PATH|URL the history archive: a SQLite file (default\n"
    "                     $XDG_DATA_HOME/ravextool/archive.sqlite) or\n"
    "                     postgresql://user@host/db\n"
    "  --user LOGIN       sign in as LOGIN where the archive is in controlled mode;\n"
    "                     the password is asked at the terminal without echo\n"
    "  --password-file FILE\n"
    "                     read the password of --user from FILE (mode 0600, no\n"
    "                     symbolic link) instead; never give it on the line\n"
    "  --help             show help\n"
    "  --version          print the version of ravexctl\n";

// The command list comes from Commands(), so a new row in either table shows up here without a
// change to this function.
void PrintProgramHelp() {
    std::printf("Usage: %s [OPTIONS] COMMAND [COMMAND OPTIONS]\n\n"
                "Configures a temperature-humidity data logger over a COM port or TCP.\n\n"
                "Commands:\n",
                kProgram);
    for (const Command& c : Commands()) {
        // The name is padded to 15 columns so that the summaries line up. A longer name is not
        // cut; it only pushes its own summary to the right.
        std::printf("  %-15s %s\n", c.name, c.summary);
    }
    std::printf("\n%s\n"
                "Exit status: 0 success, 1 the logger did not answer or refused (the program's\n"
                "message on stderr), 2 usage error, 3 values refused by the checks (nothing sent).\n"
                "Run '%s COMMAND --help' for the options of one command.\n",
                kCommonHelp, kProgram);
}

// Two commands, collect and users, have a help text of their own and return early. The others
// share the general form with the link options, and some then add a part of their own. The help of
// keys is printed elsewhere: RunParsed calls PrintKeysHelp before it gets here.
void PrintCommandHelp(const Command& c) {
    std::string summary = c.summary;
    // The table keeps summaries in lower case for the command list; as a sentence of its own the
    // text starts with a capital, "find the loggers" becoming "Find the loggers". The cast to
    // unsigned char is needed because toupper is undefined for a negative char.
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    // Returns before the general text, whose usage line offers --com, --tcp, --addr and --kind.
    // Here those come from each [[logger]] table of the fleet file.
    if (std::string_view(c.name) == "collect") {
        std::printf("Usage: %s collect FLEET.toml [--json] [--trace] [--archive PATH|URL]\n\n"
                    "%s.\n\n"
                    "The fleet file holds one [[logger]] table per logger:\n"
                    "  name = \"TEXT\"       unique; the archive's name of the logger (required)\n"
                    "  com = N             its COM port, or\n"
                    "  tcp = \"HOST:PORT\"   its TCP endpoint (the history still comes over com)\n"
                    "  address = A         its device address, 1..255 (required)\n"
                    "  kind = \"K\"          single|th|dual|gprs|label (default th)\n"
                    "  sync_clock = true   set the clock after the download (sent to address 0:\n"
                    "                      every logger of that line takes it)\n"
                    "  report = \"pdf\"      or \"xlsx\": the stored series into\n"
                    "                      <archive folder>/reports/NAME-YYYYmmdd-HHMM.EXT\n"
                    "  report_period = \"P\" day|week|month|all; without it the time since this\n"
                    "                      logger's previous collect report (the first: all)\n"
                    "  lower1 = X          with report: its limits (upper1, lower2, upper2) and\n"
                    "                      dh; without any limit, the logger's alarm limits of\n"
                    "                      the channels whose alarm is on\n"
                    "One line per logger (with --json one JSON object per line): ok, absent, busy\n"
                    "or failed, records, new records, clock, report file, where its limits came\n"
                    "from, warnings (a clock more than 5 minutes off the PC's, a newest record\n"
                    "older than twice the recording interval, a report without limits). Exit\n"
                    "status 0 when every logger succeeded without warnings, 1 otherwise, 2 for a\n"
                    "fleet file that is wrong. Each port is held while it is used (the COM device\n"
                    "itself, a TCP endpoint's lock file in ~/.local/state/ravextool/locks); a\n"
                    "second run waits, anybody else's hold is busy.\n",
                    kProgram, summary.c_str());
        return;
    }
    // Also returns before the general text, as account work needs no logger. That is why the usage
    // line spells out --user, --password-file, --json and --archive itself.
    if (std::string_view(c.name) == "users") {
        std::printf("Usage: %s users ACTION [--user LOGIN [--password-file FILE]] [--json] [--archive PATH|URL]\n\n"
                    "%s.\n\n"
                    "Actions:\n"
                    "  init [--login LOGIN --name NAME]\n"
                    "                     switch an archive in open mode to controlled mode with\n"
                    "                     its first administrator; login, full name and password\n"
                    "                     (twice) asked at the terminal, or --login, --name and\n"
                    "                     --password-file. An archive switched back to open mode\n"
                    "                     keeps its accounts: init --login of an administrator\n"
                    "                     and its password switches it to controlled mode again\n"
                    "  add LOGIN --name NAME --role ROLE [--pam]\n"
                    "                     a new account; ROLE operator|supervisor|administrator|\n"
                    "                     service; its initial password asked twice or from\n"
                    "                     --new-password-file, to be changed at its first\n"
                    "                     sign-in; --pam: signs in through the system's PAM\n"
                    "                     stack (service ravextool) and has no password here\n"
                    "  disable LOGIN      the account can no longer sign in (never deleted)\n"
                    "  enable LOGIN       it can again; also ends a lock\n"
                    "  reset LOGIN        a new password (asked twice or --new-password-file),\n"
                    "                     to be changed at the next sign-in\n"
                    "  role LOGIN --role ROLE\n"
                    "                     another role\n"
                    "  list               every account: login, full name, role, state\n"
                    "                     (active, disabled, locked), auth, must change\n"
                    "  passwd             one's own password (--user): the current one, then the\n"
                    "                     new one twice or --new-password-file; also what an\n"
                    "                     account that must set a new password does\n"
                    "  mode open          switch controlled mode off again (audited)\n"
                    "  policy [--attempts N] [--lock-seconds S] [--idle-minutes M]\n"
                    "                     show or set the site's sign-in policy: wrong passwords\n"
                    "                     in a row that lock (default 5), for how long (default\n"
                    "                     900 s), and the window's idle time before it asks for\n"
                    "                     the password again (default 15 min)\n"
                    "Every action but init, passwd and showing the policy signs in an\n"
                    "administrator with --user; the password is asked at the terminal without\n"
                    "echo or read from --password-file (mode 0600). Logins are lower-case ASCII\n"
                    "letters, digits, '.', '_' and '-', 1 to 32 characters. Every change and\n"
                    "every sign-in is an audit entry; no password is ever stored, printed or\n"
                    "logged. Exit status 0 done, 1 failed, 2 usage error, 3 refused (a missing\n"
                    "right, a policy out of range).\n",
                    kProgram, summary.c_str());
        return;
    }
    // The blank before the synopsis is printed only when there is one, so "version" leaves no
    // blank at the end of its usage line. The synopsis is dereferenced for this: a command without
    // one needs "" in its row, not a null pointer.
    std::printf("Usage: %s %s [--com N | --tcp HOST:PORT] [--addr A] [--kind K] [--json] [--trace]%s%s\n\n"
                "%s.\n\n%s",
                kProgram, c.name, *c.synopsis != '\0' ? " " : "", c.synopsis, summary.c_str(),
                kCommonHelp);
    if (TakesReason(c)) {
        std::printf("Write options:\n"
                    "  --reason TEXT      why the setting changes, kept in its audit entry;\n"
                    "                     required when the archive is in controlled mode\n");
    }
    // The warning is put in through kMsgBulkChecksumMismatch and not typed again, so the help
    // quotes the same text as the constant even after it is reworded.
    if (std::string_view(c.name) == "download") {
        std::printf("Download options:\n"
                    "  --format F         txt (tab separated), csv, doc (tab separated, .doc)\n"
                    "  --output FILE|-    the file to write (the format's extension is appended\n"
                    "                     unless FILE has it), or - for stdout (default); an\n"
                    "                     existing device or pipe is written into as named.\n"
                    "                     FILE is opened before anything is sent; a failed\n"
                    "                     download leaves no new file and an old one whole\n"
                    "  --accept-bad-checksum\n"
                    "                     exit 0 even when the history's checksum is wrong\n"
                    "The bulk reply always comes over the COM port of --com, also with --tcp.\n"
                    "A bulk reply that is no frame (start byte, end mark) fails the download.\n"
                    "One whose checksum is wrong is exported all the same, with the warning\n"
                    "%s on stderr and exit status 1 unless --accept-bad-checksum.\n",
                    kMsgBulkChecksumMismatch);
    }
    // This part follows the common help, which has just described --addr, so it has to say that
    // --addr plays no part here and that --addresses names the loggers.
    if (std::string_view(c.name) == "batch") {
        std::printf("Batch options:\n"
                    "  --addresses LIST   the loggers: 1,2,5-9 (1..255, each once, in that order);\n"
                    "                     --addr does not count here\n"
                    "  --write-clock      the PC's time, sent once to address 0 (every logger of\n"
                    "                     the line takes it), read back from each\n"
                    "  --record           --unit, --interval and --capacity as record-write\n"
                    "  --limits           --group alarm|control, --ch1 and --ch2 as limits-write\n"
                    "  --switches         --group alarm|control, --ch1 and --ch2 as switches-write\n"
                    "Any of them together, but --limits and --switches not in one run. Every\n"
                    "setting is written, read back and compared: took, refused, differs,\n"
                    "no-read-back or not-run. One line per logger (with --json one JSON object\n"
                    "per line). Exit status 0 when every logger took everything, else 1; values\n"
                    "the checks refuse are exit 3 before anything is sent.\n");
    }
    // The waits of --quick are printed from the constants of the device layer, so the help follows
    // when they change. The 0.6 s and 1.6 s of a normal attempt are plain text and have to be
    // changed by hand.
    if (std::string_view(c.name) == "scan") {
        std::printf("Scan options:\n"
                    "  --from A           first device address, 1..255 (default 1)\n"
                    "  --to B             last device address, A..255 (default 255)\n"
                    "  --quick            one attempt per address instead of three, waiting\n"
                    "                     %d ms (TCP %d ms) for a reply to begin; without it\n"
                    "                     each attempt waits as long as any command (0.6 s,\n"
                    "                     TCP 1.6 s)\n"
                    "  --wait MS          how long an attempt waits for a reply to begin,\n"
                    "                     1..60000 ms; a reply that has begun is always given\n"
                    "                     the whole attempt's wait to finish\n"
                    "--addr does not count here. Each address gets the version request and\n"
                    "nothing else; a logger counts when its reply carries the address asked.\n"
                    "--kind is only shown beside every logger found. Exit status 0 when the\n"
                    "scan ran, also when nobody answered; 1 when the COM port cannot be used\n"
                    "or the TCP endpoint refuses, does not answer the connect or drops it.\n",
                    device::kScanQuickFirstByteSerialMs, device::kScanQuickFirstByteTcpMs);
    }
}

// An option of another command is refused once the command is known.
void CheckOptionsOf(const Command& c, const Args& args) {
    // The parser only collects such options in args.foreign; this turns them into an error. Only
    // the first one is named, so a line with two of them is reported one at a time. The exception
    // ends in RunCtl with the usage exit status, before any link is made.
    if (!args.foreign.empty()) {
        throw UsageError{std::string(c.name) + " takes no --" + args.foreign.front()};
    }
}

// One line per frame on stderr: local time, link, direction, bytes, check.
void PrintTracedFrame(const link::FrameTraceEvent& event) {
    // Seconds and milliseconds are both taken from this one value, so they belong to the same
    // instant. Reading the clock a second time could pair the milliseconds of a new second with
    // the old one.
    const auto since = event.time.time_since_epoch();
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    // The remainder leaves the part below one second, and %03d in the print keeps its zeros: 7 ms
    // after 12:00:01 reads 12:00:01.007. Without the padding it would look like 700 ms.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char clock[16] = {};
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    // On stderr, so that a --json object or a download written to stdout stays free of trace
    // lines.
    std::fprintf(stderr, "%s: trace %s.%03d %s %s %s %s\n", kProgram, clock,
                 static_cast<int>(millis), event.link.c_str(),
                 link::DirectionText(event.direction).c_str(), link::EventBytesText(event).c_str(),
                 link::EventCheckText(event).c_str());
}

// --com and --tcp as given; a value that is no number or no HOST:PORT is a
// usage error.
void ParseLinkOptions(const Args& args, link::LinkSettings& settings, std::string& host, int& port) {
    // --com and --tcp may both be given, and then both are kept: TCP becomes the link, while the
    // COM number remains for the bulk reply of a download.
    if (const auto text = args.Get("com")) {
        settings.comNumber = ParseInt("com", *text);
    }
    if (const auto text = args.Get("tcp")) {
        // The last colon splits the text, so a host that contains colons itself stays whole.
        // "logger:4001" gives the host "logger" and the port 4001. A colon in first place means an
        // empty host and is refused like a missing one.
        const auto colon = text->rfind(':');
        if (colon == std::string::npos || colon == 0) {
            throw UsageError{"--tcp wants HOST:PORT, not '" + *text + "'"};
        }
        host = text->substr(0, colon);
        port = ParseInt("tcp", text->substr(colon + 1));
        // Set only after host and port were read without an error. RunParsed relies on this kind
        // to tell that --com may be missing.
        settings.kind = LinkKind::Tcp;
    }
}

// The order of the steps matters: --version, then the command's name, then --help, then the
// options, the archive and last the link. Each step returns or throws before the next, so a
// command that needs no link is never refused for lacking one, and a faulty line is refused before
// a logger is addressed.
int RunParsed(const Args& args) {
    // With --help beside it, --version gives way and the help is shown. This flag prints the
    // version of ravexctl itself; the command named "version" asks the logger for its own and
    // takes the normal way below.
    if (args.Flag("version") && !args.help) {
        // A wrong command line stays a usage error with --version too, so a
        // script's typo is not taken for success.
        if (!args.command.empty()) {
            const Command* command = FindCommand(args.command);
            if (command == nullptr) {
                throw UsageError{"unknown command '" + args.command + "'"};
            }
            CheckOptionsOf(*command, args);
        }
        // These three are thrown away; they exist so that ParseLinkOptions can complain about a
        // bad value. A missing link is no error here, as no logger is asked.
        link::LinkSettings settings;
        std::string host;
        int port = 0;
        ParseLinkOptions(args, settings, host, port);
        if (const auto text = args.Get("addr")) {
            (void)ParseInt("addr", *text);
        }
        std::printf("%s %s\n", kProgram, RAVEXCTL_VERSION);
        // Output to a file or a pipe is buffered, so a write error such as a full disk may only
        // show at the flush. Checking it keeps the exit status from claiming success when the
        // version was not written.
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }
    // No command is fine only together with --help, which then describes the whole program. On its
    // own it is a usage error, so an empty call in a script does not pass for success.
    if (args.command.empty()) {
        if (args.help) {
            PrintProgramHelp();
            return kExitOk;
        }
        throw UsageError{"no command given"};
    }
    const Command* command = FindCommand(args.command);
    if (command == nullptr) {
        throw UsageError{"unknown command '" + args.command + "'"};
    }
    // Placed before CheckOptionsOf, so somebody who mixed in another command's option still gets
    // the help that shows the right ones.
    if (args.help) {
        if (std::string_view(command->name) == "keys") {
            PrintKeysHelp();
            return kExitOk;
        }
        PrintCommandHelp(*command);
        return kExitOk;
    }
    CheckOptionsOf(*command, args);
    // Leaves before --archive is even parsed, so an archive location that cannot be read does not
    // keep the site key from being made or shown.
    if (std::string_view(command->name) == "keys") {
        return RunKeys(args);  // no link and no archive
    }

    std::string archiveError;
    const auto archiveAt =
        archive::ParseLocation(args.Get("archive").value_or(archive::DefaultArchivePath()), &archiveError);
    // Checked for every command from here on, the logger commands included, so a mistyped
    // --archive ends the run before anything is sent and not after a download with nowhere to go.
    if (!archiveAt) {
        throw UsageError{"--archive: " + archiveError};
    }
    // Both slots null marks a command that takes no link from the line. RunArchive is the last
    // branch and takes whatever the names above it do not match, so a new row of this sort needs
    // its own branch here.
    if (command->run == nullptr && command->setting == nullptr) {
        const std::string_view name = command->name;
        return name == "report"    ? RunReport(args, *archiveAt)
               : name == "stats"   ? RunStats(args, *archiveAt)
               : name == "collect" ? RunCollect(args, *archiveAt)
               : name == "users"   ? RunUsers(args, *archiveAt)
                                   : RunArchive(args, *archiveAt);
    }

    // The one link of the run. Without --com the COM number is 0 and leads
    // nowhere, like the window's empty edit; a download over TCP still
    // takes its bulk reply on it.
    link::LinkSettings settings;
    std::string host;
    int port = 0;
    ParseLinkOptions(args, settings, host, port);
    // With --tcp alone this passes and the COM number stays unset. Only a line with neither option
    // is refused.
    if (settings.kind != LinkKind::Tcp && !args.Has("com")) {
        throw UsageError{"give --com N or --tcp HOST:PORT"};
    }
    // The text is kept beside the number because the context carries both: the address as it was
    // typed and its parsed value.
    const std::string addressText = args.Get("addr").value_or("1");
    const int address = ParseInt("addr", addressText);
    // The frames carry one byte; 265 would reach the logger at address 9.
    if (address < 0 || address > 0xFF) {
        // A refusal and not a usage error: the line is well formed but its value is not allowed,
        // which the help lists as a separate exit status. The limit is that of --addr only;
        // set-address has its own options, where 256 is accepted.
        return Refuse(kMsgAddressOutOfRange);
    }
    const LoggerKind kind = KindOf(args);

    const bool trace = args.Flag("trace");
    if (trace) {
        // The observer is one setting for the whole process, not one per link, so it has to be
        // taken out again when the command ends. The guard below does that.
        link::SetFrameObserver(PrintTracedFrame);
    }
    // The trace ends with the command, whichever way it ends.
    struct TraceOff {
        bool on;
        // Runs on a normal return and on an exception alike. The guard is declared before the
        // endpoint and the logger and is therefore destroyed after them, so the observer is still
        // there while those two are torn down. Without --trace it leaves the observer alone.
        ~TraceOff() {
            if (on) {
                link::SetFrameObserver({});
            }
        }
    } traceOff{trace};

    // settings keeps a bare pointer to this object, so it has to live as long as the logger that
    // works with those settings. Declared before the logger, it is destroyed after it. On a COM
    // link it is built all the same, with an empty host and port 0.
    TcpEndpoint endpoint(host, port);
    settings.endpoint = &endpoint;
    device::Logger logger(settings, address);
    // What the command gets to work with, and also the way back: ctx.write and ctx.writeRefused
    // are read after it has run, to decide about the audit entry.
    Context ctx{args,
                logger,
                addressText,
                kind,
                args.Flag("json"),
                *archiveAt,
                archive::LinkLabel(settings.kind, settings.comNumber, host, port),
                address,
                settings};
    // Forgets a port failure noted earlier, so that one found after the command was caused by this
    // command.
    link::ClearPortOpenFailure();
    // Setting commands and the others share this one call, so the port message and the audit below
    // hold for both kinds.
    const int status = command->setting != nullptr ? command->setting(ctx) : command->run(ctx);
    // The command said what failed; the port says why, where it would not
    // open. The batch explains its line itself.
    if (status == kExitFailed && std::string_view(command->name) != "batch") {
        // Often there is no such failure: the port opened and the logger just did not answer or
        // refused. Then nothing is added to what the command has already said.
        if (const auto failure = link::TakePortOpenFailure()) {
            std::fprintf(stderr, "%s\n", ComOpenFailureText(failure->comNumber, failure->error).c_str());
        }
    }
    // A write whose values were refused sent nothing and is not audited; one
    // refused for who made it is, with the refusal as its result.
    if (ctx.write && (status != kExitRefused || ctx.writeRefused)) {
        // Reached by failed writes as well as successful ones: exit status 1 with ctx.write set is
        // audited, since something may have gone out to the logger. A read leaves ctx.write empty
        // and makes no entry here.
        AuditWrite(ctx);
    }
    return status;
}

}  // namespace

// The outermost layer: it has the line parsed, hands it to RunParsed and turns a UsageError from
// either into a message, a hint and the usage exit status. It catches no other type of exception;
// those go on to the caller.
int RunCtl(int argc, char** argv) {
    // Declared outside the try block so that the handler can still read it. It stays empty when
    // ParseArgs itself throws, and the hint is then the general one.
    std::string command;
    // A wait for a busy archive or a silent server is said, not sat out in silence.
    archive::SetWaitNotice([](const std::string& text) {
        // On stderr like the other messages, so the notice does not end up in data that goes to
        // stdout.
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    });
    try {
        const Args args = ParseArgs(argc, argv, LineCommands());
        command = args.command;
        return RunParsed(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.text.c_str());
        // Looks the name up again because it may be a wrong one: after "unknown command" a hint to
        // that command's help would only fail in turn. A known command gets its own help named, an
        // empty or unknown one the program's.
        if (FindCommand(command) != nullptr) {
            std::fprintf(stderr, "Try '%s %s --help'.\n", kProgram, command.c_str());
        } else {
            std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
        }
        return kExitUsage;
    }
}

}  // namespace ravex::ctl
