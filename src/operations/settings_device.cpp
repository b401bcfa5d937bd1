// The settings of the main window's device panel: the clock, the recording
// parameters, the limits and the switches.
#include "operations/setting_rows.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "operations/perform.h"
#include "protocol/device_requests.h"

namespace ravex::operations {

using namespace ravex::protocol;

namespace {

SwitchGroup SwitchGroupOf(const SettingCall& call) {
    // Require speaks first with "missing --group". A wrong word then gets the list in the order
    // written here: "--group wants calib|alarm|control, not 'x'".
    return Choose<SwitchGroup>("group", call.Require("group"),
                               {{"calib", SwitchGroup::Calibration},
                                {"alarm", SwitchGroup::Alarm},
                                {"control", SwitchGroup::Control}});
}

LimitGroup LimitGroupOf(const SettingCall& call) {
    // Calibration has switches but no limits here, so "calib" is refused as a UsageError.
    return Choose<LimitGroup>("group", call.Require("group"),
                              {{"alarm", LimitGroup::Alarm}, {"control", LimitGroup::Control}});
}

RecordUnit RecordUnitOf(const SettingCall& call) {
    // RunRecordRead prints these same two words, so a unit that was read can be given back to
    // record-write; a new unit needs a change in both places.
    return Choose<RecordUnit>("unit", call.Require("unit"),
                              {{"hours", RecordUnit::Hours}, {"minutes", RecordUnit::Minutes}});
}

int RunClockRead(SettingCall& call) {
    const auto clock = call.Logger().ReadClock();
    if (!clock) {
        return call.Fail(kMsgClockReadFailed);
    }
    Output out;
    out.Add("clock", TimeValue(LocalIsoTime(*clock), ClockText(*clock)));
    return call.Print(out);
}

int RunClockWrite(SettingCall& call) {
    // The PC's time is taken once, before anything else.
    const ClockTime sent = LocalClockTime(std::time(nullptr));
    // In controlled mode Perform collects the old values before it sends; `sent` stays the time
    // taken above.
    auto [address, write, refusal] = WriteClock(call.By(), call.Logger(), sent);
    // Kept before the refusal is looked at, because a refused write is audited too and RefuseWrite
    // relies on `write` being set.
    call.write = std::move(write);
    // Tested before `address`: a refused write has no address either and would otherwise be
    // reported as a failure of the logger.
    if (refusal) {
        return call.RefuseWrite(*refusal);
    }
    if (!address) {
        return call.Fail(kMsgClockSetFailed);
    }
    Output out;
    // Shows the time that was sent, not a new reading of the logger's clock.
    out.Add("clock", TimeValue(LocalIsoTime(sent), ClockText(sent)));
    // The logger that answered reports its own address.
    out.Number("address", *address);
    out.Text("message", kMsgClockSetSucceeded);
    return call.Print(out);
}

int RunRecordRead(SettingCall& call) {
    const auto reading = call.Logger().ReadRecordParams();
    if (!reading) {
        return call.Fail(kMsgReadFailed);
    }
    Output out;
    // Anything other than Hours is shown as minutes.
    out.Text("unit", reading->unit == RecordUnit::Hours ? "hours" : "minutes");
    out.Number("interval", reading->interval);
    out.Number("capacity", reading->capacity);
    return call.Print(out);
}

int RunRecordWrite(SettingCall& call) {
    // Options are read in the order unit, interval, capacity, so the first wrong one is the one
    // reported, before the logger is asked for.
    const RecordUnit unit = RecordUnitOf(call);
    const int interval = ParseInt("interval", call.Require("interval"));
    const int capacity = ParseInt("capacity", call.Require("capacity"));
    // A text that is no integer has already thrown, which RunSetting turns into status 3; an
    // integer out of range ends here with status 2. The range depends on the unit: by the
    // command's help, 30 fits minutes (1..59) but not hours (1..23).
    if (const auto refusal = CheckRecordParams(unit, interval, capacity)) {
        // Plain Refuse, because no write was made: `write` stays unset and there is nothing to
        // audit. RefuseWrite below is for a write that was stopped because of its actor.
        return call.Refuse(*refusal);
    }
    auto [accepted, write, refusal] = WriteRecordParams(call.By(), call.Logger(), unit, interval, capacity);
    call.write = std::move(write);
    if (refusal) {
        return call.RefuseWrite(*refusal);
    }
    return call.Report(accepted,
                       accepted ? kMsgRecordParamsSetSucceeded : kMsgRecordParamsSetFailed);
}

// --- switches and limits --------------------------------------------------------

int RunSwitchesRead(SettingCall& call) {
    // A wrong or missing group throws while the argument is worked out, so ReadSwitches is not
    // called.
    const auto states = call.Logger().ReadSwitches(SwitchGroupOf(call));
    if (!states) {
        return call.Fail(kMsgReadFailed);
    }
    Output out;
    // The words are those ParseOnOff accepts, so a state that was read can be passed back to
    // switches-write.
    out.Bool("ch1", states->channel1, states->channel1 ? "on" : "off");
    out.Bool("ch2", states->channel2, states->channel2 ? "on" : "off");
    return call.Print(out);
}

int RunSwitchesWrite(SettingCall& call) {
    const SwitchGroup group = SwitchGroupOf(call);
    SwitchStates states;
    states.channel1 = ParseOnOff("ch1", call.Require("ch1"));
    // A one-channel logger's second box stays as it is: off unless given.
    if (HasChannel2(call.Channels()) || call.Has("ch2")) {
        // On a two-channel kind a missing --ch2 makes Require throw, so that switch is not turned
        // off unasked. On a one-channel kind this runs only when the option was given, and its
        // text is then checked just as strictly.
        states.channel2 = ParseOnOff("ch2", call.Require("ch2"));
    }
    auto [exchanged, write, refusal] = WriteSwitches(call.By(), call.Logger(), group, states);
    call.write = std::move(write);
    // Comes before `exchanged`, which is false after a refusal too.
    if (refusal) {
        return call.RefuseWrite(*refusal);
    }
    return call.Report(exchanged, SwitchWriteMessage(exchanged));
}

int RunLimitsRead(SettingCall& call) {
    const LimitGroup group = LimitGroupOf(call);
    // Channel 2 is read whatever became of channel 1.
    const auto read = call.Logger().ReadLimits(group, call.Channels());
    Output out;
    for (std::size_t k = 0; k < read.size(); ++k) {
        // A channel without a reading adds no keys. Index 0 gives ch1_upper and ch1_lower, so an
        // output with only ch2_ keys means channel 1 was not read.
        if (read[k]) {
            const std::string prefix = "ch" + std::to_string(k + 1);
            out.Add(prefix + "_upper", TenthsValue(read[k]->upper));
            out.Add(prefix + "_lower", TenthsValue(read[k]->lower));
        }
    }
    // The messages alone decide how the command ends. The channel count goes in with the flags, so
    // LimitsReadMessages settles what a missing channel 2 means on a one-channel logger.
    const auto failures =
        LimitsReadMessages(group, call.Channels(), read[0].has_value(), read[1].has_value());
    if (!failures.empty()) {
        // What was read is still shown, as the window keeps it in its edits.
        call.Show(out);
        // Show gives no status, so the command still has to end here; one failed channel makes the
        // whole read a failure.
        return call.FailAll(failures);
    }
    return call.Print(out);
}

int RunLimitsWrite(SettingCall& call) {
    const LimitGroup group = LimitGroupOf(call);
    std::array<ChannelLimits, 2> limits;
    // The upper limit stands first: "30.5:10" gives upper 30.5 and lower 10.
    limits[0] = ParseLimitPair("ch1", call.Require("ch1"));
    if (HasChannel2(call.Channels()) || call.Has("ch2")) {
        // Without --ch2 on a one-channel kind, limits[1] keeps its initial value and is still
        // handed to CheckLimits and WriteLimits, along with the channel count.
        limits[1] = ParseLimitPair("ch2", call.Require("ch2"));
    }
    // The values are checked before the actor's right, so bad limits are reported as such even to
    // someone who may not write, and no audit entry is left.
    if (const auto refusal = CheckLimits(limits[0], limits[1], call.Channels())) {
        return call.Refuse(*refusal);
    }
    auto [written, write, refusal] = WriteLimits(call.By(), call.Logger(), group, call.Channels(), limits);
    call.write = std::move(write);
    if (refusal) {
        return call.RefuseWrite(*refusal);
    }
    const auto messages = LimitsWriteMessages(group, call.Channels(), written[0], written[1]);
    // Both flags must be true on a one-channel logger as well, so WriteLimits has to report
    // channel 2 as written there. If only one of two channels took its limits, the command fails,
    // yet `write` stays set for the audit.
    if (!(written[0] && written[1])) {
        return call.FailAll(messages);
    }
    Output out;
    // Only the first message is shown on success, so LimitsWriteMessages must return at least one
    // text for that case.
    out.Text("message", messages.front());
    return call.Print(out);
}

}  // namespace

// Each row gives its name, the command it is listed before, then its read and its write, in the
// member order of Setting and SettingCommand. An option has to agree in four places: the synopsis,
// the options list, the manual text and the run function that asks for it. The reads name no
// operations, and RowOperations looks only at the writes.
std::vector<Setting> DeviceSettingRows() {
    return {
        {"clock", "live",
         {"clock-read", "",
          "read the logger's clock",
          {}, RunClockRead,
          R"roff(.B clock\-read
Read the logger's clock.)roff"},
         {"clock-write", "",
          "set the logger's clock to the PC's local time (sent to address 0)",
          {}, RunClockWrite,
          R"roff(.B clock\-write
Set the logger's clock to the PC's local time. The request goes to address 0;
the address of the logger that answered is shown.)roff", {&kWriteClock}}},
        {"record", "clear-history",
         {"record-read", "",
          "read the recording unit, interval and storage capacity",
          {}, RunRecordRead,
          R"roff(.B record\-read
Read the recording unit, interval and storage capacity.)roff"},
         {"record-write", "--unit hours|minutes --interval N --capacity N",
          "write the recording parameters (hours 1..23, minutes 1..59, capacity 1..32767)",
          {"unit", "interval", "capacity"}, RunRecordWrite,
          R"roff(.B record\-write \-\-unit \fIhours\fB|\fIminutes\fB \-\-interval \fIN\fB \-\-capacity \fIN
Write the recording parameters: 1..23 hours or 1..59 minutes, capacity 1..32767
(the field holds 15 bits and a sign; more would read back negative).
Over the COM port the logger must confirm the unit; over TCP any valid reply
counts.)roff", {&kWriteRecordParams}}},
        {"limits", "set-address",
         {"limits-read", "--group alarm|control",
          "read the upper and lower limits of each channel",
          {"group"}, RunLimitsRead,
          R"roff(.B limits\-read \-\-group \fIalarm\fB|\fIcontrol
Read the upper and lower limits of each channel.)roff"},
         {"limits-write", "--group alarm|control --ch1 UPPER:LOWER [--ch2 UPPER:LOWER]",
          "write the limits (--ch2 is needed on two-channel kinds)",
          {"group", "ch1", "ch2"}, RunLimitsWrite,
          R"roff(.B limits\-write \-\-group \fIalarm\fB|\fIcontrol\fB \-\-ch1 \fIUPPER\fB:\fILOWER\fR [\fB\-\-ch2 \fIUPPER\fB:\fILOWER\fR]
Write the limits; the upper limit may not be below the lower one, and each
must lie within \-3276.8..3276.7, what the frame's tenths carry.
.B \-\-ch2
is needed on two\-channel kinds.)roff", {&kWriteAlarmLimits, &kWriteControlLimits}}},
        {"switches", "set-address",
         {"switches-read", "--group calib|alarm|control",
          "read the on/off switches of both channels",
          {"group"}, RunSwitchesRead,
          R"roff(.B switches\-read \-\-group \fIcalib\fB|\fIalarm\fB|\fIcontrol
Read the on/off switches of both channels.)roff"},
         {"switches-write", "--group calib|alarm|control --ch1 on|off [--ch2 on|off]",
          "write the switches (--ch2 is needed on two-channel kinds)",
          {"group", "ch1", "ch2"}, RunSwitchesWrite,
          R"roff(.B switches\-write \-\-group \fIcalib\fB|\fIalarm\fB|\fIcontrol\fB \-\-ch1 \fIon\fB|\fIoff\fR [\fB\-\-ch2 \fIon\fB|\fIoff\fR]
Write the switches.
.B \-\-ch2
is needed on two\-channel kinds.)roff", {&kWriteCalibrationSwitches, &kWriteAlarmSwitches, &kWriteControlSwitches}}},
    };
}

}  // namespace ravex::operations
