// Live channel values.
#include "app/ravex_tool_dlg.h"
#include "protocol/device_requests.h"
#include "resources/dialog_ids.h"

namespace ravex::app {

using namespace ravex::protocol;
using namespace ravex::resources;

void CRavexToolDlg::OnReadRealtime() {
    const Bytes request = BuildReadLiveValuesRequest(DeviceAddress());
    // The size is set before the exchange because it tells DeviceTransact how many bytes to wait
    // for.
    Bytes reply(kLiveValuesReplyLength, 0);
    const bool ok = DeviceTransact(request, reply);
    // A failed exchange and an undecodable reply both end as nullopt, so either leaves the old
    // values on screen.
    const auto values = ok ? DecodeLiveValuesReply(reply, ChannelCount) : std::nullopt;
    if (!values) {
        Message(kMsgReadFailed);
        return;
    }
    SetDlgItemText(IDC_LIVE_CH1, QString::fromStdString(values->channel1));
    SetDlgItemText(IDC_LIVE_CH2, QString::fromStdString(values->channel2));
}

}  // namespace ravex::app
