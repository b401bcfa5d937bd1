// Recording parameters and clearing the stored history.
#include "app/ravex_tool_dlg.h"
#include "protocol/device_requests.h"
#include "link/net_link.h"
#include "link/serial_port.h"
#include "link/var_reply.h"
#include "platform/application.h"
#include "resources/dialog_ids.h"

namespace ravex::app {

using namespace ravex::protocol;
using namespace ravex::resources;

void CRavexToolDlg::OnReadRecordParams() {
    const Bytes request = BuildReadRecordParamsRequest(DeviceAddress());
    std::optional<Bytes> reply;
    {
        // The block ends the busy cursor before a message box can appear.
        platform::CWaitCursor busy;
        // No reply length is given here, unlike in the fixed-length commands below; the bytes come
        // back as the result, or nothing on failure.
        reply = link::TransactVarReply(LinkMode == 1, ComNumber(), this, request, this);
    }
    const auto reading = reply ? DecodeRecordParamsReply(*reply) : std::nullopt;
    if (!reading) {
        Message(kMsgReadFailed);
        return;
    }
    // The unit's number doubles as the radio index, here and in the write below, so the RecordUnit
    // values must keep matching the radios: 1 is minutes.
    m_nRecordUnit = static_cast<int>(reading->unit);
    UpdateData(false);
    SetDlgItemText(IDC_RECORD_INTERVAL, QString::fromStdString(reading->intervalText));
    SetDlgItemText(IDC_STORAGE_CAPACITY, QString::fromStdString(reading->capacityText));
}

void CRavexToolDlg::OnWriteRecordParams() {
    // Only the unit comes from the radios here; the address edits are not validated.
    const int unitIndex = IsDlgButtonChecked(IDC_UNIT_MINUTES) ? 1 : 0;
    m_nRecordUnit = unitIndex;
    const auto unit = static_cast<RecordUnit>(unitIndex);
    const int interval = GetDlgItemInt(IDC_RECORD_INTERVAL);
    const int capacity = GetDlgItemInt(IDC_STORAGE_CAPACITY);
    // Checked before the request is built, so refused values never reach the logger.
    if (const auto refusal = CheckRecordParams(unit, interval, capacity)) {
        Message(*refusal);
        return;
    }
    const Bytes request = BuildWriteRecordParamsRequest(DeviceAddress(), unit, interval, capacity);
    Bytes reply(kShortReplyLength, 0);
    const bool exchanged = DeviceTransact(request, reply);
    // The reply is handed over even after a failed exchange; the text depends on the link and the
    // unit as well as on the outcome.
    Message(RecordParamsWriteMessage(LinkMode == 1 ? LinkKind::Tcp : LinkKind::Serial, unit, exchanged, reply));
}

void CRavexToolDlg::OnClearHistory() {
    const Bytes request = BuildClearHistoryRequest(DeviceAddress());
    Bytes reply(kShortReplyLength, 0);
    const bool exchanged = DeviceTransact(request, reply);
    // Success is judged by the exchange alone; the reply bytes are not looked at here.
    Message(ClearHistoryMessage(exchanged));
}

}  // namespace ravex::app
