// Every command of the program as the operator drives it, for the fault matrix
// and the soak run: one family per command with what it puts into the logger
// and into the controls beforehand (random values from a seeded generator),
// the press itself, the controls it fills, and what the press must leave
// behind on success and on failure. RunCase ties one family, one link and one
// fault mode together and reports every difference it finds.
#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/main_window_probe.h"
#include "calibration/curve_panel.h"
#include "protocol/curve_requests.h"
#include "protocol/device_requests.h"
#include "gprs/gprs_config.h"
#include "protocol/gprs_params.h"
#include "protocol/history_records.h"
#include "label/combo_list_ctrl.h"
#include "label/label_config_dlg.h"
#include "link/bulk_reader.h"
#include "protocol/label_requests.h"
#include "resources/dialog_ids.h"
#include "sim/logger_simulator.h"
#include "support/qt_fixture.h"

namespace ravex::app::families {

using namespace ravex::resources;
using Rng = std::mt19937;

// The link a case runs over. It also affects the time bound, because the record-parameter read
// takes two exchanges over TCP and one on the serial line.
enum class Wire { Serial, Tcp };

inline const char* WireName(Wire w) { return w == Wire::Serial ? "Serial" : "Tcp"; }

// ---------------------------------------------------------------------------
// Fault modes, applied to every command of the press (the bulk modes only to
// the bulk reply of a download).

enum class FaultMode {
    None,
    NoReply,
    Late,          // the reply comes after every attempt has given up
    BadChecksum,
    BadEndMark,
    BadStartByte,
    Shorter,       // last byte missing
    Longer,        // one zero data byte more, count and checksum adjusted
    SplitFits,     // three pieces whose gaps fit the operation's wait
    SplitTooSlow,  // the rest of the reply kTooSlowGapMs after its first bytes
    Stall,         // four bytes, then nothing
    // The bulk reply of a history download only; the size requests answer normally.
    BulkChecksum,  // listed all the same, with a warning after the success
    BulkEndMark,   // no frame: nothing listed
    BulkStartByte,
    BulkShorter,
    BulkLonger,    // the end mark is not where the asked length puts it: nothing listed
    BulkSplitFits,
    BulkSplitTooSlow,
    BulkStall,
};

// The switch has no default branch, so a compiler that warns about unhandled enumerators points
// here when a mode is added. The final return covers a value outside the enumeration.
inline const char* FaultName(FaultMode m) {
    switch (m) {
        case FaultMode::None: return "None";
        case FaultMode::NoReply: return "NoReply";
        case FaultMode::Late: return "Late";
        case FaultMode::BadChecksum: return "BadChecksum";
        case FaultMode::BadEndMark: return "BadEndMark";
        case FaultMode::BadStartByte: return "BadStartByte";
        case FaultMode::Shorter: return "Shorter";
        case FaultMode::Longer: return "Longer";
        case FaultMode::SplitFits: return "SplitFits";
        case FaultMode::SplitTooSlow: return "SplitTooSlow";
        case FaultMode::Stall: return "Stall";
        case FaultMode::BulkChecksum: return "BulkChecksum";
        case FaultMode::BulkEndMark: return "BulkEndMark";
        case FaultMode::BulkStartByte: return "BulkStartByte";
        case FaultMode::BulkShorter: return "BulkShorter";
        case FaultMode::BulkLonger: return "BulkLonger";
        case FaultMode::BulkSplitFits: return "BulkSplitFits";
        case FaultMode::BulkSplitTooSlow: return "BulkSplitTooSlow";
        case FaultMode::BulkStall: return "BulkStall";
    }
    return "?";
}

// Relies on the order of the enumerators: the bulk modes stand together at the end, starting with
// BulkChecksum. A new mode for ordinary replies has to go before that one, or it would be applied
// to bulk replies alone.
inline bool IsBulkMode(FaultMode m) { return m >= FaultMode::BulkChecksum; }

// Late: the reply comes after every attempt of every operation has given up,
// on either link: the TCP attempts, which share one connection, as well as
// the label table write, the slowest serial operation, and both exchanges of
// a limit group. The simulator sends queued replies one after the other, each
// after its delay. A press whose exchanges all fail this way shows that no
// exchange of it takes as long as this.
inline constexpr int kLateMs = 6000;
// A pause inside a reply that no operation waits through: longer than the
// label table write gives its reply on the serial line, and than a TCP
// attempt gives its.
inline constexpr int kTooSlowGapMs = 1500;
// The bulk faults' pauses: one that the bulk reader's empty polls ride out,
// and one that outlasts them all.
inline constexpr int kBulkFitGapMs = 1500;
inline constexpr int kBulkTooSlowGapMs = 4000;

// Turns a mode into the simulator's settings. fitGapMs counts only for SplitFits, since families
// differ in how long a pause their exchanges can bear; the other pauses are fixed above.
inline sim::Fault MakeFault(FaultMode m, int fitGapMs) {
    sim::Fault f;
    switch (m) {
        case FaultMode::None: break;
        case FaultMode::NoReply: f.noReply = true; break;
        case FaultMode::Late: f.delayMs = kLateMs; break;
        case FaultMode::BadChecksum: f.badChecksum = true; break;
        case FaultMode::BadEndMark: f.badEndMark = true; break;
        case FaultMode::BadStartByte: f.badStartByte = true; break;
        case FaultMode::Shorter: f.lengthDelta = -1; break;
        case FaultMode::Longer: f.lengthDelta = 1; break;
        case FaultMode::SplitFits:
            // Two sizes make three pieces: three bytes, four bytes and the rest, with a gap before
            // the second and the third. The command therefore has to bear the gap twice.
            f.splitSizes = {3, 4};
            f.splitGapMs = fitGapMs;
            break;
        case FaultMode::SplitTooSlow:
            // One size makes two pieces, so there is a single long gap after the third byte.
            f.splitSizes = {3};
            f.splitGapMs = kTooSlowGapMs;
            break;
        case FaultMode::Stall: f.stallAfterBytes = 4; break;
        // The bulk reply is read with a few empty polls in all: the fitting
        // gap costs one or two of them, the slow one all.
        case FaultMode::BulkChecksum: f.badChecksum = true; break;
        case FaultMode::BulkEndMark: f.badEndMark = true; break;
        case FaultMode::BulkStartByte: f.badStartByte = true; break;
        case FaultMode::BulkShorter: f.lengthDelta = -1; break;
        case FaultMode::BulkLonger: f.lengthDelta = 1; break;
        case FaultMode::BulkSplitFits:
            f.splitSizes = {10};
            f.splitGapMs = kBulkFitGapMs;
            break;
        case FaultMode::BulkSplitTooSlow:
            f.splitSizes = {10};
            f.splitGapMs = kBulkTooSlowGapMs;
            break;
        case FaultMode::BulkStall: f.stallAfterBytes = 10; break;
    }
    // Set last for whichever mode was chosen. The bulk cases above share their settings with the
    // ordinary ones, and this flag is what keeps the size requests of a download undisturbed.
    f.bulkOnly = IsBulkMode(m);
    return f;
}

// Whether a well-behaved command gets through: no fault, or a reply in pieces
// that arrive within its wait.
inline bool GetsThrough(FaultMode m) { return m == FaultMode::None || m == FaultMode::SplitFits; }

// ---------------------------------------------------------------------------
// What the families work on.

struct Bench {
    // References and a pointer to objects that the test owns. They have to outlive the bench and
    // every plan run on it, as the plans receive the bench anew at each call.
    CRavexToolDlgProbe& dlg;
    sim::LoggerSimulator* sim;
    test::RecordingMessageSink& messages;
};

// What one press is, and what it must leave behind.
struct Plan {
    // Called once, after the fault is set. The bound matters to presses that wait for a worker; a
    // plain button press ignores it, and its duration is judged by RunCase.
    std::function<bool(Bench&, int boundMs)> press;  // false: did not end within the bound
    std::function<QStringList(Bench&)> watch;        // the controls the command fills
    // Depends on family and mode together: a damaged reply may still be acceptable to one command,
    // so the family decides this and not RunCase.
    bool succeeds = false;
    QStringList successMessages;
    QStringList failureMessages;
    // After a success: "" when every filled control and every written logger
    // field is right, else what differs.
    std::function<std::string(Bench&)> checkSuccess;
    // After a failure the watch must read this; nothing: as before the press.
    std::optional<QStringList> watchAfterFailure;
};

// How a family's operation reaches the logger.
enum class Path {
    Channel,        // over the operator's link
    ChannelVar,     // the record-parameter read, whose reply tells its length
    DirectTable,    // a label table read
    Download,       // history download, standard protocol
    LabelDownload,  // history download, label protocol
};

// Describes a command without running it. arrange does the work at the start of a case and returns
// the plan, so one family can be used for any number of cases with new random values.
struct Family {
    // Borrowed text: it must live as long as the family and its copies. Literals do; names put
    // together at run time are kept in static storage by the functions that build them.
    const char* name;
    Path path;
    int exchanges = 1;
    // Gap between the pieces of a split reply that still fits every exchange
    // of the press (the label download's size request, on the COM port a
    // direct exchange that reads once, gives the least room).
    int fitGapMs = 200;
    // Sets up logger and controls and returns the plan. The functions in the plan run after this
    // one has returned, so they must hold their values by copy and not refer to its locals.
    std::function<Plan(Bench&, Rng&, Wire, FaultMode)> arrange;
};

// The exchanges of one press that may fail slowly: over TCP the
// record-parameter read learns the length and then reads the values.
inline int SlowExchanges(const Family& f, Wire wire) {
    // Counts the waits that can add up in one press, for the time bound. A download counts only
    // the requests ahead of its bulk reply, which WorstCaseMs adds separately.
    switch (f.path) {
        case Path::Channel:
            return f.exchanges;
        case Path::ChannelVar:
            return wire == Wire::Tcp ? 2 : 1;
        case Path::DirectTable:
        case Path::Download:  // the count
            return 1;
        case Path::LabelDownload:  // the size and the ID list
            return 2;
    }
    return 0;
}

// Worst case of one press, from the fault injection's timings: every
// exchange ends before a late reply comes (the Late mode shows it), and a
// download's bulk reply may take the bulk reader's whole wait for its first
// byte and then the slowest bulk fault's pause.
inline int WorstCaseMs(const Family& f, Wire wire) {
    const bool download = f.path == Path::Download || f.path == Path::LabelDownload;
    // Only downloads have a bulk reply. Its wait for the first byte and the pause in the middle
    // can both occur in one transfer, so they are added.
    const int bulk = download ? link::BulkReader::kFirstByteWaitMs + kBulkTooSlowGapMs : 0;
    // A limit group with two exchanges comes to 2 * 6000 = 12000 ms, from which the hang bound
    // below makes 27000 ms. A single exchange gives 6000 and 15000 ms.
    return SlowExchanges(f, wire) * kLateMs + bulk;
}

// Generous: only a hang goes past it.
inline int HangBoundMs(const Family& f, Wire wire) { return 2 * WorstCaseMs(f, wire) + 3000; }

// ---------------------------------------------------------------------------
// Small helpers.

inline int Uniform(Rng& rng, int lo, int hi) {
    // Both ends are included. The draws of a case come from one generator in program order, so
    // adding or moving a draw changes the values of everything after it for the same seed.
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}
inline bool Coin(Rng& rng) { return Uniform(rng, 0, 1) == 1; }

inline QString Q(const char* utf8) { return QString::fromUtf8(utf8); }
inline QStringList Msgs(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts) out << QString::fromUtf8(t);
    return out;
}

// "%.1f" of raw tenths, in the C locale.
inline QString Tenths(int raw) { return QString::asprintf("%.1f", raw / 10.0); }
inline QString Num(int v) { return QString::number(v); }
// Gives check boxes and radio buttons a text form, so they can stand in the same list as edits and
// be compared and reported in the same way.
inline QString Flag(bool on) { return on ? QStringLiteral("[x]") : QStringLiteral("[ ]"); }

// Serves as test and report in one: an empty string means equal, and callers treat anything else
// as the reason for a failure. Order and length of the lists count.
inline std::string Describe(const QStringList& got, const QStringList& want) {
    if (got == want) return {};
    return "got {" + got.join(QStringLiteral(" | ")).toStdString() + "} want {" +
           want.join(QStringLiteral(" | ")).toStdString() + "}";
}

// A missing button is passed over, and a disabled one ignores click(). Neither is reported here,
// so it has to show in the messages and values checked after the press.
inline void ClickOn(platform::CDialog& window, int id) {
    auto* button = qobject_cast<QAbstractButton*>(window.GetDlgItem(id));
    if (button != nullptr) button->click();
}

// A press that is done when the click returns.
inline std::function<bool(Bench&, int)> Press(std::function<platform::CDialog&(Bench&)> window,
                                              int id) {
    // Takes a function that finds the window, not the window itself, so the lookup happens at the
    // moment of the press. The int parameter is unnamed because the click does not return before
    // its handler has.
    return [window, id](Bench& b, int) {
        ClickOn(window(b), id);
        return true;
    };
}
inline platform::CDialog& MainWin(Bench& b) { return b.dlg; }
inline platform::CDialog& THPanel(Bench& b) { return *b.dlg.m_panelTH; }
inline platform::CDialog& GprsPanel(Bench& b) { return *b.dlg.m_panelGprs; }
inline label::CLabelConfigDlg& LabelDlg(Bench& b) {
    // The dialog is created on first use and kept by the main window, so families can call this
    // freely; later calls return the same one with the contents it had.
    if (!b.dlg.m_dlgLabel) b.dlg.ShowLabelDialog();
    return *b.dlg.m_dlgLabel;
}
inline platform::CDialog& LabelWin(Bench& b) { return LabelDlg(b); }

// Selects a kind as an operator would. setCurrentIndex does not emit activated, which Qt reserves
// for a user's choice, so it is emitted by hand. If the kind is already selected nothing happens,
// and the panels keep their contents.
inline void ChooseKind(Bench& b, int index) {
    platform::CComboBox* kinds = b.dlg.Combo(IDC_DEVICE_TYPE);
    if (kinds->currentIndex() == index) return;
    kinds->setCurrentIndex(index);
    emit kinds->activated(index);
}

// Address and port are entered before the TCP button is clicked, so they are already right when
// its handler runs. The port is asked from the simulator each time and not assumed.
inline void UseWire(Bench& b, Wire wire) {
    if (wire == Wire::Tcp) {
        b.dlg.IpAddress(IDC_IP_ADDRESS)->SetAddress({127, 0, 0, 1});
        b.dlg.SetDlgItemText(IDC_TCP_PORT, QString::number(b.sim->TcpPort()));
        ClickOn(b.dlg, IDC_LINK_IP);
    } else {
        ClickOn(b.dlg, IDC_LINK_SERIAL);
    }
}

inline QStringList Texts(const platform::CDialog& w, std::initializer_list<int> ids) {
    QStringList out;
    for (int id : ids) out << w.GetDlgItemText(id);
    return out;
}

// Takes the ids as a vector because the returned function keeps its own copy; an initializer list
// would refer to an array that is gone by the time the function runs.
inline std::function<QStringList(Bench&)> WatchTexts(
    std::function<platform::CDialog&(Bench&)> window, std::vector<int> ids) {
    return [window, ids](Bench& b) {
        QStringList out;
        for (int id : ids) out << window(b).GetDlgItemText(id);
        return out;
    };
}

// Returns a copy, so a check works on one consistent state while the simulator may go on serving
// requests. Changing the copy has no effect on the logger; that takes Logger below.
inline sim::LoggerState State(Bench& b) { return b.sim->StateCopy(); }
inline void Logger(Bench& b, const std::function<void(sim::LoggerState&)>& f) { b.sim->WithState(f); }

// Days stop at 28, so every combination is a real date in any month. The seconds are 0; ReadClock
// replaces them because it is the one that compares them.
inline protocol::ClockTime RandomStamp(Rng& rng) {
    return {Uniform(rng, 2001, 2099), Uniform(rng, 1, 12), Uniform(rng, 1, 28),
            Uniform(rng, 0, 23), Uniform(rng, 0, 59), 0};
}
// Must match the history list's time column character by character. It stops at the minute, so two
// stamps within one minute give the same text.
inline QString StampText(const protocol::ClockTime& t) {
    return QString::asprintf("%d年%02d月%02d日%02d时%02d分", t.year, t.month, t.day, t.hour, t.minute);
}

// A one-decimal text of a random value in [lo, hi] tenths.
inline int RandomTenths(Rng& rng, int lo, int hi) { return Uniform(rng, lo, hi); }

// ---------------------------------------------------------------------------
// The main window's commands.

// Two distinctive texts for every control a failed read must leave alone.
inline void Mark(platform::CDialog& w, std::initializer_list<int> ids, const char* prefix) {
    // The texts are numbered from 1 in the order of the ids, like version-1 and version-2. They
    // are not numbers, so they cannot be mistaken for a value that a read has filled in, and a
    // swap of two controls would show.
    int k = 0;
    for (int id : ids) w.SetDlgItemText(id, QStringLiteral("%1-%2").arg(prefix).arg(++k));
}

inline Family ReadVersion() {
    return {"ReadVersion", Path::Channel, 1, 200, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                // Draws from the sixteen characters that start at the digit 0, so values above 9
                // give the characters after 9 in the code table. They have to be shown as one
                // hexadecimal digit: 12 is sent as '<' and appears as c.
                const auto digit = [&] { return static_cast<char>('0' + Uniform(rng, 0, 15)); };
                const char hw[2] = {digit(), digit()};
                const char sw[2] = {digit(), digit()};
                Logger(b, [&](sim::LoggerState& s) {
                    s.hardwareMajor = hw[0];
                    s.hardwareMinor = hw[1];
                    s.softwareMajor = sw[0];
                    s.softwareMinor = sw[1];
                });
                Mark(b.dlg, {IDC_HARDWARE_VERSION, IDC_SOFTWARE_VERSION}, "version");
                Plan p;
                p.press = Press(MainWin, IDC_READ_VERSION);
                p.watch = WatchTexts(MainWin, {IDC_HARDWARE_VERSION, IDC_SOFTWARE_VERSION});
                p.succeeds = GetsThrough(m);
                p.failureMessages = Msgs({protocol::kMsgReadFailed});
                const auto hex = [](char c) { return QString::number(c - '0', 16); };
                const QStringList want = {hex(hw[0]) + "." + hex(hw[1]), hex(sw[0]) + "." + hex(sw[1])};
                // Keeps its own copy of the watch function, since the local plan is gone when the
                // check runs. Check and watch thus read the same controls in the same order.
                p.checkSuccess = [want, w = p.watch](Bench& bb) { return Describe(w(bb), want); };
                return p;
            }};
}

inline Family ReadClock() {
    return {"ReadClock", Path::Channel, 1, 200, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                protocol::ClockTime t = RandomStamp(rng);
                // Starting at 40 at the latest and allowed to run 15 seconds on, the clock reads
                // at most 55 when checked, so the minute compared below cannot change in between.
                t.second = Uniform(rng, 0, 40);  // room for the exchange before the minute turns
                Logger(b, [&](sim::LoggerState& s) { s.SetClock(t); });
                Mark(b.dlg, {IDC_DEVICE_CLOCK}, "clock");
                Plan p;
                p.press = Press(MainWin, IDC_READ_CLOCK);
                p.watch = WatchTexts(MainWin, {IDC_DEVICE_CLOCK});
                p.succeeds = GetsThrough(m);
                p.failureMessages = Msgs({protocol::kMsgClockReadFailed});
                p.checkSuccess = [t](Bench& bb) -> std::string {
                    const QString got = bb.dlg.GetDlgItemText(IDC_DEVICE_CLOCK);
                    // Everything up to the seconds must match exactly. The rest has to be two
                    // characters long and lie between the second that was set and 15 later: set to
                    // 12, anything from 12 to 27 is accepted.
                    const QString minute = QString::asprintf("%d-%02d-%02d %02d:%02d:", t.year, t.month,
                                                             t.day, t.hour, t.minute);
                    // The logger's clock runs on while the reply travels.
                    const int second = got.mid(minute.size()).toInt();
                    if (!got.startsWith(minute) || got.size() != minute.size() + 2 ||
                        second < t.second || second > t.second + 15) {
                        return "clock " + got.toStdString() + " want " + minute.toStdString() +
                               QString::asprintf("%02d", t.second).toStdString();
                    }
                    return {};
                };
                return p;
            }};
}

inline Family WriteClock() {
    return {"WriteClock", Path::Channel, 1, 200, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                const int loggerAddress = Uniform(rng, 1, 255);
                Logger(b, [&](sim::LoggerState& s) {
                    s.address = static_cast<std::uint8_t>(loggerAddress);
                    // Moves the logger's clock far away from the PC's, so that a write that does
                    // not arrive leaves an offset no tolerance could hide.
                    s.SetClock({2001, 1, 1, 0, 0, 0});
                });
                // The logger that answers reports its own address, whatever the edit says.
                b.dlg.SetDlgItemText(IDC_DEVICE_ADDRESS, Num(loggerAddress == 1 ? 2 : 1));
                Plan p;
                p.press = Press(MainWin, IDC_WRITE_CLOCK);
                // The address edit is what this command fills. After a failure it has to keep the
                // wrong address entered above; after a success it shows the logger's own.
                p.watch = WatchTexts(MainWin, {IDC_DEVICE_ADDRESS});
                p.succeeds = GetsThrough(m);
                p.successMessages = Msgs({protocol::kMsgClockSetSucceeded});
                p.failureMessages = Msgs({protocol::kMsgClockSetFailed});
                p.checkSuccess = [loggerAddress](Bench& bb) -> std::string {
                    std::string why = Describe(Texts(bb.dlg, {IDC_DEVICE_ADDRESS}), {Num(loggerAddress)});
                    const auto offset = State(bb).clockOffsetSeconds;
                    // The clock is sent in whole seconds and takes time to arrive, so ten seconds
                    // either way are accepted. This reason is added to the one about the address,
                    // so both can appear in one report.
                    if (offset < -10 || offset > 10) {
                        why += " logger clock off the PC's by " + std::to_string(offset) + " s";
                    }
                    return why;
                };
                return p;
            }};
}

inline Family SetAddress() {
    return {"SetAddress", Path::Channel, 1, 200, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                const int oldAddress = Uniform(rng, 0, 255);
                // Reaches one past the byte range on purpose: 256 has to appear in the address
                // edit as 256, while the logger, which stores one byte, ends up with 0.
                const int newAddress = Uniform(rng, 0, 256);
                b.dlg.SetDlgItemText(IDC_OLD_ADDRESS, Num(oldAddress));
                b.dlg.SetDlgItemText(IDC_NEW_ADDRESS, Num(newAddress));
                // The command is addressed through this edit, so it has to match the logger's
                // present address. It is also the watched control: old address after a failure,
                // new one after a success.
                b.dlg.SetDlgItemText(IDC_DEVICE_ADDRESS, Num(oldAddress));
                Logger(b, [&](sim::LoggerState& s) { s.address = static_cast<std::uint8_t>(oldAddress); });
                Plan p;
                p.press = Press(MainWin, IDC_SET_ADDRESS);
                p.watch = WatchTexts(MainWin, {IDC_DEVICE_ADDRESS});
                p.succeeds = GetsThrough(m);
                p.successMessages = Msgs({protocol::kMsgAddressSetSucceeded});
                p.failureMessages = Msgs({protocol::kMsgAddressSetFailed});
                p.checkSuccess = [newAddress](Bench& bb) -> std::string {
                    std::string why = Describe(Texts(bb.dlg, {IDC_DEVICE_ADDRESS}), {Num(newAddress)});
                    if (State(bb).address != (newAddress & 0xFF)) {
                        why += " logger address " + std::to_string(State(bb).address);
                    }
                    return why;
                };
                return p;
            }};
}

// Includes both unit buttons, not just one, so a state with both or neither selected would be
// noticed.
inline QStringList RecordParamsView(Bench& b) {
    return {b.dlg.GetDlgItemText(IDC_RECORD_INTERVAL), b.dlg.GetDlgItemText(IDC_STORAGE_CAPACITY),
            Flag(b.dlg.IsDlgButtonChecked(IDC_UNIT_HOURS)),
            Flag(b.dlg.IsDlgButtonChecked(IDC_UNIT_MINUTES))};
}

inline Family ReadRecordParams() {
    return {"ReadRecordParams", Path::ChannelVar, 1, 200,
            [](Bench& b, Rng& rng, Wire, FaultMode m) {
                const bool hours = Coin(rng);
                // Keeps within the natural range of each unit, 1 to 23 hours or 1 to 59 minutes,
                // so 0 stays free as a mark for a value that was not set.
                const int interval = hours ? Uniform(rng, 1, 23) : Uniform(rng, 1, 59);
                int capacity = Uniform(rng, -32767, 32767);
                if (capacity == 0) capacity = 1;
                Logger(b, [&](sim::LoggerState& s) {
                    s.recordUnit = hours ? protocol::RecordUnit::Hours : protocol::RecordUnit::Minutes;
                    s.recordInterval = static_cast<std::uint8_t>(interval);
                    s.SetCapacity(capacity);
                });
                // Starts from the unit the logger does not have, so a successful read has to
                // switch the buttons. The 77 entered below lies outside both interval ranges and
                // cannot pass for a value that was read.
                ClickOn(b.dlg, hours ? IDC_UNIT_MINUTES : IDC_UNIT_HOURS);
                b.dlg.SetDlgItemText(IDC_RECORD_INTERVAL, QStringLiteral("77"));
                b.dlg.SetDlgItemText(IDC_STORAGE_CAPACITY, QStringLiteral("7777"));
                Plan p;
                p.press = Press(MainWin, IDC_READ_RECORD_PARAMS);
                p.watch = RecordParamsView;
                p.succeeds = GetsThrough(m);
                // The length tells the unit: a minutes reply with one more,
                // well-formed zero byte is what an hours reply looks like.
                bool shownHours = hours;
                // This is the one family where a lengthened reply counts as a success. Interval
                // and capacity are still expected as the logger holds them; only the unit shown is
                // the other one.
                if (m == FaultMode::Longer && !hours) {
                    p.succeeds = true;
                    shownHours = true;
                }
                p.failureMessages = Msgs({protocol::kMsgReadFailed});
                const QStringList want = {Num(interval), Num(capacity), Flag(shownHours), Flag(!shownHours)};
                p.checkSuccess = [want](Bench& bb) { return Describe(RecordParamsView(bb), want); };
                return p;
            }};
}

inline Family WriteRecordParams() {
    return {"WriteRecordParams", Path::Channel, 1, 200,
            [](Bench& b, Rng& rng, Wire, FaultMode m) {
                const bool hours = Coin(rng);
                const int interval = hours ? Uniform(rng, 1, 23) : Uniform(rng, 1, 59);
                const int capacity = Uniform(rng, 1, 32767);
                ClickOn(b.dlg, hours ? IDC_UNIT_HOURS : IDC_UNIT_MINUTES);
                b.dlg.SetDlgItemText(IDC_RECORD_INTERVAL, Num(interval));
                b.dlg.SetDlgItemText(IDC_STORAGE_CAPACITY, Num(capacity));
                // Both numbers are drawn from 1 upwards, so a logger still holding 0 did not
                // receive the write. The unit is left as it was and is compared after the press.
                Logger(b, [&](sim::LoggerState& s) {
                    s.recordInterval = 0;
                    s.SetCapacity(0);
                });
                Plan p;
                p.press = Press(MainWin, IDC_WRITE_RECORD_PARAMS);
                p.watch = RecordParamsView;
                p.succeeds = GetsThrough(m);
                p.successMessages = Msgs({protocol::kMsgRecordParamsSetSucceeded});
                p.failureMessages = Msgs({protocol::kMsgRecordParamsSetFailed});
                // Copies the drawn values into the check. Unit, interval and capacity are examined
                // together, since one request carries them, and the report shows the logger's
                // numbers.
                p.checkSuccess = [=](Bench& bb) -> std::string {
                    const auto s = State(bb);
                    const bool unitOk = s.recordUnit == (hours ? protocol::RecordUnit::Hours : protocol::RecordUnit::Minutes);
                    if (!unitOk || s.recordInterval != interval || s.Capacity() != capacity) {
                        return "logger holds interval " + std::to_string(s.recordInterval) + " capacity " +
                               std::to_string(s.Capacity()) + (unitOk ? "" : " wrong unit");
                    }
                    return {};
                };
                return p;
            }};
}

inline Family ClearHistory() {
    return {"ClearHistory", Path::Channel, 1, 200, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                const int records = Uniform(rng, 1, 40);
                // At least one record, so that an empty history afterwards is the work of the
                // command.
                Logger(b, [&](sim::LoggerState& s) { s.GenerateHistory(records); });
                Plan p;
                p.press = Press(MainWin, IDC_CLEAR_HISTORY);
                // This command fills no control. An empty list equals itself, so after a failure
                // the comparison of controls passes and the messages alone decide.
                p.watch = [](Bench&) { return QStringList{}; };
                p.succeeds = GetsThrough(m);
                p.successMessages = Msgs({protocol::kMsgHistoryClearSucceeded});
                p.failureMessages = Msgs({protocol::kMsgHistoryClearFailed});
                p.checkSuccess = [](Bench& bb) -> std::string {
                    const auto n = State(bb).history.size();
                    return n == 0 ? std::string() : "logger still holds " + std::to_string(n) + " records";
                };
                return p;
            }};
}

// What tells the alarm limits from the control limits, so one pair of functions serves both. The
// member pointer picks the array of the logger state that belongs to the group.
struct LimitGroupIds {
    const char* name;
    int read, write;
    int ch1Upper, ch1Lower, ch2Upper, ch2Lower;
    std::array<sim::RawLimits, 2> sim::LoggerState::*field;
    const char *ch1ReadFailed, *ch2ReadFailed, *ch1SetFailed, *ch2SetFailed;
};

inline const LimitGroupIds kAlarmLimits{
    "Alarm", IDC_READ_ALARM_LIMITS, IDC_WRITE_ALARM_LIMITS, IDC_ALARM_CH1_UPPER, IDC_ALARM_CH1_LOWER,
    IDC_ALARM_CH2_UPPER, IDC_ALARM_CH2_LOWER, &sim::LoggerState::alarmLimits,
    protocol::kMsgAlarmChannel1ReadFailed, protocol::kMsgAlarmChannel2ReadFailed,
    protocol::kMsgAlarmChannel1SetFailed, protocol::kMsgAlarmChannel2SetFailed};
inline const LimitGroupIds kControlLimits{
    "Control", IDC_READ_CONTROL_LIMITS, IDC_WRITE_CONTROL_LIMITS, IDC_CONTROL_CH1_UPPER,
    IDC_CONTROL_CH1_LOWER, IDC_CONTROL_CH2_UPPER, IDC_CONTROL_CH2_LOWER,
    &sim::LoggerState::controlLimits, protocol::kMsgControlChannel1ReadFailed,
    protocol::kMsgControlChannel2ReadFailed, protocol::kMsgControlChannel1SetFailed,
    protocol::kMsgControlChannel2SetFailed};

inline Family ReadLimits(const LimitGroupIds& g) {
    // The family holds a bare pointer to this text. A deque does not move its elements when it
    // grows at the end, which a vector would, taking short strings along with it; being static, it
    // outlives the families.
    static std::deque<std::string> names;  // the names must stay where they are
    names.push_back(std::string("Read") + g.name + "Limits");
    return {names.back().c_str(), Path::Channel, 2, 200, [g](Bench& b, Rng& rng, Wire, FaultMode m) {
                std::array<sim::RawLimits, 2> raw{};
                for (auto& l : raw) {
                    // Lower and upper are drawn independently, so the lower one may be the
                    // greater. A read has to show what the logger holds without putting it in
                    // order.
                    l.lower = static_cast<std::int16_t>(RandomTenths(rng, -999, 999));
                    l.upper = static_cast<std::int16_t>(RandomTenths(rng, -999, 999));
                }
                Logger(b, [&](sim::LoggerState& s) { s.*g.field = raw; });
                Mark(b.dlg, {g.ch1Upper, g.ch1Lower, g.ch2Upper, g.ch2Lower}, "limit");
                Plan p;
                p.press = Press(MainWin, g.read);
                p.watch = WatchTexts(MainWin, {g.ch1Upper, g.ch1Lower, g.ch2Upper, g.ch2Lower});
                p.succeeds = GetsThrough(m);
                // Each channel has its own exchange and its own message. The fault hits both, so
                // both texts are expected, channel 1 first; a command that gave up after the first
                // channel would fail here.
                p.failureMessages = Msgs({g.ch1ReadFailed, g.ch2ReadFailed});
                // Upper before lower, as in the watch above. The logger's structure is the other
                // way round, which makes this the place where a mix-up of the two would show.
                const QStringList want = {Tenths(raw[0].upper), Tenths(raw[0].lower), Tenths(raw[1].upper),
                                          Tenths(raw[1].lower)};
                p.checkSuccess = [want, w = p.watch](Bench& bb) { return Describe(w(bb), want); };
                return p;
            }};
}

inline Family WriteLimits(const LimitGroupIds& g) {
    static std::deque<std::string> names;  // the names must stay where they are
    names.push_back(std::string("Write") + g.name + "Limits");
    return {names.back().c_str(), Path::Channel, 2, 200, [g](Bench& b, Rng& rng, Wire, FaultMode m) {
                std::array<sim::RawLimits, 2> raw{};
                for (auto& l : raw) {
                    l.lower = static_cast<std::int16_t>(RandomTenths(rng, -999, 999));
                    // Drawn from the lower limit upwards, so a pair entered by this family is
                    // always in order, with equal limits possible. A read is given unordered pairs
                    // as well; a write is not.
                    l.upper = static_cast<std::int16_t>(RandomTenths(rng, l.lower, 999));
                }
                b.dlg.SetDlgItemText(g.ch1Upper, Tenths(raw[0].upper));
                b.dlg.SetDlgItemText(g.ch1Lower, Tenths(raw[0].lower));
                b.dlg.SetDlgItemText(g.ch2Upper, Tenths(raw[1].upper));
                b.dlg.SetDlgItemText(g.ch2Lower, Tenths(raw[1].lower));
                Logger(b, [&](sim::LoggerState& s) { s.*g.field = {}; });
                Plan p;
                p.press = Press(MainWin, g.write);
                p.watch = WatchTexts(MainWin, {g.ch1Upper, g.ch1Lower, g.ch2Upper, g.ch2Lower});
                p.succeeds = GetsThrough(m);
                // One message covers both channels when the write succeeds, while a failure is
                // reported channel by channel.
                p.successMessages = Msgs({protocol::kMsgSetSucceeded});
                p.failureMessages = Msgs({g.ch1SetFailed, g.ch2SetFailed});
                p.checkSuccess = [raw, g](Bench& bb) -> std::string {
                    // Looks at the logger and not at the edits, because a write leaves the edits
                    // as they were entered. Every channel that differs is listed, so a swap of the
                    // two is recognizable from the report.
                    const auto held = State(bb).*g.field;
                    std::string why;
                    for (int ch = 0; ch < 2; ++ch) {
                        if (!(held[ch] == raw[ch])) {
                            why += "channel " + std::to_string(ch + 1) + " holds " + std::to_string(held[ch].lower) +
                                   "/" + std::to_string(held[ch].upper) + " ";
                        }
                    }
                    return why;
                };
                return p;
            }};
}

struct SwitchGroupIds {
    const char* name;
    int read, write, ch1, ch2;
    // One byte for both channels: bit 0 is the first channel's switch and bit 1 the second's, as
    // the masks 1 and 2 in the two functions below show.
    std::uint8_t sim::LoggerState::*field;
};
inline const SwitchGroupIds kSwitchGroups[] = {
    {"Calib", IDC_READ_CALIB_SWITCH, IDC_WRITE_CALIB_SWITCH, IDC_CALIB_SWITCH_CH1, IDC_CALIB_SWITCH_CH2,
     &sim::LoggerState::calibSwitches},
    {"Alarm", IDC_READ_ALARM_SWITCH, IDC_WRITE_ALARM_SWITCH, IDC_ALARM_SWITCH_CH1, IDC_ALARM_SWITCH_CH2,
     &sim::LoggerState::alarmSwitches},
    {"Control", IDC_READ_CONTROL_SWITCH, IDC_WRITE_CONTROL_SWITCH, IDC_CONTROL_SWITCH_CH1,
     IDC_CONTROL_SWITCH_CH2, &sim::LoggerState::controlSwitches},
};

inline std::function<QStringList(Bench&)> WatchChecks(std::vector<int> ids) {
    return [ids](Bench& b) {
        QStringList out;
        for (int id : ids) out << Flag(b.dlg.IsDlgButtonChecked(id));
        return out;
    };
}

inline Family ReadSwitches(const SwitchGroupIds& g) {
    static std::deque<std::string> names;  // the names must stay where they are
    names.push_back(std::string("Read") + g.name + "Switches");
    return {names.back().c_str(), Path::Channel, 1, 200, [g](Bench& b, Rng& rng, Wire, FaultMode m) {
                // Runs through the four combinations of two switches: 2, for instance, means the
                // first is off and the second on.
                const int bits = Uniform(rng, 0, 3);
                Logger(b, [&](sim::LoggerState& s) { s.*g.field = static_cast<std::uint8_t>(bits); });
                // The opposite of what the logger holds.
                b.dlg.CheckDlgButton(g.ch1, (bits & 1) == 0);
                b.dlg.CheckDlgButton(g.ch2, (bits & 2) == 0);
                Plan p;
                p.press = Press(MainWin, g.read);
                // As the boxes start inverted, both must change for a read to pass, and both must
                // still be inverted after a failure.
                p.watch = WatchChecks({g.ch1, g.ch2});
                p.succeeds = GetsThrough(m);
                p.failureMessages = Msgs({protocol::kMsgReadFailed});
                const QStringList want = {Flag((bits & 1) != 0), Flag((bits & 2) != 0)};
                p.checkSuccess = [want, w = p.watch](Bench& bb) { return Describe(w(bb), want); };
                return p;
            }};
}

inline Family WriteSwitches(const SwitchGroupIds& g) {
    static std::deque<std::string> names;  // the names must stay where they are
    names.push_back(std::string("Write") + g.name + "Switches");
    return {names.back().c_str(), Path::Channel, 1, 200, [g](Bench& b, Rng& rng, Wire, FaultMode m) {
                const int bits = Uniform(rng, 0, 3);
                b.dlg.CheckDlgButton(g.ch1, (bits & 1) != 0);
                b.dlg.CheckDlgButton(g.ch2, (bits & 2) != 0);
                // Flips both bits, so the logger starts with the opposite of what is written. With
                // bits at 1 it holds 2, and a write of only one channel would leave 3 or 0.
                Logger(b, [&](sim::LoggerState& s) { s.*g.field = static_cast<std::uint8_t>(bits ^ 3); });
                Plan p;
                p.press = Press(MainWin, g.write);
                p.watch = WatchChecks({g.ch1, g.ch2});
                p.succeeds = GetsThrough(m);
                p.successMessages = Msgs({protocol::kMsgSetSucceeded});
                p.failureMessages = Msgs({protocol::kMsgSetFailed});
                p.checkSuccess = [bits, g](Bench& bb) -> std::string {
                    // Compares the whole byte, so the bits that belong to no channel must be 0
                    // after the write.
                    const int held = State(bb).*g.field;
                    return held == bits ? std::string() : "logger holds " + std::to_string(held);
                };
                return p;
            }};
}

inline Family ReadLive() {
    return {"ReadLiveValues", Path::Channel, 1, 200, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                // The full range of a signed 16-bit value: live readings are not limited to a
                // table. The extremes show as -3276.8 and 3276.7.
                const int ch1 = Uniform(rng, -32768, 32767);
                const int ch2 = Uniform(rng, -32768, 32767);
                Logger(b, [&](sim::LoggerState& s) {
                    s.liveValues = {static_cast<std::int16_t>(ch1), static_cast<std::int16_t>(ch2)};
                });
                Mark(b.dlg, {IDC_LIVE_CH1, IDC_LIVE_CH2}, "live");
                Plan p;
                p.press = Press(MainWin, IDC_READ_LIVE);
                p.watch = WatchTexts(MainWin, {IDC_LIVE_CH1, IDC_LIVE_CH2});
                p.succeeds = GetsThrough(m);
                p.failureMessages = Msgs({protocol::kMsgReadFailed});
                const QStringList want = {Tenths(ch1), Tenths(ch2)};
                p.checkSuccess = [want, w = p.watch](Bench& bb) { return Describe(w(bb), want); };
                return p;
            }};
}

// ---------------------------------------------------------------------------
// The temperature-humidity calibration panel.

struct CurveChoice {
    int table;  // 0 temperature, 1 humidity
    // Looks the table up in the panel at each call, so the choice itself is just a number and can
    // be copied into the plan's functions.
    const calibration::CurveTable& Of(Bench& b) const {
        return table == 0 ? b.dlg.m_panelTH->Table1() : b.dlg.m_panelTH->Table2();
    }
    // The lowest raw value the table accepts, in tenths: -40.0 or 0.0. The highest is 1000 for
    // both, which the families use directly.
    int LowRaw() const { return table == 0 ? -400 : 0; }
};

inline std::function<QStringList(Bench&)> WatchRows(CurveChoice c) {
    return [c](Bench& b) {
        QStringList out;
        for (int id : c.Of(b).rowIds) out << b.dlg.m_panelTH->GetDlgItemText(id);
        return out;
    };
}

inline Family ReadCurve() {
    return {"ReadCurve", Path::Channel, 1, 200, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                // The kind comes first because choosing it resets its panel; texts entered before
                // would be lost.
                ChooseKind(b, 1);
                const CurveChoice c{Uniform(rng, 0, 1)};
                std::array<std::int16_t, sim::kCurveSlots> raw{};
                // Stays inside the table's range, since the panel clamps what it reads and the
                // expected texts are the plain values. All slots are filled, including those that
                // have no row.
                for (auto& v : raw) v = static_cast<std::int16_t>(Uniform(rng, c.LowRaw(), 1000));
                Logger(b, [&](sim::LoggerState& s) { s.curves[static_cast<std::size_t>(c.table)] = raw; });
                for (int id : c.Of(b).rowIds) b.dlg.m_panelTH->SetDlgItemText(id, QStringLiteral("12.3"));
                Plan p;
                p.press = Press(THPanel, c.table == 0 ? IDC_READ_CURVE1 : IDC_READ_CURVE2);
                p.watch = WatchRows(c);
                p.succeeds = GetsThrough(m);
                p.failureMessages = Msgs({protocol::kMsgReadFailed});
                QStringList want;
                // Takes as many values as the table has rows, 15 or 11; what the logger holds in
                // the slots after them must not appear anywhere.
                for (std::size_t k = 0; k < c.Of(b).rowIds.size(); ++k) want << Tenths(raw[k]);
                p.checkSuccess = [want, w = p.watch](Bench& bb) { return Describe(w(bb), want); };
                return p;
            }};
}

inline Family WriteCurve() {
    return {"WriteCurve", Path::Channel, 1, 200, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                ChooseKind(b, 1);
                const CurveChoice c{Uniform(rng, 0, 1)};
                std::vector<int> raw;
                for (int id : c.Of(b).rowIds) {
                    raw.push_back(Uniform(rng, c.LowRaw(), 1000));
                    b.dlg.m_panelTH->SetDlgItemText(id, Tenths(raw.back()));
                }
                // A leftover in all slots, also in those beyond the table, so the check can tell
                // slots that were sent as 0 from slots that were not sent at all.
                Logger(b, [&](sim::LoggerState& s) { s.curves[static_cast<std::size_t>(c.table)].fill(7); });
                Plan p;
                p.press = Press(THPanel, c.table == 0 ? IDC_WRITE_CURVE1 : IDC_WRITE_CURVE2);
                p.watch = WatchRows(c);
                p.succeeds = GetsThrough(m);
                p.successMessages = Msgs({protocol::kMsgSetSucceeded});
                p.failureMessages = Msgs({protocol::kMsgSetFailed});
                p.checkSuccess = [raw, c](Bench& bb) -> std::string {
                    const auto held = State(bb).curves[static_cast<std::size_t>(c.table)];
                    // Goes over the logger's slots and not over the rows, and stops at the first
                    // difference. With the humidity table, slot 11 is already expected to be 0.
                    for (std::size_t k = 0; k < held.size(); ++k) {
                        const int want = k < raw.size() ? raw[k] : 0;  // slots past the table go out as 0
                        if (held[k] != want) {
                            return "slot " + std::to_string(k) + " holds " + std::to_string(held[k]) + " want " +
                                   std::to_string(want);
                        }
                    }
                    return {};
                };
                return p;
            }};
}

inline Family ReadZeroPoints() {
    return {"ReadZeroPoints", Path::Channel, 1, 200, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                ChooseKind(b, 1);
                // Well inside what the field can carry, so the refusal of values that do not fit
                // plays no part in this family.
                const int z1 = Uniform(rng, -400, 1000);
                const int z2 = Uniform(rng, -400, 1000);
                Logger(b, [&](sim::LoggerState& s) {
                    s.zeroPoints = {static_cast<std::int16_t>(z1), static_cast<std::int16_t>(z2)};
                });
                Mark(*b.dlg.m_panelTH, {IDC_ZERO_POINT1, IDC_ZERO_POINT2}, "zero");
                Plan p;
                p.press = Press(THPanel, IDC_READ_ZERO_POINT);
                p.watch = WatchTexts(THPanel, {IDC_ZERO_POINT1, IDC_ZERO_POINT2});
                p.succeeds = GetsThrough(m);
                p.failureMessages = Msgs({protocol::kMsgReadFailed});
                const QStringList want = {Tenths(z1), Tenths(z2)};
                p.checkSuccess = [want, w = p.watch](Bench& bb) { return Describe(w(bb), want); };
                return p;
            }};
}

inline Family WriteZeroPoints() {
    return {"WriteZeroPoints", Path::Channel, 1, 200, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                ChooseKind(b, 1);
                const int z1 = Uniform(rng, -400, 1000);
                const int z2 = Uniform(rng, -400, 1000);
                b.dlg.m_panelTH->SetDlgItemText(IDC_ZERO_POINT1, Tenths(z1));
                b.dlg.m_panelTH->SetDlgItemText(IDC_ZERO_POINT2, Tenths(z2));
                // A known value in both corrections before the press. They travel in one request,
                // so the check below looks at the two together and reports both.
                Logger(b, [&](sim::LoggerState& s) { s.zeroPoints = {7, 7}; });
                Plan p;
                p.press = Press(THPanel, IDC_WRITE_ZERO_POINT);
                p.watch = WatchTexts(THPanel, {IDC_ZERO_POINT1, IDC_ZERO_POINT2});
                p.succeeds = GetsThrough(m);
                p.successMessages = Msgs({protocol::kMsgSetSucceeded});
                p.failureMessages = Msgs({protocol::kMsgSetFailed});
                p.checkSuccess = [z1, z2](Bench& bb) -> std::string {
                    const auto held = State(bb).zeroPoints;
                    return held[0] == z1 && held[1] == z2
                               ? std::string()
                               : "logger holds " + std::to_string(held[0]) + "/" + std::to_string(held[1]);
                };
                return p;
            }};
}

// ---------------------------------------------------------------------------
// The GPRS panel. The block layout, counted from its first byte: server IP 0-3,
// port 4-5 and ID 6-7 low byte first, send switch 8, phone count 9, three
// 11-digit phone slots 10-42, name length in bytes 43, name as UTF-16 high
// byte first 44-63, domain switch 64, domain length 65, domain 66-89.

struct GprsValues {
    // The address bytes in the order they are written with dots, which is also their order in the
    // block.
    std::array<std::uint8_t, 4> ip{};
    int port = 0;
    int id = 0;
    bool send = false;
    std::array<QString, 3> phones;  // as the edits show them
    QString name;
    bool useDomain = false;
    QString domain;
};

inline QString RandomDigits(Rng& rng, int n) {
    QString s;
    // The first digit is never 0, so the text keeps its length should it be read as a number on
    // the way.
    for (int k = 0; k < n; ++k) s += QChar(u'0' + Uniform(rng, k == 0 ? 1 : 0, 9));
    return s;
}

inline GprsValues RandomGprs(Rng& rng, bool forWrite) {
    GprsValues v;
    for (auto& f : v.ip) f = static_cast<std::uint8_t>(Uniform(rng, 0, 255));
    v.port = Uniform(rng, 0, 65535);
    v.id = Uniform(rng, 0, 65535);
    v.send = Coin(rng);
    for (auto& phone : v.phones) {
        // One case in five leaves the edit empty. For a write, another one in five gives a number
        // of five digits, which stays visible in the edit but must be missing from the block; the
        // rest have the full eleven.
        const int kind = Uniform(rng, 0, 4);
        // A write leaves out numbers that are not 11 digits long.
        phone = kind == 0 ? QString() : kind == 1 && forWrite ? RandomDigits(rng, 5) : RandomDigits(rng, 11);
    }
    // At most ten UTF-16 units, which are twenty bytes and just fill the field from 44 to 63.
    const int units = Uniform(rng, 0, 10);
    for (int k = 0; k < units; ++k) {
        // Mixes Chinese characters with Latin capitals, so the high byte is zero in some units and
        // not in others. All of them are single units, so counting QChars gives the right length.
        v.name += Coin(rng) ? QChar(static_cast<char16_t>(0x4E00 + Uniform(rng, 0, 0x1000)))
                            : QChar(static_cast<char16_t>(u'A' + Uniform(rng, 0, 25)));
    }
    // Moves the empty numbers to the end and keeps the order of the others: empty, A, B becomes A,
    // B, empty. Without this the block would hold A in its first slot while the expected view had
    // it in the second.
    if (!forWrite) {
        // The logger keeps its numbers packed from the first slot on.
        std::stable_partition(v.phones.begin(), v.phones.end(), [](const QString& p) { return !p.isEmpty(); });
    }
    v.useDomain = Coin(rng);
    static const char kDomainChars[] = "abcdefghijklmnopqrstuvwxyz0123456789.-";
    const int length = Uniform(rng, 0, 24);
    // Index 37 is the last character of the string, the hyphen; the closing zero is not drawn. The
    // length of at most 24 fits the field from 66 to 89.
    for (int k = 0; k < length; ++k) v.domain += QChar(kDomainChars[Uniform(rng, 0, 37)]);
    return v;
}

// Encodes the values independently of the program's own encoder, which is what makes it usable as
// the expected result of a write. It serves the read too, as the logger's contents. Bytes that are
// not set stay 0.
inline std::array<std::uint8_t, sim::kGprsBlockSize> GprsBlock(const GprsValues& v) {
    std::array<std::uint8_t, sim::kGprsBlockSize> g{};
    std::copy(v.ip.begin(), v.ip.end(), g.begin());
    // Low byte first: port 8080 is 1F90 in hexadecimal and is stored as 90 1F. The name further
    // down goes the other way round, high byte first.
    g[4] = static_cast<std::uint8_t>(v.port & 0xFF);
    g[5] = static_cast<std::uint8_t>(v.port >> 8);
    g[6] = static_cast<std::uint8_t>(v.id & 0xFF);
    g[7] = static_cast<std::uint8_t>(v.id >> 8);
    g[8] = v.send ? 1 : 0;
    int kept = 0;
    for (const QString& phone : v.phones) {
        // Numbers of another length are left out and take no slot, so the following one moves up.
        // The second number kept starts at byte 10 + 11 = 21, and its digits are stored as values
        // 0 to 9 and not as characters.
        if (phone.size() != 11) continue;
        for (int k = 0; k < 11; ++k) g[static_cast<std::size_t>(10 + 11 * kept + k)] = static_cast<std::uint8_t>(phone[k].unicode() - u'0');
        ++kept;
    }
    g[9] = static_cast<std::uint8_t>(kept);
    // Counts bytes and not characters: a name of three characters gives 6.
    g[43] = static_cast<std::uint8_t>(2 * v.name.size());
    for (int k = 0; k < v.name.size(); ++k) {
        g[static_cast<std::size_t>(44 + 2 * k)] = static_cast<std::uint8_t>(v.name[k].unicode() >> 8);
        g[static_cast<std::size_t>(45 + 2 * k)] = static_cast<std::uint8_t>(v.name[k].unicode() & 0xFF);
    }
    g[64] = v.useDomain ? 1 : 0;
    g[65] = static_cast<std::uint8_t>(v.domain.size());
    for (int k = 0; k < v.domain.size(); ++k) g[static_cast<std::size_t>(66 + k)] = static_cast<std::uint8_t>(v.domain[k].unicode());
    return g;
}

// The order of the entries must agree with ViewOf, since the two lists are compared position by
// position.
inline QStringList GprsView(Bench& b) {
    const auto& p = *b.dlg.m_panelGprs;
    return {p.IpAddress(IDC_GPRS_SERVER_IP)->Text(), p.GetDlgItemText(IDC_GPRS_PORT),
            p.GetDlgItemText(IDC_GPRS_DEVICE_ID),    Flag(p.IsDlgButtonChecked(IDC_GPRS_SEND_ENABLE)),
            p.GetDlgItemText(IDC_GPRS_PHONE1),       p.GetDlgItemText(IDC_GPRS_PHONE2),
            p.GetDlgItemText(IDC_GPRS_PHONE3),       p.GetDlgItemText(IDC_GPRS_ALARM_NAME),
            Flag(p.IsDlgButtonChecked(IDC_GPRS_USE_DOMAIN)), p.GetDlgItemText(IDC_GPRS_DOMAIN)};
}

inline QStringList ViewOf(const GprsValues& v) {
    return {QStringLiteral("%1.%2.%3.%4").arg(v.ip[0]).arg(v.ip[1]).arg(v.ip[2]).arg(v.ip[3]),
            Num(v.port), Num(v.id), Flag(v.send), v.phones[0], v.phones[1], v.phones[2], v.name,
            Flag(v.useDomain), v.domain};
}

// Enters the values just as given, also phone numbers of the wrong length, so that the program has
// to do the sorting out.
inline void ShowInPanel(Bench& b, const GprsValues& v) {
    auto& p = *b.dlg.m_panelGprs;
    p.IpAddress(IDC_GPRS_SERVER_IP)->SetAddress(v.ip);
    p.SetDlgItemText(IDC_GPRS_PORT, Num(v.port));
    p.SetDlgItemText(IDC_GPRS_DEVICE_ID, Num(v.id));
    p.CheckDlgButton(IDC_GPRS_SEND_ENABLE, v.send);
    p.SetDlgItemText(IDC_GPRS_PHONE1, v.phones[0]);
    p.SetDlgItemText(IDC_GPRS_PHONE2, v.phones[1]);
    p.SetDlgItemText(IDC_GPRS_PHONE3, v.phones[2]);
    p.SetDlgItemText(IDC_GPRS_ALARM_NAME, v.name);
    p.CheckDlgButton(IDC_GPRS_USE_DOMAIN, v.useDomain);
    p.SetDlgItemText(IDC_GPRS_DOMAIN, v.domain);
}

inline Family ReadGprs() {
    return {"ReadGprs", Path::Channel, 1, 200,
            [](Bench& b, Rng& rng, Wire, FaultMode m) {
                ChooseKind(b, 3);
                const GprsValues v = RandomGprs(rng, false);
                // The block is built from the same values as the expected view below, so the
                // comparison covers the way from raw bytes to controls.
                Logger(b, [&](sim::LoggerState& s) { s.gprsBlock = GprsBlock(v); });
                // Contents that differ from what the logger sends: the switches are inverted, and
                // the phone numbers are a single digit long. After a failure the panel has to show
                // exactly these again.
                GprsValues before;
                before.ip = {9, 9, 9, 9};
                before.port = 1;
                before.id = 2;
                before.send = !v.send;
                before.phones = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
                before.name = QStringLiteral("before");
                before.useDomain = !v.useDomain;
                before.domain = QStringLiteral("before.example");
                ShowInPanel(b, before);
                Plan p;
                p.press = Press(GprsPanel, IDC_GPRS_READ);
                p.watch = GprsView;
                p.succeeds = GetsThrough(m);
                // Unlike the reads above, this one reports its success, so an empty message list
                // would count as an error here.
                p.successMessages = Msgs({protocol::kMsgReadSucceeded});
                p.failureMessages = Msgs({protocol::kMsgReadFailed});
                const QStringList want = ViewOf(v);
                p.checkSuccess = [want](Bench& bb) { return Describe(GprsView(bb), want); };
                return p;
            }};
}

inline Family WriteGprs() {
    return {"WriteGprs", Path::Channel, 1, 200,
            [](Bench& b, Rng& rng, Wire, FaultMode m) {
                ChooseKind(b, 3);
                const GprsValues v = RandomGprs(rng, true);
                ShowInPanel(b, v);
                // Fills the block with a value that is not 0, so padding that the command failed
                // to send, behind a short name or an unused phone slot, is found by the
                // comparison.
                Logger(b, [&](sim::LoggerState& s) { s.gprsBlock.fill(0xEE); });
                Plan p;
                p.press = Press(GprsPanel, IDC_GPRS_WRITE);
                p.watch = GprsView;
                p.succeeds = GetsThrough(m);
                p.successMessages = Msgs({protocol::kMsgSetSucceeded});
                p.failureMessages = Msgs({protocol::kMsgSetFailed});
                const auto want = GprsBlock(v);
                p.checkSuccess = [want](Bench& bb) -> std::string {
                    const auto held = State(bb).gprsBlock;
                    // Compares the block byte by byte and names the first difference; the layout
                    // above tells which field the position belongs to.
                    for (std::size_t k = 0; k < held.size(); ++k) {
                        if (held[k] != want[k]) {
                            return "block byte " + std::to_string(k) + " is " + std::to_string(held[k]) +
                                   " want " + std::to_string(want[k]);
                        }
                    }
                    return {};
                };
                return p;
            }};
}

// ---------------------------------------------------------------------------
// The label parameter dialog. Over TCP the tables are read as full tables, so
// the logger holds 20 labels for the table families.

// Through the change handler, as typing does; twice, so that the rows are
// built anew even when the edit held that count already.
inline void SetCount(Bench& b, int n) {
    LabelDlg(b).SetDlgItemText(IDC_LABEL_POINT_COUNT, QString());
    LabelDlg(b).SetDlgItemText(IDC_LABEL_POINT_COUNT, Num(n));
}

inline QStringList GridView(label::CComboListCtrl* grid) {
    QStringList out;
    // Takes columns 1 and 2 of every row and leaves out column 0. The number of entries equals the
    // number of rows, so a grid of the wrong size differs from the expectation as well.
    for (int row = 0; row < grid->GetItemCount(); ++row) {
        out << grid->GetItemText(row, 1) + "/" + grid->GetItemText(row, 2);
    }
    return out;
}

inline Family ReadPointCount() {
    return {"ReadPointCount", Path::Channel, 1, 200, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                const int n = Uniform(rng, 1, 20);
                Logger(b, [&](sim::LoggerState& s) { s.labelPointCount = static_cast<std::uint8_t>(n); });
                // A count that is certain to differ from the logger's and stays within 1 to 20: 7
                // becomes 8, and 20 becomes 1.
                SetCount(b, n == 20 ? 1 : n + 1);
                Plan p;
                p.press = Press(LabelWin, IDC_LABEL_READ_COUNT);
                // Watches the row count of the ID grid besides the edit, because a count that was
                // read must also rebuild the rows. Setting the text alone is not enough.
                p.watch = [](Bench& bb) {
                    return QStringList{LabelDlg(bb).GetDlgItemText(IDC_LABEL_POINT_COUNT),
                                       Num(LabelDlg(bb).IdGrid()->GetItemCount())};
                };
                p.succeeds = GetsThrough(m);
                p.failureMessages = Msgs({protocol::kMsgReadFailed});
                const QStringList want = {Num(n), Num(n)};
                p.checkSuccess = [want, w = p.watch](Bench& bb) { return Describe(w(bb), want); };
                return p;
            }};
}

inline Family WritePointCount() {
    return {"WritePointCount", Path::Channel, 1, 200, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                const int n = Uniform(rng, 1, 20);
                SetCount(b, n);
                // The count written is at least 1, so a 0 still there after the press means that
                // nothing arrived.
                Logger(b, [&](sim::LoggerState& s) { s.labelPointCount = 0; });
                Plan p;
                p.press = Press(LabelWin, IDC_LABEL_WRITE_COUNT);
                p.watch = WatchTexts(LabelWin, {IDC_LABEL_POINT_COUNT});
                p.succeeds = GetsThrough(m);
                p.successMessages = Msgs({protocol::kMsgSetSucceeded});
                p.failureMessages = Msgs({protocol::kMsgSetFailed});
                p.checkSuccess = [n](Bench& bb) -> std::string {
                    const int held = State(bb).labelPointCount;
                    return held == n ? std::string() : "logger holds " + std::to_string(held);
                };
                return p;
            }};
}

inline Family ReadIdTable() {
    return {"ReadIdTable", Path::DirectTable, 1, 150, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                std::vector<sim::LabelIdEntry> ids;
                // Fills the table to its full size. Addresses and IDs are drawn freely and may
                // repeat; the grid has to show them row by row without merging or sorting.
                for (int i = 0; i < protocol::kMaxPoints; ++i) {
                    ids.push_back({static_cast<std::uint8_t>(Uniform(rng, 0, 255)),
                                   static_cast<std::uint16_t>(Uniform(rng, 0, 65535))});
                }
                Logger(b, [&](sim::LoggerState& s) { s.labelIds = ids; });
                // The count must be set before the cells, as changing it builds the rows anew and
                // would wipe the marks entered below.
                SetCount(b, protocol::kMaxPoints);
                for (int row = 0; row < protocol::kMaxPoints; ++row) {
                    // Marks each cell with its kind and row, so a failed read that still touched a
                    // single cell can be seen.
                    LabelDlg(b).IdGrid()->SetItemText(row, 1, QStringLiteral("a%1").arg(row));
                    LabelDlg(b).IdGrid()->SetItemText(row, 2, QStringLiteral("id%1").arg(row));
                }
                Plan p;
                p.press = Press(LabelWin, IDC_LABEL_READ_IDS);
                p.watch = [](Bench& bb) { return GridView(LabelDlg(bb).IdGrid()); };
                p.succeeds = GetsThrough(m);
                p.failureMessages = Msgs({protocol::kMsgReadFailed});
                QStringList want;
                for (const auto& e : ids) want << Num(e.address) + "/" + Num(e.id);
                p.checkSuccess = [want, w = p.watch](Bench& bb) { return Describe(w(bb), want); };
                return p;
            }};
}

inline Family WriteIdTable() {
    return {"WriteIdTable", Path::Channel, 1, 200, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                // A write may cover part of the table. The logger must then hold exactly n
                // entries, not a full table padded with something else.
                const int n = Uniform(rng, 1, protocol::kMaxPoints);
                SetCount(b, n);
                std::vector<sim::LabelIdEntry> ids;
                for (int row = 0; row < n; ++row) {
                    ids.push_back({static_cast<std::uint8_t>(Uniform(rng, 0, 255)),
                                   static_cast<std::uint16_t>(Uniform(rng, 0, 65535))});
                    LabelDlg(b).IdGrid()->SetItemText(row, 1, Num(ids.back().address));
                    LabelDlg(b).IdGrid()->SetItemText(row, 2, Num(ids.back().id));
                }
                Logger(b, [&](sim::LoggerState& s) { s.labelIds.clear(); });
                Plan p;
                p.press = Press(LabelWin, IDC_LABEL_WRITE_IDS);
                p.watch = [](Bench& bb) { return GridView(LabelDlg(bb).IdGrid()); };
                p.succeeds = GetsThrough(m);
                p.successMessages = Msgs({protocol::kMsgSetSucceeded});
                p.failureMessages = Msgs({protocol::kMsgSetFailed});
                p.checkSuccess = [ids](Bench& bb) -> std::string {
                    const auto held = State(bb).labelIds;
                    // Demands the same length, the same order and the same values; the report can
                    // only give the sizes, hence its closing words.
                    if (held == ids) return {};
                    return "logger holds " + std::to_string(held.size()) + " entries, want " +
                           std::to_string(ids.size()) + " (or different ones)";
                };
                return p;
            }};
}

struct LabelLimitIds {
    const char* name;
    int read, write;
    // The temperature and humidity tables differ in their grid and in their vector of the logger
    // state. Storing pointers to the member function and the member lets one function serve both.
    label::CComboListCtrl* (label::CLabelConfigDlg::*grid)() const;
    std::vector<sim::RawLimits> sim::LoggerState::*table;
};
inline const LabelLimitIds kLabelLimitKinds[] = {
    {"Temp", IDC_LABEL_READ_TEMP, IDC_LABEL_WRITE_TEMP, &label::CLabelConfigDlg::TempGrid,
     &sim::LoggerState::labelTempLimits},
    {"Hum", IDC_LABEL_READ_HUM, IDC_LABEL_WRITE_HUM, &label::CLabelConfigDlg::HumGrid,
     &sim::LoggerState::labelHumLimits},
};

inline Family ReadLabelLimits(const LabelLimitIds& k) {
    static std::deque<std::string> names;  // the names must stay where they are
    names.push_back(std::string("Read") + k.name + "LimitTable");
    return {names.back().c_str(), Path::DirectTable, 1, 150, [k](Bench& b, Rng& rng, Wire, FaultMode m) {
                std::vector<sim::RawLimits> table;
                for (int i = 0; i < protocol::kMaxPoints; ++i) {
                    // The logger's entry has the lower limit first, while the grid shows the upper
                    // limit in column 1 and the lower one in column 2. The two are independent
                    // here, so they may be out of order.
                    table.push_back({static_cast<std::int16_t>(Uniform(rng, -999, 999)),
                                     static_cast<std::int16_t>(Uniform(rng, -999, 999))});
                }
                Logger(b, [&](sim::LoggerState& s) { s.*k.table = table; });
                SetCount(b, protocol::kMaxPoints);
                // Fetched after the count is set, so the cells filled below belong to the newly
                // built rows. The functions of the plan ask the dialog for the grid again at each
                // call.
                auto* grid = (LabelDlg(b).*k.grid)();
                for (int row = 0; row < protocol::kMaxPoints; ++row) {
                    grid->SetItemText(row, 1, QStringLiteral("u%1").arg(row));
                    grid->SetItemText(row, 2, QStringLiteral("l%1").arg(row));
                }
                Plan p;
                p.press = Press(LabelWin, k.read);
                p.watch = [k](Bench& bb) { return GridView((LabelDlg(bb).*k.grid)()); };
                p.succeeds = GetsThrough(m);
                p.failureMessages = Msgs({protocol::kMsgReadFailed});
                QStringList want;
                // Puts upper before lower to match the columns as GridView joins them: a pair of
                // -50 and 120 is expected as 12.0/-5.0.
                for (const auto& l : table) want << Tenths(l.upper) + "/" + Tenths(l.lower);
                p.checkSuccess = [want, w = p.watch](Bench& bb) { return Describe(w(bb), want); };
                return p;
            }};
}

inline Family WriteLabelLimits(const LabelLimitIds& k) {
    static std::deque<std::string> names;  // the names must stay where they are
    names.push_back(std::string("Write") + k.name + "LimitTable");
    return {names.back().c_str(), Path::Channel, 1, 200, [k](Bench& b, Rng& rng, Wire, FaultMode m) {
                const int n = Uniform(rng, 1, protocol::kMaxPoints);
                SetCount(b, n);
                auto* grid = (LabelDlg(b).*k.grid)();
                std::vector<sim::RawLimits> table;
                for (int row = 0; row < n; ++row) {
                    const int lower = Uniform(rng, -999, 999);
                    // Never below the lower limit, so the rows entered are in order, with equal
                    // limits possible.
                    const int upper = Uniform(rng, lower, 999);
                    table.push_back({static_cast<std::int16_t>(lower), static_cast<std::int16_t>(upper)});
                    grid->SetItemText(row, 1, Tenths(upper));
                    grid->SetItemText(row, 2, Tenths(lower));
                }
                // Emptied before the press, so whatever the vector holds afterwards came with this
                // write. Its size must then equal the number of rows set above.
                Logger(b, [&](sim::LoggerState& s) { (s.*k.table).clear(); });
                Plan p;
                p.press = Press(LabelWin, k.write);
                p.watch = [k](Bench& bb) { return GridView((LabelDlg(bb).*k.grid)()); };
                p.succeeds = GetsThrough(m);
                p.successMessages = Msgs({protocol::kMsgSetSucceeded});
                p.failureMessages = Msgs({protocol::kMsgSetFailed});
                p.checkSuccess = [table, k](Bench& bb) -> std::string {
                    const auto held = State(bb).*k.table;
                    if (held == table) return {};
                    return "logger holds " + std::to_string(held.size()) + " rows, want " +
                           std::to_string(table.size()) + " (or different ones)";
                };
                return p;
            }};
}

// ---------------------------------------------------------------------------
// History download: the button starts a worker; the press lasts until it ends.

inline bool PressDownload(Bench& b, int boundMs) {
    ClickOn(b.dlg, IDC_DOWNLOAD);
    QElapsedTimer clock;
    clock.start();
    // The worker's results reach the window through the event loop, so the loop has to keep events
    // moving; just waiting would hold up the very download it waits for.
    while (b.dlg.IsDownloadRunning()) {
        // Gives up with the worker still running. RunCase then reports a hang and skips the other
        // checks.
        if (clock.elapsed() > boundMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // A short sleep so that the loop does not take a whole processor while there are no
        // events.
        QThread::msleep(2);
    }
    // One more round after the worker has ended, for events it posted just before; the list and
    // the messages are read right after this.
    QCoreApplication::processEvents();
    return true;
}

// The list and the record count; for the label protocol the filter too.
inline QStringList HistoryView(Bench& b, bool withFilter) {
    // The count stands first and is there even when the list is empty, so a failed download can be
    // described by a single entry.
    QStringList out{QStringLiteral("count=") + b.dlg.GetDlgItemText(IDC_RECORD_COUNT)};
    auto* list = b.dlg.m_listHistory;
    for (int row = 0; row < list->GetItemCount(); ++row) {
        QStringList cells;
        for (int c = 0; c < list->GetColumnCount(); ++c) cells << list->GetItemText(row, c);
        out << cells.join('|');
    }
    if (withFilter) {
        QStringList items;
        for (int i = 0; i < b.dlg.m_comboFilter->GetCount(); ++i) items << b.dlg.m_comboFilter->itemText(i);
        // Sorted, so the order in which the filter offers its entries is not part of the check.
        // The expected filter text is sorted in the same way, as text: 10 comes before 9.
        items.sort();
        out << QStringLiteral("filter=") + items.join(',');
    }
    return out;
}

// A download lists its records when every exchange gets through and the bulk
// reply is a frame: in pieces that fit, or with only its checksum wrong.
inline bool BulkListed(FaultMode m) {
    return GetsThrough(m) || m == FaultMode::BulkChecksum || m == FaultMode::BulkSplitFits;
}

// A wrong checksum in the bulk reply does not discard the records: the operator gets the success
// message first and the warning second, and the order is checked.
inline QStringList BulkSuccessMessages(FaultMode m) {
    if (m == FaultMode::BulkChecksum) {
        return Msgs({protocol::kMsgDownloadSucceeded, protocol::kMsgBulkChecksumMismatch});
    }
    return Msgs({protocol::kMsgDownloadSucceeded});
}

inline Family DownloadStandard() {
    return {"DownloadHistory", Path::Download, 1, 200, [](Bench& b, Rng& rng, Wire, FaultMode m) {
                // Leaves the label kind if an earlier case chose it, since that one uses the other
                // download protocol. Any other kind is kept as it is, so this family can run with
                // several of them.
                if (b.dlg.Combo(IDC_DEVICE_TYPE)->currentIndex() == protocol::LoggerKindIndex(protocol::LoggerKind::Label)) ChooseKind(b, 1);
                const int n = Uniform(rng, 1, 30);
                std::vector<sim::StoredRecord> records;
                QStringList want{QStringLiteral("count=%1").arg(n)};
                for (int k = 0; k < n; ++k) {
                    const protocol::ClockTime t = RandomStamp(rng);
                    sim::StoredRecord r;
                    r.stamp = sim::MakeBcdStamp(t);
                    r.channel1 = static_cast<std::int16_t>(Uniform(rng, -32768, 32767));
                    r.channel2 = static_cast<std::int16_t>(Uniform(rng, -32768, 32767));
                    records.push_back(r);
                    // Records are numbered from 0 in this list, while the label list starts at 1.
                    // The row must match the list's columns in order: number, time, first channel,
                    // second channel.
                    want << QStringList{Num(k), StampText(t), Tenths(r.channel1), Tenths(r.channel2)}.join('|');
                }
                // Replaces the history and drops any announced count set separately earlier, which
                // would otherwise contradict the number of records stored here.
                Logger(b, [&](sim::LoggerState& s) {
                    s.history = records;
                    s.announcedHistoryCount.reset();
                });
                Plan p;
                p.press = PressDownload;
                p.watch = [](Bench& bb) { return HistoryView(bb, false); };
                // Not the usual GetsThrough: a bulk reply with a wrong checksum or in pieces that
                // fit is listed as well, while the ordinary modes already fail at the request for
                // the count.
                p.succeeds = BulkListed(m);
                p.successMessages = BulkSuccessMessages(m);
                p.failureMessages = Msgs({protocol::kMsgDownloadFailed});
                // The list is emptied at the press; a failed download lists nothing.
                p.watchAfterFailure = QStringList{QStringLiteral("count=0")};
                p.checkSuccess = [want](Bench& bb) { return Describe(HistoryView(bb, false), want); };
                return p;
            }};
}

inline Family DownloadLabels() {
    return {"DownloadLabelHistory", Path::LabelDownload, 1, 80,
            [](Bench& b, Rng& rng, Wire, FaultMode m) {
                // The label kind switches the list to six columns and shows the filter, and its
                // download takes three steps: the size, the ID list and the bulk reply.
                ChooseKind(b, protocol::LoggerKindIndex(protocol::LoggerKind::Label));
                const int labels = Uniform(rng, 1, 5);
                const int blocks = Uniform(rng, 1, 4);
                std::vector<sim::LabelIdEntry> ids;
                // IDs must differ from one another, since the filter offers each once and the rows
                // are grouped by label; a repeated draw is thrown away. The addresses simply count
                // up from 1.
                std::set<int> used;
                while (static_cast<int>(ids.size()) < labels) {
                    const int id = Uniform(rng, 1, 32767);
                    if (used.insert(id).second) {
                        ids.push_back({static_cast<std::uint8_t>(ids.size() + 1), static_cast<std::uint16_t>(id)});
                    }
                }
                // rows[j]: the rows of label j, block after block.
                std::vector<QStringList> rows(static_cast<std::size_t>(labels));
                std::vector<std::uint8_t> payload;
                // The payload goes block by block: five bytes for each label, namely two channels
                // of two bytes and the alarm byte, and after the last label one time stamp that
                // holds for the whole block.
                for (int blk = 0; blk < blocks; ++blk) {
                    const protocol::ClockTime t = RandomStamp(rng);
                    for (int j = 0; j < labels; ++j) {
                        const int ch1 = Uniform(rng, -32768, 32767);
                        // -1000 in the second channel stands for no reading and has to appear as
                        // ERR and not as -100.0. One draw in ten takes it on purpose, as chance
                        // alone would hardly ever hit it.
                        const int ch2 = Uniform(rng, 0, 9) == 0 ? -1000 : Uniform(rng, -32768, 32767);
                        // Three draws in four carry no alarm. The others use any value from 1 to
                        // 255, so the list must treat each nonzero byte as an alarm and not just
                        // 1.
                        const int alarm = Uniform(rng, 0, 3) == 0 ? Uniform(rng, 1, 255) : 0;
                        // Low byte first: -1000 is FC18 in hexadecimal and goes out as 18 FC.
                        for (int v : {ch1, ch2}) {
                            payload.push_back(static_cast<std::uint8_t>(v & 0xFF));
                            payload.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
                        }
                        payload.push_back(static_cast<std::uint8_t>(alarm));
                        // Collected by label although the payload runs by block, because the list
                        // is expected to show all rows of one label before those of the next.
                        rows[static_cast<std::size_t>(j)]
                            << QStringList{Num(ids[static_cast<std::size_t>(j)].id), StampText(t), Tenths(ch1),
                                           ch2 == -1000 ? QStringLiteral("ERR") : Tenths(ch2),
                                           alarm != 0 ? Q("是") : Q("否")}
                                   .join('|');
                    }
                    // Comes after the rows of its block, not before them; a reader that took the
                    // stamp first would shift every field.
                    const auto stamp = sim::MakeBcdStamp(t);
                    payload.insert(payload.end(), stamp.begin(), stamp.end());
                }
                // Besides the data, this removes overrides an earlier test may have left: an
                // announced size that does not fit the payload, or a replaced count byte.
                Logger(b, [&](sim::LoggerState& s) {
                    s.labelIds = ids;
                    s.labelHistory = payload;
                    s.announcedLabelHistorySize.reset();
                    s.countByteOverride.clear();
                });
                QStringList filter;
                for (const auto& e : ids) filter << Num(e.id);
                filter.sort();
                const QString filterText = QStringLiteral("filter=") + filter.join(',');
                QStringList want{QStringLiteral("count=%1").arg(labels * blocks)};
                int number = 0;
                for (const auto& labelRows : rows) {
                    // The number runs on from 1 across the labels. With 2 labels and 3 blocks, the
                    // first label has rows 1 to 3 and the second 4 to 6.
                    for (const QString& r : labelRows) want << Num(++number) + "|" + r;
                }
                // Must come last, because HistoryView adds the filter after the rows.
                want << filterText;
                Plan p;
                p.press = PressDownload;
                p.watch = [](Bench& bb) { return HistoryView(bb, true); };
                p.succeeds = BulkListed(m);
                p.successMessages = BulkSuccessMessages(m);
                p.failureMessages = Msgs({protocol::kMsgDownloadFailed});
                // A failure in the bulk transfer comes after the ID list: the filter keeps the IDs.
                p.watchAfterFailure =
                    QStringList{QStringLiteral("count=0"), IsBulkMode(m) ? filterText : QStringLiteral("filter=")};
                p.checkSuccess = [want](Bench& bb) { return Describe(HistoryView(bb, true), want); };
                return p;
            }};
}

// ---------------------------------------------------------------------------

inline const std::vector<Family>& AllFamilies() {
    // Built once, at the first call, and not changed afterwards, so references and pointers into
    // it stay valid for the rest of the program. The order here is the order in which a loop over
    // the families runs.
    static const std::vector<Family> all = [] {
        std::vector<Family> f = {ReadVersion(), ReadClock(), WriteClock(), SetAddress(),
                                 ReadRecordParams(), WriteRecordParams(), ClearHistory(),
                                 ReadLimits(kAlarmLimits), WriteLimits(kAlarmLimits),
                                 ReadLimits(kControlLimits), WriteLimits(kControlLimits)};
        for (const auto& g : kSwitchGroups) {
            f.push_back(ReadSwitches(g));
            f.push_back(WriteSwitches(g));
        }
        // A braced list hands out copies, so x is a copy of its own and may be moved into the
        // vector.
        for (Family x : {ReadLive(), ReadCurve(), WriteCurve(), ReadZeroPoints(), WriteZeroPoints(),
                         ReadGprs(), WriteGprs(), ReadPointCount(), WritePointCount(), ReadIdTable(),
                         WriteIdTable()}) {
            f.push_back(std::move(x));
        }
        for (const auto& k : kLabelLimitKinds) {
            f.push_back(ReadLabelLimits(k));
            f.push_back(WriteLabelLimits(k));
        }
        f.push_back(DownloadStandard());
        f.push_back(DownloadLabels());
        return f;
    }();
    return all;
}

// Finds a family by the text in its name field, which is not always the name of the function that
// builds it: ReadLive() is found as ReadLiveValues.
inline const Family& FamilyNamed(const std::string& name) {
    for (const Family& f : AllFamilies()) {
        if (name == f.name) return f;
    }
    // An unknown name is a mistake in the test that asks for it. Stopping at once is clearer than
    // returning some other family, and there is no reference that could stand for none.
    std::abort();
}

// ---------------------------------------------------------------------------

struct CaseResult {
    // Copied from the plan, so a caller can count or print how many cases were meant to succeed
    // without asking the family again.
    bool expectedSuccess = false;
    bool ok = false;       // everything as expected
    // Also set to false when the press did return, but later than the bound; it then says that the
    // time was exceeded and not that something is still running.
    bool ended = true;     // the press returned within the hang bound
    qint64 elapsedMs = 0;
    int boundMs = 0;
    // Empty if and only if ok is true in a result that went through the checks; several
    // differences are joined with semicolons.
    std::string why;       // what differed
};

// One press of `family` over `wire` with `mode` on every command, checked.
inline CaseResult RunCase(Bench& b, const Family& family, Wire wire, FaultMode mode, Rng& rng) {
    CaseResult r;
    // Faults of an earlier case must be gone before the new one is arranged, as choosing link and
    // kind may already talk to the logger.
    b.sim->ClearFaults();
    UseWire(b, wire);
    // Comes after the link is chosen and before the fault is set: the arranging itself has to work
    // undisturbed whatever the mode.
    Plan plan = family.arrange(b, rng, wire, mode);
    r.expectedSuccess = plan.succeeds;
    r.boundMs = HangBoundMs(family, wire);
    // Taken after arranging, so it holds the marks and entries of this case. It is the default
    // expectation for the controls after a failure.
    const QStringList before = plan.watch(b);
    if (mode != FaultMode::None) {
        // No command is named, so the fault applies to whichever command the press sends. For the
        // bulk modes the fault's own flag narrows it down.
        b.sim->SetFault(std::nullopt, MakeFault(mode, family.fitGapMs));
    }
    // Drops messages that arranging may have caused, so only those of the press are compared.
    b.messages.Clear();
    QElapsedTimer clock;
    clock.start();
    r.ended = plan.press(b, r.boundMs);
    r.elapsedMs = clock.elapsed();
    // Lifted before the checks and before any early return, so the next case does not inherit the
    // fault when this one ends badly.
    b.sim->ClearFaults();
    // Two ways to be too late: the press gave up by itself, or it returned after the bound. In
    // both the state is not examined, since a worker could still be changing the controls.
    if (!r.ended || r.elapsedMs > r.boundMs) {
        r.ended = false;
        r.why = "the press took " + std::to_string(r.elapsedMs) + " ms, bound " + std::to_string(r.boundMs);
        return r;
    }
    // One copy of the texts for the comparison in either branch; an extra message counts as a
    // difference just like a missing one.
    const QStringList messages = b.messages.Texts();
    if (plan.succeeds) {
        if (messages != plan.successMessages) r.why += "messages " + Describe(messages, plan.successMessages) + "; ";
        // The messages alone do not prove a success: the plan's check looks at the filled controls
        // or at the logger's state. Both reasons are collected, so one report shows everything
        // that differs.
        if (plan.checkSuccess) {
            if (const std::string why = plan.checkSuccess(b); !why.empty()) r.why += why + "; ";
        }
    } else {
        if (messages != plan.failureMessages) r.why += "messages " + Describe(messages, plan.failureMessages) + "; ";
        const QStringList after = plan.watch(b);
        // Usually the controls have to be as they were before the press. A download is the
        // exception, since it empties its list at the start, and its plan therefore gives its own
        // expectation.
        const QStringList want = plan.watchAfterFailure.value_or(before);
        if (after != want) r.why += "controls " + Describe(after, want) + "; ";
    }
    r.ok = r.why.empty();
    return r;
}

}  // namespace ravex::app::families
