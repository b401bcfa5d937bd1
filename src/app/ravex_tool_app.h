// The application object: sets up Qt, keeps Enter and Esc from the main
// window, runs the main window and releases the shared serial channel at the end.
#pragma once

#include <QApplication>

#include <memory>
#include <string>

#include "platform/application.h"

namespace ravex::app {

// Shows the serial channel's configuration error box: at once on the UI
// thread, posted to it from a worker.
void ShowPortErrorBox(const std::string& text, const std::string& caption);

class CRavexToolApp {
public:
    CRavexToolApp(int& argc, char** argv);
    ~CRavexToolApp();

    // Runs the whole program; returns the process exit code.
    int Run();

    bool InitInstance();
    int ExitInstance();

private:
    QApplication m_app;
    std::unique_ptr<platform::CKeyFilter> m_pKeyFilter;  // stands in for the keyboard hook
};

}  // namespace ravex::app
