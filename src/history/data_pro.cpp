/*
 * Shows how far a download has come and passes a wish to stop on to the handler, without closing
 * the window itself.
 */
#include "history/data_pro.h"

#include <QProgressBar>

#include <algorithm>

#include "resources/dialog_ids.h"
#include "resources/templates.h"

namespace ravex::history {

using namespace ravex::resources;

CDataPro::CDataPro(QWidget* owner) : CDialog(ProgressDialogTemplate(), owner) {}

void CDataPro::SetProgress(int received, int expected) {
    auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(IDC_PROGRESS_BAR));
    if (bar == nullptr) {
        return;
    }
    // The maximum is at least 1 because Qt shows a range of 0 to 0 as a busy indicator, not as an
    // empty bar.
    bar->setRange(0, std::max(expected, 1));
    bar->setValue(std::clamp(received, 0, std::max(expected, 1)));
}

int CDataPro::ProgressValue() const {
    const auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(IDC_PROGRESS_BAR));
    return bar ? bar->value() : 0;
}

void CDataPro::OnCancel() {
    if (m_onCancel) {
        m_onCancel();
    }
}

}  // namespace ravex::history
