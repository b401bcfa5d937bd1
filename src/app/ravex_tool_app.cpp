#include "app/ravex_tool_app.h"

#include <QString>

#include "app/ravex_tool_dlg.h"
#include "link/serial_port.h"
#include "platform/message_box.h"

namespace ravex::app {

CRavexToolApp::CRavexToolApp(int& argc, char** argv) : m_app(argc, argv) {
    QApplication::setApplicationName(QStringLiteral("RavexTool"));
    QApplication::setApplicationDisplayName(QStringLiteral("RavexTool"));
}

CRavexToolApp::~CRavexToolApp() = default;

int CRavexToolApp::Run() {
    InitInstance();
    return ExitInstance();
}

bool CRavexToolApp::InitInstance() {
    if (!m_pKeyFilter) {
        m_pKeyFilter = std::make_unique<platform::CKeyFilter>();
        m_app.installEventFilter(m_pKeyFilter.get());
    }
    // The serial channel's configuration error box.
    link::SetPortErrorSink([](const std::string& text, const std::string& caption) {
        platform::MessageBox(nullptr, QString::fromStdString(text), QString::fromStdString(caption),
                             platform::MessageIcon::Stop);
    });

    {
        CRavexToolDlg dlg;
        m_pKeyFilter->SetMainWindow(&dlg);
        dlg.DoModal();
        m_pKeyFilter->SetMainWindow(nullptr);
    }
    return false;
}

int CRavexToolApp::ExitInstance() {
    link::ReleaseSharedPort();
    link::SetPortErrorSink(nullptr);
    if (m_pKeyFilter) {
        m_app.removeEventFilter(m_pKeyFilter.get());
        m_pKeyFilter.reset();
    }
    return 0;
}

}  // namespace ravex::app
