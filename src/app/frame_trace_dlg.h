// The frame trace window ("通信记录"): every frame on the links while it is
// shown, with the time, the link, the direction, the bytes and what the link
// made of them. The trace is on exactly while the window is shown.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>

#include <deque>
#include <mutex>
#include <vector>

#include "link/frame_trace.h"

class QFileDevice;
class QPushButton;
class QTableView;

namespace ravex::app {

inline constexpr const char* kFrameTraceCaption = "通信记录";
inline constexpr const char* kMsgTraceSaveFailed = "通信记录保存失败";
// Rows kept; the oldest go first, so that a day-long trace cannot eat the memory.
inline constexpr int kMaxTraceRows = 50'000;

// The rows of the trace. Events are kept as they came; their texts are made
// only when a view asks for a cell.
class CFrameTraceModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { kTime, kLink, kDirection, kBytes, kCheck, kColumnCount };

    explicit CFrameTraceModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Adds the events at the end, dropping the oldest rows beyond kMaxTraceRows.
    void Append(std::vector<link::FrameTraceEvent> events);
    void Clear();

    QString CellText(int row, int column) const;
    // A row as one line of the saved file: the cells, tab-separated.
    QString RowLine(int row) const;

  private:
    std::deque<link::FrameTraceEvent> rows_;
};

class CFrameTraceDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CFrameTraceDlg(QWidget* parent = nullptr);
    ~CFrameTraceDlg() override;

    // Writes every row as a UTF-8 line to `path`; on failure the box
    // "通信记录保存失败" is shown and false returned.
    bool SaveTo(const QString& path);

    CFrameTraceModel* Model() const { return model_; }
    QTableView* Table() const { return table_; }
    QPushButton* ClearButton() const { return clear_; }
    QPushButton* SaveButton() const { return save_; }
    QPushButton* CloseButton() const { return close_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void StartTrace();
    void StopTrace();
    // Called on any thread by the links.
    void Enqueue(const link::FrameTraceEvent& event);
    // UI thread: moves what the links queued into the table.
    void TakeQueued();
    void OnSave();
    bool WriteRows(QFileDevice& file) const;

    CFrameTraceModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* close_ = nullptr;

    std::mutex queueMutex_;
    std::deque<link::FrameTraceEvent> queue_;  // guarded by queueMutex_
    bool takePosted_ = false;                  // guarded by queueMutex_
};

}  // namespace ravex::app
