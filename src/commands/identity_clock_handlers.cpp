// Identity and clock commands of the main window.
#include <ctime>

#include "app/ravex_tool_dlg.h"
#include "protocol/device_requests.h"
#include "resources/dialog_ids.h"

namespace ravex::app {

using namespace ravex::protocol;
using namespace ravex::resources;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void CRavexToolDlg::OnReadVersion() {
    const Bytes request = BuildReadVersionRequest(DeviceAddress());
    Bytes reply(kVersionReplyLength, 0);
    const bool ok = DeviceTransact(request, reply);
    const auto version = ok ? DecodeVersionReply(reply) : std::nullopt;
    if (!version) {
        Message(kMsgReadFailed);
        return;
    }
    SetDlgItemText(IDC_HARDWARE_VERSION, Q(version->hardware));
    SetDlgItemText(IDC_SOFTWARE_VERSION, Q(version->software));
}

void CRavexToolDlg::OnSetAddress() {
    if (!UpdateData(true)) {
        return;  // the validation message has been shown; nothing is sent
    }
    const Bytes request = BuildSetAddressRequest(m_nOldAddr, m_nNewAddr);
    Bytes reply(kShortReplyLength, 0);
    if (!DeviceTransact(request, reply)) {
        Message(kMsgAddressSetFailed);
        return;
    }
    SetDlgItemText(IDC_DEVICE_ADDRESS, Q(NewAddressText(m_nNewAddr)));
    Message(kMsgAddressSetSucceeded);
}

void CRavexToolDlg::OnReadClock() {
    const Bytes request = BuildReadClockRequest(DeviceAddress());
    Bytes reply(kClockReplyLength, 0);
    const bool ok = DeviceTransact(request, reply);
    const auto text = ok ? DecodeClockReply(reply) : std::nullopt;
    if (!text) {
        Message(kMsgClockReadFailed);
        return;
    }
    SetDlgItemText(IDC_DEVICE_CLOCK, Q(*text));
}

void CRavexToolDlg::OnWriteClock() {
    // The PC's time is taken once, at the press, before anything else.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const Bytes request = BuildWriteClockRequest(ClockTimeFromTm(local));
    Bytes reply(kShortReplyLength, 0);
    const bool ok = DeviceTransact(request, reply);
    const auto address = ok ? DecodeWriteClockReply(reply) : std::nullopt;
    if (!address) {
        Message(kMsgClockSetFailed);
        return;
    }
    // The logger that answered reports its own address; later commands use it.
    SetDlgItemText(IDC_DEVICE_ADDRESS, Q(*address));
    Message(kMsgClockSetSucceeded);
}

}  // namespace ravex::app
