// The window shown over the main window while the history downloads: its
// text, how much of the bulk reply has arrived, and a button to stop.
#pragma once

#include <functional>

#include "platform/dialog.h"

namespace ravex::history {

class CDataPro : public platform::CDialog {
    Q_OBJECT
public:
    explicit CDataPro(QWidget* owner);

    // Bytes of the bulk reply received of those expected; 0 expected empties the bar.
    void SetProgress(int received, int expected);
    int ProgressValue() const;
    // Called on the UI thread when the operator asks to stop (button, Esc,
    // close button). The window stays up until the download closes it.
    void SetCancelHandler(std::function<void()> handler) { m_onCancel = std::move(handler); }

protected:
    void OnCancel() override;
    // Enter away from the button: the window stays until the download ends.
    void OnOK() override {}

private:
    std::function<void()> m_onCancel;
};

}  // namespace ravex::history
