// ravex-sim: a logger simulator on a pseudo-terminal and a TCP port, for the
// demo and for trying the program without a logger.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <getopt.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include "sim/logger_simulator.h"

namespace {

using ravex::sim::Fault;
using ravex::protocol::LoggerKind;
using ravex::sim::LoggerSimulator;
using ravex::sim::LoggerState;

// The ranges in this text repeat the bounds that main passes to ParseNumber, so a change to one
// needs the same change in the other.
constexpr const char* kUsage = R"(Usage: ravex-sim [OPTIONS]

Stands in for a data logger: answers the program's requests on a pseudo-terminal
published as <port dir>/com<N> and on a TCP port of 127.0.0.1, both on the same
logger state; with --addresses, for several loggers sharing one RS-485 line.
Prints one line when ready:
  ravex-sim ready pty=/dev/pts/N com=<port dir>/comN tcp=127.0.0.1:PORT
and serves until SIGTERM or SIGINT.

Options:
  --port-dir DIR     where the comN link goes (default $RAVEXTOOL_PORT_DIR,
                     else ~/.config/ravextool/ports); created if missing
  --com N            COM number of the link (default 1)
  --tcp-port P       TCP port on 127.0.0.1 (default 0: any free port)
  --no-tcp           serve no TCP port
  --no-serial        serve no pseudo-terminal
  --kind KIND        single | th | dual | gprs | label (default th)
  --address A        the logger's own address, 0-255 (default 1); a single
                     logger answers every address, with its own in the reply
  --addresses LIST   several loggers on one line, e.g. 1,3,7 (1-255, each
                     once): each answers its own address only, nobody answers
                     the others; address 0 reaches them all and the lowest
                     address replies. --kind, --records, --labels and --blocks
                     apply to each; the generated history starts at a different
                     point of its swing per address, so their records differ.
                     Not together with --address
  --records N        N generated history records (0-65535)
  --labels L         label network of L labels (addresses 1..L, IDs 1001..)
  --blocks B         B generated label history blocks for those labels
  --rate BYTES_PER_S pace of the pty output (default 960, about 9600 baud 8N1;
                     0: unlimited); TCP is not paced
  --fault RULE       inject a fault; repeatable, faults for the same target
                     combine; on a shared line they hit every address
  --help             show this text

Fault RULE:  TARGET:ITEM[,ITEM...]
  TARGET     all, or a command code as two hex digits (07, 1a, 0x1A); a
             command's own fault wins over the one for all
  noreply    swallow the request (it is not applied)
  delay=MS   wait MS milliseconds before the reply starts
  from=N     stay silent for requests 1..N-1 of the command, answer from the
             N-th on (counted per command)
  checksum   last byte of the reply off by one
  endmark    second-to-last byte not 0x55 (checksum still right); also: end
  start      0xC1 instead of 0xC2 as first byte (checksum still right)
  length=-D  reply cut short by D bytes
  length=+D  D extra zero data bytes (count and checksum adjusted)
  split=A/B  send the reply in pieces of A, B, ... bytes (the rest last)
  gap=MS     pause between the pieces
  stall=K    send only the first K bytes of the reply
  flood=N    N bytes of noise in place of the reply (the same on every run)
  bulk       only for the bulk history replies; the size requests of the same
             command answer normally
Examples: 07:noreply  all:delay=2000  17:stall=500  01:from=2  0c:checksum
          10:split=3/4,gap=200  17:noreply,bulk  17:flood=4000000,bulk

Exit status: 0 after a clean stop, 1 when the links cannot be set up, 2 for
bad options.
)";

// Tries the environment variable, then HOME, then the user database, then the current directory. A
// variable that is set but empty counts as unset; an empty HOME would otherwise put the directory
// under the root of the file system.
std::string DefaultPortDir() {
    if (const char* dir = std::getenv("RAVEXTOOL_PORT_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    std::string home;
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
        home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        home = pw->pw_dir;
    } else {
        home = ".";
    }
    return home + "/.config/ravextool/ports";
}

// Accepts a decimal number that fills the whole text and lies within min and max. The result is
// written only on success, so a default already in `out` survives a failed parse. "12x" fails
// because strtol stops before the end of the text; leading blanks and a plus sign pass, as strtol
// skips them.
bool ParseNumber(const char* text, long min, long max, long& out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    // strtol reports overflow through errno but does not reset it on success, so a value left by
    // an earlier call would look like a failure.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) return false;
    out = value;
    return true;
}

// "1,3,7" -> {1, 3, 7}; empty on a malformed list, address 0 or a repeat.
std::vector<int> ParseAddressList(const std::string& text) {
    std::vector<int> out;
    std::set<int> seen;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        // Without a further comma the item runs to the end of the text.
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        long value = 0;
        // An empty item, as in "1,,3" or "1,3,", fails in ParseNumber and rejects the whole list.
        // insert reports false for an address already in the set, which catches "1,3,1".
        if (!ParseNumber(item.c_str(), 1, 255, value) || !seen.insert(static_cast<int>(value)).second) {
            return {};
        }
        // The vector keeps the order as typed, while the set only serves to find repeats.
        out.push_back(static_cast<int>(value));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// How far into its swing the generated history of the logger at `address`
// starts: far enough apart that neighbours never store the same values.
int HistoryPhase(int address) { return address * 37; }

int UsageError(const std::string& message) {
    std::cerr << "ravex-sim: " << message << "\n(see ravex-sim --help)\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The values run from 1 to 14 and so stay clear of '?', which getopt_long returns for an
    // unknown or incomplete option and which has to reach the default case.
    enum Opt { kPortDir = 1, kCom, kTcpPort, kNoTcp, kNoSerial, kKind, kAddress, kAddresses, kRecords,
               kLabels, kBlocks, kRate, kFault, kHelp };
    static const option longOptions[] = {
        {"port-dir", required_argument, nullptr, kPortDir},
        {"com", required_argument, nullptr, kCom},
        {"tcp-port", required_argument, nullptr, kTcpPort},
        {"no-tcp", no_argument, nullptr, kNoTcp},
        {"no-serial", no_argument, nullptr, kNoSerial},
        {"kind", required_argument, nullptr, kKind},
        {"address", required_argument, nullptr, kAddress},
        {"addresses", required_argument, nullptr, kAddresses},
        {"records", required_argument, nullptr, kRecords},
        {"labels", required_argument, nullptr, kLabels},
        {"blocks", required_argument, nullptr, kBlocks},
        {"rate", required_argument, nullptr, kRate},
        {"fault", required_argument, nullptr, kFault},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };

    std::optional<std::string> portDir;
    long com = 1;
    long tcpPort = 0;
    bool serveTcp = true;
    bool serveSerial = true;
    LoggerKind kind = LoggerKind::TemperatureHumidity;
    // Optional, so that an explicit --address 1 can be told from the default 1 when the clash with
    // --addresses is checked.
    std::optional<long> address;
    std::vector<int> addresses;
    long records = 0;
    // Left out, the logger keeps the labels of its kind; --labels 0 empties the tables instead.
    std::optional<long> labels;
    long blocks = 0;
    long rate = 960;
    // The key is an int and not a byte, so that -1 can stand next to the codes 0 to 255.
    std::map<int, Fault> faults;  // -1: all commands

    // Turns off getopt_long's own messages, so that an error is reported once, by UsageError.
    opterr = 0;
    int opt = 0;
    while ((opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        long value = 0;
        switch (opt) {
            case kPortDir:
                portDir = optarg;
                break;
            case kCom:
                if (!ParseNumber(optarg, 0, 9999, com)) return UsageError("--com needs a number 0-9999");
                break;
            case kTcpPort:
                if (!ParseNumber(optarg, 0, 65535, tcpPort))
                    return UsageError("--tcp-port needs a port number 0-65535");
                break;
            case kNoTcp:
                serveTcp = false;
                break;
            case kNoSerial:
                serveSerial = false;
                break;
            case kKind: {
                const auto k = ravex::protocol::ParseLoggerKind(optarg);
                if (!k) return UsageError("--kind must be single, th, dual, gprs or label");
                kind = *k;
                break;
            }
            case kAddress:
                if (!ParseNumber(optarg, 0, 255, value)) return UsageError("--address needs 0-255");
                address = value;
                break;
            case kAddresses:
                // An empty list is the sign of failure here, since a valid one holds at least one
                // address. A repeated --addresses replaces the earlier list.
                addresses = ParseAddressList(optarg != nullptr ? optarg : "");
                if (addresses.empty())
                    return UsageError("--addresses needs a list like 1,3,7 of addresses 1-255, each once");
                break;
            case kRecords:
                if (!ParseNumber(optarg, 0, 65535, records)) return UsageError("--records needs 0-65535");
                break;
            case kLabels:
                if (!ParseNumber(optarg, 0, 255, value)) return UsageError("--labels needs 0-255");
                labels = value;
                break;
            case kBlocks:
                if (!ParseNumber(optarg, 0, 65535, blocks)) return UsageError("--blocks needs 0-65535");
                break;
            case kRate:
                if (!ParseNumber(optarg, 0, 100'000'000, rate))
                    return UsageError("--rate needs a number of bytes per second (0: unlimited)");
                break;
            case kFault: {
                std::string error;
                const auto rule = ravex::sim::ParseFaultRule(optarg, &error);
                if (!rule) return UsageError(error);
                // The first rule for a target creates a default Fault in the map, and later ones
                // are merged into the same entry. A rule without a command goes under -1.
                ravex::sim::MergeFault(faults[rule->command ? *rule->command : -1], rule->fault);
                break;
            }
            case kHelp:
                std::cout << kUsage;
                return 0;
            default:
                // getopt_long has already stepped past the bad option, so the word to show is the
                // one before optind.
                return UsageError(std::string("unknown or incomplete option ") +
                                  (optind > 0 && optind <= argc ? argv[optind - 1] : ""));
        }
    }
    // By default getopt_long moves stray words behind the options, so they are found here once all
    // options have been read.
    if (optind < argc) {
        return UsageError(std::string("unexpected argument ") + argv[optind]);
    }
    // These combinations are checked after the loop because the two options can come in either
    // order.
    if (!serveTcp && !serveSerial) {
        return UsageError("--no-tcp and --no-serial leave nothing to serve");
    }
    if (address && !addresses.empty()) {
        return UsageError("--address and --addresses do not go together");
    }

    // One logger as set up by the options, at `at`; the history phase only
    // for a shared line, so that a single logger stores what it always did.
    auto makeLogger = [&](int at, int phase) {
        LoggerState state(kind);
        state.address = static_cast<std::uint8_t>(at);
        // The labels have to be in place before the label history, which lays out its blocks for
        // the labels present at that moment.
        if (labels) state.SetUpLabels(static_cast<int>(*labels));
        if (records > 0) state.GenerateHistory(static_cast<int>(records), phase);
        if (blocks > 0) state.GenerateLabelHistory(static_cast<int>(blocks), phase);
        return state;
    };

    LoggerSimulator::Options options;
    options.portDir = serveSerial ? portDir.value_or(DefaultPortDir()) : std::string();
    options.comNumber = static_cast<int>(com);
    options.serveTcp = serveTcp;
    options.tcpPort = static_cast<std::uint16_t>(tcpPort);
    options.serialBytesPerSecond = static_cast<int>(rate);
    options.sharedLine = !addresses.empty();

    // Blocked here, so the serving thread inherits the mask and sigwait below
    // is the only taker.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection whose other end has closed raises SIGPIPE, which would end the
    // process; when it is ignored, the write returns an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    const bool shared = !addresses.empty();
    // The constructor takes the first logger and the loop below adds the rest from index 1.
    // Without --addresses the list is empty, so the loop does not run.
    const int first = shared ? addresses.front() : static_cast<int>(address.value_or(1));
    LoggerSimulator sim(options, makeLogger(first, shared ? HistoryPhase(first) : 0));
    for (std::size_t i = 1; i < addresses.size(); ++i) {
        sim.Serve(makeLogger(addresses[i], HistoryPhase(addresses[i])));
    }
    // Loggers and faults are handed over before Start, so even the first request meets the
    // complete setup. The map is ordered, so the entry for all commands, -1, is passed first.
    for (const auto& [command, fault] : faults) {
        sim.SetFault(command < 0 ? std::nullopt : std::optional<std::uint8_t>(command), fault);
    }
    std::string error;
    if (!sim.Start(&error)) {
        std::cerr << "ravex-sim: " << error << "\n";
        return 1;
    }

    // Built only after Start has succeeded, because with --tcp-port 0 the port number is not known
    // earlier.
    std::string ready = "ravex-sim ready";
    if (serveSerial) ready += " pty=" + sim.PtyPath() + " com=" + sim.ComLinkPath();
    if (serveTcp) ready += " tcp=127.0.0.1:" + std::to_string(sim.TcpPort());
    std::printf("%s\n", ready.c_str());
    // Output to a pipe is buffered in blocks, so without the flush a script waiting for this line
    // would not see it while the simulator serves.
    std::fflush(stdout);

    int signal = 0;
    // Holds the main thread until SIGTERM or SIGINT comes. A signal that arrived during the setup
    // has stayed pending since the mask was set and is taken at once. Stop then runs as ordinary
    // code, free of the limits of a signal handler.
    sigwait(&stopSignals, &signal);
    sim.Stop();
    return 0;
}
