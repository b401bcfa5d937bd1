// The history chart: the listed records as two series over time, each channel
// on its own y axis, the alarm limits as lines, zoom and pan with mouse and
// keys, and the picture saved as PNG. A window of its own beside the main
// window; it draws what the history list holds and follows it.
#pragma once

#include <QDialog>
#include <QtCharts/QChartView>

#include <functional>
#include <optional>

#include "history/chart_data.h"

class QLabel;
class QPushButton;
class QValueAxis;

namespace ravex::history {

// Caption of the window and the main window's button text.
inline constexpr const char kChartCaption[] = "历史曲线";
inline constexpr const char kChartButtonText[] = "曲线";
inline constexpr const char kMsgChartSaved[] = "图片保存成功";
inline constexpr const char kMsgChartSaveFailed[] = "图片保存失败";

// What the chart is drawn from, asked for on every refresh.
struct ChartSource {
    std::vector<ChartCells> rows;
    int deviceKind = 1;
    std::array<std::string, 4> alarmTexts;  // channel 1 upper, lower, channel 2 upper, lower
    // The logger's recording interval in minutes, where the window read it.
    std::optional<std::int64_t> recordingInterval;
};

// The plot area: a rubber band zooms, the wheel zooms about the pointer, the
// middle button or Ctrl with the left one drags the view, the arrow keys
// move it, + and - zoom, Home or a right click shows everything again.
class CHistoryChartView : public QChartView {
    Q_OBJECT
  public:
    explicit CHistoryChartView(QChart* chart, QWidget* parent = nullptr);
    // What a right click and Home do: everything shown again.
    void SetShowAll(std::function<void()> showAll) { showAll_ = std::move(showAll); }

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void ShowAll();

    std::function<void()> showAll_;
    bool panning_ = false;
    QPoint lastPan_;
};

class CHistoryChartDlg : public QDialog {
    Q_OBJECT
  public:
    using SourceFunction = std::function<ChartSource()>;
    explicit CHistoryChartDlg(SourceFunction source, QWidget* parent = nullptr);

    // Draws the list as it stands now.
    void Refresh();
    // Asks for a refresh once control returns to the event loop; many requests
    // in a row (a list filling row by row) draw once.
    void ScheduleRefresh();
    // Writes the chart as it is shown to `path` as PNG; false when it cannot.
    bool SaveImage(const QString& path);
    // Shows every point again after zooming or panning.
    void ResetZoom();

    QChart* Chart() const { return chart_; }
    CHistoryChartView* View() const { return view_; }
    QLabel* SummaryLine() const { return summary_; }
    // The figures of the drawn records, as the report gives them.
    QLabel* FiguresLine() const { return figures_; }
    QPushButton* SaveButton() const { return save_; }
    QPushButton* ResetButton() const { return reset_; }
    // What the last refresh drew.
    const ChartData& Data() const { return data_; }

    // The time axis: milliseconds of the stamps read as UTC, labelled alike.
    QValueAxis* TimeAxis() const { return timeAxis_; }

  private:
    // The ranges of the three axes as shown.
    struct ViewRanges {
        double timeLow = 0, timeHigh = 0, low1 = 0, high1 = 0, low2 = 0, high2 = 0;
        bool operator==(const ViewRanges&) const = default;
    };
    ViewRanges CurrentRanges() const;
    void ApplyRanges(const ViewRanges& ranges);
    // True when `a` draws exactly the points `b` did.
    static bool SameDrawing(const ChartData& a, const ChartData& b);
    void OnSave();

    SourceFunction source_;
    QChart* chart_ = nullptr;
    CHistoryChartView* view_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* figures_ = nullptr;
    QPushButton* reset_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* close_ = nullptr;
    ChartData data_;
    ChartData drawn_;  // what the axes were last built for
    QValueAxis* timeAxis_ = nullptr;
    QValueAxis* axis1_ = nullptr;
    QValueAxis* axis2_ = nullptr;
    ViewRanges full_;  // everything shown
    bool refreshPending_ = false;
};

}  // namespace ravex::history
