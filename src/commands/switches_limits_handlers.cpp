// Calibration, alarm and control switches; alarm and control limits.
#include "app/ravex_tool_dlg.h"
#include "protocol/device_requests.h"
#include "resources/dialog_ids.h"

namespace ravex::app {

using namespace ravex::protocol;
using namespace ravex::resources;

namespace {

// Reading and writing take their check boxes from the same pair, so a group cannot be read into
// one set and written from another.
struct SwitchControls {
    int channel1;
    int channel2;
};

// Control leaves the switch and shares the final return, which also gives a result for a value
// outside the enumerators.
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
    // Indexed by channel - 1, so channel 2 is at index 1.
    int upper[2];
    int lower[2];
};

LimitControls ControlsOf(LimitGroup group) {
    if (group == LimitGroup::Alarm) {
        return {{IDC_ALARM_CH1_UPPER, IDC_ALARM_CH2_UPPER}, {IDC_ALARM_CH1_LOWER, IDC_ALARM_CH2_LOWER}};
    }
    return {{IDC_CONTROL_CH1_UPPER, IDC_CONTROL_CH2_UPPER},
            {IDC_CONTROL_CH1_LOWER, IDC_CONTROL_CH2_LOWER}};
}

}  // namespace

// Both channels come in one reply. The boxes change only once it has been decoded; after a failure
// they still show the earlier states.
void CRavexToolDlg::ReadSwitches(SwitchGroup group) {
    const Bytes request = BuildReadSwitchRequest(group, DeviceAddress());
    Bytes reply(kSwitchReplyLength, 0);
    const bool ok = DeviceTransact(request, reply);
    const auto states = ok ? DecodeSwitchReply(reply) : std::nullopt;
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
    // Both boxes are read and sent together, whatever ChannelCount says.
    const SwitchStates states{IsDlgButtonChecked(controls.channel1),
                              IsDlgButtonChecked(controls.channel2)};
    const Bytes request = BuildWriteSwitchRequest(group, DeviceAddress(), states);
    Bytes reply(kShortReplyLength, 0);
    const bool exchanged = DeviceTransact(request, reply);
    Message(SwitchWriteMessage(exchanged));
}

// Makes one exchange per channel, so one channel may be refreshed while the other keeps its old
// texts.
void CRavexToolDlg::ReadLimits(LimitGroup group) {
    const auto controls = ControlsOf(group);
    const int channels = HasChannel2(ChannelCount) ? 2 : 1;
    // With one channel, read[1] stays false although nothing failed; LimitsReadMessages is given
    // ChannelCount as well, so it can tell the two cases apart.
    bool read[2] = {false, false};
    // Channel 2 is read whatever became of channel 1.
    for (int channel = 1; channel <= channels; ++channel) {
        const Bytes request = BuildReadLimitsRequest(group, DeviceAddress(), channel);
        Bytes reply(kLimitsReplyLength, 0);
        const bool ok = DeviceTransact(request, reply);
        if (const auto texts = ok ? DecodeLimitsReply(reply) : std::nullopt) {
            SetDlgItemText(controls.upper[channel - 1], QString::fromStdString(texts->upper));
            SetDlgItemText(controls.lower[channel - 1], QString::fromStdString(texts->lower));
            read[channel - 1] = true;
        }
    }
    // Shown after the last exchange, so no message box holds up the reading of channel 2.
    for (const auto& text : LimitsReadMessages(group, ChannelCount, read[0], read[1])) {
        Message(text);
    }
}

// Parses the edits of both channels and checks them together before the first exchange. A refusal
// over channel 2 therefore also keeps channel 1 from being sent.
void CRavexToolDlg::WriteLimits(LimitGroup group) {
    const auto controls = ControlsOf(group);
    ChannelLimits limits[2];
    for (int i = 0; i < 2; ++i) {
        limits[i] = ParseChannelLimits(GetDlgItemText(controls.upper[i]).toStdString(),
                                       GetDlgItemText(controls.lower[i]).toStdString());
    }
    if (const auto refusal = CheckLimits(limits[0], limits[1], ChannelCount)) {
        Message(*refusal);
        return;
    }
    const int channels = HasChannel2(ChannelCount) ? 2 : 1;
    bool written[2] = {false, true};  // with one channel, channel 2 counts as written
    for (int channel = 1; channel <= channels; ++channel) {
        const Bytes request =
            BuildWriteLimitsRequest(group, DeviceAddress(), channel, limits[channel - 1]);
        Bytes reply(kShortReplyLength, 0);
        // A failure on channel 1 does not stop channel 2, so the logger can end up with new limits
        // on one channel only: {false, true} means that just channel 2 was written. Nothing is
        // rolled back; the messages below get both results.
        written[channel - 1] = DeviceTransact(request, reply);
    }
    for (const auto& text : LimitsWriteMessages(group, ChannelCount, written[0], written[1])) {
        Message(text);
    }
}

// The button handlers only choose the group; the group selects both the request and the controls,
// so a new group needs an entry in ControlsOf too.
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

}  // namespace ravex::app
