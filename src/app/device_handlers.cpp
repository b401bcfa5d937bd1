// The main window's device commands: identity and clock, recording
// parameters, switches and limits, live values. Each reads its controls,
// calls one Logger method (a write: the operations/ function that performs
// and names it) and writes the controls or shows the message.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/ravex_tool_dlg.h"
#include "operations/perform.h"
#include "protocol/device_requests.h"
#include "resources/dialog_ids.h"

namespace ravex::app {

using namespace ravex::protocol;
using namespace ravex::resources;

namespace {

// Takes the string as UTF-8, which is what fromStdString expects, so the Chinese messages and
// number texts pass through unchanged.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The check box IDs of one switch group, so that ReadSwitches and WriteSwitches can serve the
// three groups with the same code.
struct SwitchControls {
    int channel1;
    int channel2;
};

// The Control case leaves the switch and shares the final return, which also gives the function a
// result for a value outside the enumerators. There is no default label, so a compiler that checks
// enum switches can point out a new group; without its own case, that group would get the control
// group's boxes.
SwitchControls ControlsOf(SwitchGroup group) {
    switch (group) {
        case SwitchGroup::Calibration:
            return {IDC_CALIB_SWITCH_CH1, IDC_CALIB_SWITCH_CH2};
        case SwitchGroup::Alarm:
            return {IDC_ALARM_SWITCH_CH1, IDC_ALARM_SWITCH_CH2};
        case SwitchGroup::Control:
            break;
    }
    return {IDC_CONTROL_SWITCH_CH1, IDC_CONTROL_SWITCH_CH2};
}

// Upper and lower edit of each channel.
struct LimitControls {
    // Index 0 is channel 1 and index 1 is channel 2, in both arrays. The loops in ReadLimits and
    // WriteLimits use the same index for the controls and for the logger's values, so the order
    // must match.
    int upper[2];
    int lower[2];
};

// Picks by comparison with Alarm, so whatever is not Alarm gets the control group's edits. A third
// limit group would need its own branch here.
LimitControls ControlsOf(LimitGroup group) {
    if (group == LimitGroup::Alarm) {
        return {{IDC_ALARM_CH1_UPPER, IDC_ALARM_CH2_UPPER}, {IDC_ALARM_CH1_LOWER, IDC_ALARM_CH2_LOWER}};
    }
    return {{IDC_CONTROL_CH1_UPPER, IDC_CONTROL_CH2_UPPER},
            {IDC_CONTROL_CH1_LOWER, IDC_CONTROL_CH2_LOWER}};
}

}  // namespace

// Every button of the logger's groups and its handler. A new button is a row
// here, with its handler written as a function of the window beside it:
//     {IDC_READ_FOO, [](CRavexToolDlg& dlg) { dlg.ReadFoo…; }},
std::span<const CRavexToolDlg::CommandRoute> CRavexToolDlg::DeviceCommands() {
    // Must stay static: the returned span refers to this array without owning it, and would dangle
    // if the array ended with the call.
    static constexpr CommandRoute kRoutes[] = {
        {IDC_SET_ADDRESS, &CRavexToolDlg::OnSetAddress},
        {IDC_READ_VERSION, &CRavexToolDlg::OnReadVersion},
        {IDC_READ_CLOCK, &CRavexToolDlg::OnReadClock},
        {IDC_WRITE_CLOCK, &CRavexToolDlg::OnWriteClock},
        {IDC_READ_RECORD_PARAMS, &CRavexToolDlg::OnReadRecordParams},
        {IDC_WRITE_RECORD_PARAMS, &CRavexToolDlg::OnWriteRecordParams},
        {IDC_CLEAR_HISTORY, &CRavexToolDlg::OnClearHistory},
        {IDC_READ_CALIB_SWITCH, &CRavexToolDlg::OnReadCalibSwitch},
        {IDC_WRITE_CALIB_SWITCH, &CRavexToolDlg::OnWriteCalibSwitch},
        {IDC_READ_ALARM_LIMITS, &CRavexToolDlg::OnReadAlarmLimits},
        {IDC_WRITE_ALARM_LIMITS, &CRavexToolDlg::OnWriteAlarmLimits},
        {IDC_READ_ALARM_SWITCH, &CRavexToolDlg::OnReadAlarmSwitch},
        {IDC_WRITE_ALARM_SWITCH, &CRavexToolDlg::OnWriteAlarmSwitch},
        {IDC_READ_CONTROL_LIMITS, &CRavexToolDlg::OnReadControlLimits},
        {IDC_WRITE_CONTROL_LIMITS, &CRavexToolDlg::OnWriteControlLimits},
        {IDC_READ_CONTROL_SWITCH, &CRavexToolDlg::OnReadControlSwitch},
        {IDC_WRITE_CONTROL_SWITCH, &CRavexToolDlg::OnWriteControlSwitch},
        {IDC_READ_LIVE, &CRavexToolDlg::OnReadRealtime},
    };
    return kRoutes;
}

// --- identity and clock ----------------------------------------------------------

void CRavexToolDlg::OnReadVersion() {
    // An empty result returns early, so after a failed read both version fields and m_readVersions
    // keep what an earlier read put there.
    const auto version = WithLogger([](device::Logger& logger) { return logger.ReadVersion(); });
    if (!version) {
        Message(kMsgReadFailed);
        return;
    }
    // The texts are made once, so that the versions kept in m_readVersions are exactly those on
    // display.
    const std::string hardware = VersionText(version->hardware);
    const std::string software = VersionText(version->software);
    SetDlgItemText(IDC_HARDWARE_VERSION, Q(hardware));
    SetDlgItemText(IDC_SOFTWARE_VERSION, Q(software));
    // A download at this address over this link stores them with its records.
    m_readVersions = ReadVersions{CurrentAuditContext(), hardware, software};
}

void CRavexToolDlg::OnSetAddress() {
    if (!UpdateData(true)) {
        return;  // the validation message has been shown; nothing is sent
    }
    // Taken once before the write, so the operation and its audit entry carry the same value.
    const operations::Acting by = CurrentActing();
    const auto set = WithLogger([&](device::Logger& logger) {
        return operations::SetAddress(by, logger, m_nOldAddr, m_nNewAddr);
    });
    // Audited at the address it was sent to.
    const AuditContext where = CurrentAuditContext();
    // One string is both shown and audited, so the record says what the operator was told.
    const std::string result = operations::Told(set, set.answer ? kMsgAddressSetSucceeded : kMsgAddressSetFailed);
    // The address edit changes only after an answer, and after `where` was captured above. Moving
    // this before the capture would file the write under the new address instead of the one it was
    // sent to.
    if (set.answer) {
        SetDlgItemText(IDC_DEVICE_ADDRESS, Q(NewAddressText(m_nNewAddr)));
    }
    // The outcome is shown before the audit is attempted. If the audit then fails, a second
    // message says so; the write to the logger is not undone and its result stands.
    Message(result);
    if (auto error = AuditWindowWrite(where, by, set.write, result)) {
        Message("审计记录未能存入档案：" + *error);
    }
}

void CRavexToolDlg::OnReadClock() {
    const auto clock = WithLogger([](device::Logger& logger) { return logger.ReadClock(); });
    if (!clock) {
        Message(kMsgClockReadFailed);
        return;
    }
    // Shows the clock as it was at the moment of reading; the text does not run on. A failed read
    // leaves the earlier text in place.
    SetDlgItemText(IDC_DEVICE_CLOCK, Q(ClockText(*clock)));
}

void CRavexToolDlg::OnWriteClock() {
    // The PC's time is taken once, at the press, before anything else.
    const std::time_t now = std::time(nullptr);
    // Broken down in the PC's time zone, so the logger is set to local time, not UTC. The _r form
    // fills our own struct rather than the C library's shared one.
    std::tm local{};
    localtime_r(&now, &local);
    const ClockTime time = ClockTimeFromTm(local);
    // Captured before the write because a successful one replaces the address edit further down.
    // The audit entry then names the address that was set when the button was pressed.
    const AuditContext where = CurrentAuditContext();
    const operations::Acting by = CurrentActing();
    const auto written =
        WithLogger([&](device::Logger& logger) { return operations::WriteClock(by, logger, time); });
    // Success and the logger's address arrive as one optional: a value means the clock was set and
    // says which address answered, while empty means failure and leaves the address edit alone.
    const std::optional<int>& address = written.answer;
    const std::string result = operations::Told(written, address ? kMsgClockSetSucceeded : kMsgClockSetFailed);
    if (address) {
        // The logger that answered reports its own address; later commands use it.
        SetDlgItemText(IDC_DEVICE_ADDRESS, Q(FormatInteger(*address)));
    }
    Message(result);
    if (auto error = AuditWindowWrite(where, by, written.write, result)) {
        Message("审计记录未能存入档案：" + *error);
    }
}

// --- recording parameters and clearing the stored history --------------------------

std::optional<int> CRavexToolDlg::ReadIntervalOf(const std::string& link, int address) const {
    return IntervalAt(m_readInterval, link, address);
}

// Clears the held reading only if ReadIntervalOf finds one for this link and address. Otherwise
// nothing changes, so a reading that belongs to another logger survives and a repeated call has no
// effect.
void CRavexToolDlg::ForgetReadInterval(const std::string& link, int address) {
    if (ReadIntervalOf(link, address)) {
        m_readInterval.reset();
    }
}

void CRavexToolDlg::OnReadRecordParams() {
    const auto reading = WithLogger([](device::Logger& logger) { return logger.ReadRecordParams(); });
    if (!reading) {
        // Whatever answered before may not be the logger there now.
        m_readInterval.reset();
        Message(kMsgReadFailed);
        return;
    }
    // The unit reaches the radios through m_nRecordUnit and UpdateData(false), whereas interval
    // and capacity are set directly as text below. The member must be assigned before the call, or
    // the radios would show the previous unit.
    m_nRecordUnit = static_cast<int>(reading->unit);
    UpdateData(false);
    m_readInterval = IntervalOf(CurrentAuditContext(), reading->unit, reading->interval);
    SetDlgItemText(IDC_RECORD_INTERVAL, Q(FormatInteger(reading->interval)));
    SetDlgItemText(IDC_STORAGE_CAPACITY, Q(FormatInteger(reading->capacity)));
}

void CRavexToolDlg::OnWriteRecordParams() {
    // Only the unit comes from the radios here; the address edits are not validated.
    const int unitIndex = IsDlgButtonChecked(IDC_UNIT_MINUTES) ? 1 : 0;
    m_nRecordUnit = unitIndex;
    const auto unit = static_cast<RecordUnit>(unitIndex);
    const int interval = GetDlgItemInt(IDC_RECORD_INTERVAL);
    const int capacity = GetDlgItemInt(IDC_STORAGE_CAPACITY);
    // Checked before the logger is involved: a refusal here is shown, but nothing is sent or
    // audited, and m_readInterval stays as it was.
    if (const auto refusal = CheckRecordParams(unit, interval, capacity)) {
        Message(*refusal);
        return;
    }
    const operations::Acting by = CurrentActing();
    const auto written = WithLogger([&](device::Logger& logger) {
        return operations::WriteRecordParams(by, logger, unit, interval, capacity);
    });
    const bool accepted = written.answer;
    const std::string result =
        operations::Told(written, accepted ? kMsgRecordParamsSetSucceeded : kMsgRecordParamsSetFailed);
    // There are three outcomes for m_readInterval. An accepted write of 10 with minutes selected
    // replaces it with 10 minutes, without a further read; a write with a refusal keeps the
    // earlier reading; a write that was neither accepted nor refused clears it.
    if (accepted) {
        m_readInterval = IntervalOf(CurrentAuditContext(), unit, interval);
    } else if (!written.refusal) {
        // The logger may have taken the new interval without answering.
        m_readInterval.reset();
    }
    Message(result);
    // This command leaves the address edit alone, so unlike OnSetAddress and OnWriteClock it does
    // not have to keep a context from before the edit changed.
    Audit(by, written.write, result);
}

void CRavexToolDlg::OnClearHistory() {
    const operations::Acting by = CurrentActing();
    const auto cleared =
        WithLogger([&](device::Logger& logger) { return operations::ClearHistory(by, logger); });
    // The answer is turned into its text first, and Told then settles the final wording from the
    // whole result. That wording goes to both the message and the audit.
    const std::string result = operations::Told(cleared, ClearHistoryMessage(cleared.answer));
    Message(result);
    Audit(by, cleared.write, result);
}

// --- switches and limits -------------------------------------------------------------

void CRavexToolDlg::ReadSwitches(SwitchGroup group) {
    const auto states =
        WithLogger([group](device::Logger& logger) { return logger.ReadSwitches(group); });
    // Both channels come from one result, so either both boxes are updated or neither is.
    if (!states) {
        Message(kMsgReadFailed);
        return;
    }
    const auto controls = ControlsOf(group);
    CheckDlgButton(controls.channel1, states->channel1);
    CheckDlgButton(controls.channel2, states->channel2);
}

void CRavexToolDlg::WriteSwitches(SwitchGroup group) {
    const auto controls = ControlsOf(group);
    // Both channels are sent as their boxes stand, whichever of them the operator changed. This
    // function does not read the logger's present states first.
    const SwitchStates states{IsDlgButtonChecked(controls.channel1),
                              IsDlgButtonChecked(controls.channel2)};
    const operations::Acting by = CurrentActing();
    const auto written = WithLogger(
        [&](device::Logger& logger) { return operations::WriteSwitches(by, logger, group, states); });
    const std::string result = operations::Told(written, SwitchWriteMessage(written.answer));
    Message(result);
    Audit(by, written.write, result);
}

void CRavexToolDlg::ReadLimits(LimitGroup group) {
    const auto controls = ControlsOf(group);
    // Channel 2 is read whatever became of channel 1.
    const auto read = WithLogger(
        [&](device::Logger& logger) { return logger.ReadLimits(group, ChannelCount); });
    // Each channel has its own optional. If channel 1 failed and channel 2 gave an upper limit of
    // 300 tenths, the edits of channel 1 keep their text and the upper edit of channel 2 shows the
    // text for 300 tenths, that is 30.0.
    for (int i = 0; i < 2; ++i) {
        if (const auto& tenths = read[static_cast<std::size_t>(i)]) {
            SetDlgItemText(controls.upper[i], Q(TenthsText(tenths->upper)));
            SetDlgItemText(controls.lower[i], Q(TenthsText(tenths->lower)));
        }
    }
    // Runs after the edits are filled, so the values that did arrive are already in place when a
    // message appears. The texts depend on which of the two channels has a value.
    for (const auto& text : LimitsReadMessages(group, ChannelCount, read[0].has_value(),
                                               read[1].has_value())) {
        Message(text);
    }
}

void CRavexToolDlg::WriteLimits(LimitGroup group) {
    const auto controls = ControlsOf(group);
    std::array<ChannelLimits, 2> limits;
    // Both channels are parsed whatever ChannelCount is; CheckLimits and the write receive the
    // count along with both entries.
    for (int i = 0; i < 2; ++i) {
        limits[static_cast<std::size_t>(i)] =
            ParseChannelLimits(GetDlgItemText(controls.upper[i]).toStdString(),
                               GetDlgItemText(controls.lower[i]).toStdString());
    }
    // Both channels are checked together before anything is sent, so a refusal over one channel's
    // limits also keeps the other from being written. This refusal is shown but not audited.
    if (const auto refusal = CheckLimits(limits[0], limits[1], ChannelCount)) {
        Message(*refusal);
        return;
    }
    // With one channel, channel 2 counts as written.
    const operations::Acting by = CurrentActing();
    const auto written = WithLogger([&](device::Logger& logger) {
        return operations::WriteLimits(by, logger, group, ChannelCount, limits);
    });
    // A refusal from the operation gives one message in place of the per-channel ones, and the
    // per-channel answers are not looked at. Unlike the refusal by CheckLimits above, this one is
    // audited.
    if (written.refusal) {
        Message(*written.refusal);
        Audit(by, written.write, *written.refusal);
        return;
    }
    std::string result;
    for (const auto& text :
         LimitsWriteMessages(group, ChannelCount, written.answer[0], written.answer[1])) {
        Message(text);
        // Each text is shown by itself, but they are audited as a single entry: texts A and B
        // become "A\nB", with no line break before the first.
        result += (result.empty() ? "" : "\n") + std::string(text);
    }
    Audit(by, written.write, result);
}

// A route's handler gets nothing but the window, so these functions fix the group and leave the
// work to the four shared ones above.
void CRavexToolDlg::OnReadCalibSwitch() { ReadSwitches(SwitchGroup::Calibration); }
void CRavexToolDlg::OnWriteCalibSwitch() { WriteSwitches(SwitchGroup::Calibration); }
void CRavexToolDlg::OnReadAlarmSwitch() { ReadSwitches(SwitchGroup::Alarm); }
void CRavexToolDlg::OnWriteAlarmSwitch() { WriteSwitches(SwitchGroup::Alarm); }
void CRavexToolDlg::OnReadControlSwitch() { ReadSwitches(SwitchGroup::Control); }
void CRavexToolDlg::OnWriteControlSwitch() { WriteSwitches(SwitchGroup::Control); }
void CRavexToolDlg::OnReadAlarmLimits() { ReadLimits(LimitGroup::Alarm); }
void CRavexToolDlg::OnWriteAlarmLimits() { WriteLimits(LimitGroup::Alarm); }
void CRavexToolDlg::OnReadControlLimits() { ReadLimits(LimitGroup::Control); }
void CRavexToolDlg::OnWriteControlLimits() { WriteLimits(LimitGroup::Control); }

// --- live values ------------------------------------------------------------------------

void CRavexToolDlg::OnReadRealtime() {
    const auto values =
        WithLogger([this](device::Logger& logger) { return logger.ReadLiveValues(ChannelCount); });
    // A failed read leaves both live fields with the values of the last successful one.
    if (!values) {
        Message(kMsgReadFailed);
        return;
    }
    // Channel 1 is present whenever the read succeeded; channel 2 is optional even then. Writing a
    // text for the missing channel also replaces a number left there by an earlier read of a
    // two-channel logger.
    SetDlgItemText(IDC_LIVE_CH1, Q(TenthsText(values->channel1)));
    // A one-channel logger has no second value to show.
    SetDlgItemText(IDC_LIVE_CH2,
                   Q(values->channel2 ? TenthsText(*values->channel2) : std::string(kNoChannelText)));
}

}  // namespace ravex::app
