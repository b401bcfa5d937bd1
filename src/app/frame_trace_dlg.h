// The frame trace window ("通信记录").
#pragma once

#include <QDialog>

namespace ravex::app {

class CFrameTraceDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CFrameTraceDlg(QWidget* parent = nullptr);
};

}  // namespace ravex::app
