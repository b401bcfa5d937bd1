// The real main window, with the members the tests and the benchmarks look
// at or set up made visible. It adds nothing else: every handler, every
// exchange and every control is CRavexToolDlg's own.
#pragma once

#include "app/ravex_tool_dlg.h"

namespace ravex::app {

class CRavexToolDlgProbe : public CRavexToolDlg {
public:
    using CRavexToolDlg::CRavexToolDlg;

    // The link and the logger kind as the operator set them.
    using CRavexToolDlg::ChannelCount;
    using CRavexToolDlg::LinkMode;
    // What ReadNetEndpoint read last.
    using CRavexToolDlg::m_nTcpPort;
    using CRavexToolDlg::m_strIpAddress;
    // The panels and the windows of the main window.
    using CRavexToolDlg::m_dlgArchive;
    using CRavexToolDlg::m_dlgChart;
    using CRavexToolDlg::m_dlgLabel;
    using CRavexToolDlg::m_dlgPortDoctor;
    using CRavexToolDlg::m_dlgProgress;
    using CRavexToolDlg::m_panelGprs;
    using CRavexToolDlg::m_panelTH;
    using CRavexToolDlg::m_panelTT;
    // The history list, its label filter and what the list counts.
    using CRavexToolDlg::m_comboFilter;
    using CRavexToolDlg::m_labelIds;
    using CRavexToolDlg::m_listHistory;
    using CRavexToolDlg::m_nRecordCount;
    // The recording interval the window last read from a logger.
    using CRavexToolDlg::ReadIntervalOf;
    // The logger's buttons and their handlers.
    using CRavexToolDlg::CommandRoute;
    using CRavexToolDlg::DeviceCommands;
};

}  // namespace ravex::app
