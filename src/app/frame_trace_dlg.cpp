#include "app/frame_trace_dlg.h"

namespace ravex::app {

CFrameTraceDlg::CFrameTraceDlg(QWidget* parent) : QDialog(parent) {}

}  // namespace ravex::app
