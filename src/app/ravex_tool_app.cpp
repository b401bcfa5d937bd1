#include "app/ravex_tool_app.h"

#include <QString>
#include <QThread>

#include "app/port_doctor_dlg.h"
#include "app/ravex_tool_dlg.h"
#include "app/session.h"
#include "link/serial_port.h"
#include "platform/message_box.h"
#include "platform/qt_translations.h"

namespace ravex::app {

// Shown from inside an exchange: a worker thread must not wait for the UI
// thread here, which may itself be waiting for that exchange to end.
void ShowPortErrorBox(const std::string& text, const std::string& caption) {
    const QString boxText = QString::fromStdString(text);
    const QString boxCaption = QString::fromStdString(caption);
    auto show = [boxText, boxCaption] {
        platform::MessageBox(nullptr, boxText, boxCaption, platform::MessageIcon::Stop);
    };
    if (QThread::currentThread() == qApp->thread()) {
        show();
    } else {
        QMetaObject::invokeMethod(qApp, show, Qt::QueuedConnection);
    }
}

CRavexToolApp::CRavexToolApp(int& argc, char** argv) : m_app(argc, argv) {
    QApplication::setApplicationName(QStringLiteral("RavexTool"));
    QApplication::setApplicationDisplayName(QStringLiteral("RavexTool"));
    // Ties the window to its menu entry (the installed .desktop file).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.ravextool.RavexTool"));
    platform::InstallQtTranslations();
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
    link::SetPortErrorSink(ShowPortErrorBox);
    // A port that cannot be opened is explained after the command's own message.
    EnablePortDiagnosis(true);

    {
        // In controlled mode nobody sees the window before signing in.
        CSession session;
        if (!session.Begin(nullptr)) {
            return false;
        }
        CRavexToolDlg dlg;
        dlg.Create();
        session.SetParentWindow(&dlg);
        session.OnChanged([&dlg] { dlg.ShowWho(); });
        session.OnQuit([&dlg] { dlg.close(); });
        dlg.SetSession(&session);
        m_pKeyFilter->SetMainWindow(&dlg);
        dlg.DoModal();
        m_pKeyFilter->SetMainWindow(nullptr);
    }
    return false;
}

int CRavexToolApp::ExitInstance() {
    link::ReleaseSharedPort();
    link::SetPortErrorSink(nullptr);
    EnablePortDiagnosis(false);
    if (m_pKeyFilter) {
        m_app.removeEventFilter(m_pKeyFilter.get());
        m_pKeyFilter.reset();
    }
    return 0;
}

}  // namespace ravex::app
