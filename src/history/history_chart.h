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
    void SetShowAll(std::function<void()> showAll) { m_showAll = std::move(showAll); }

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void ShowAll();

    std::function<void()> m_showAll;
    bool m_bPanning = false;
    QPoint m_lastPan;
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

    QChart* Chart() const { return m_chart; }
    CHistoryChartView* View() const { return m_view; }
    QLabel* SummaryLine() const { return m_summary; }
    // The figures of the drawn records, as the report gives them.
    QLabel* FiguresLine() const { return m_figures; }
    QPushButton* SaveButton() const { return m_save; }
    QPushButton* ResetButton() const { return m_reset; }
    // What the last refresh drew.
    const ChartData& Data() const { return m_data; }

    // The time axis: milliseconds of the stamps read as UTC, labelled alike.
    QValueAxis* TimeAxis() const { return m_timeAxis; }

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

    SourceFunction m_source;
    QChart* m_chart = nullptr;
    CHistoryChartView* m_view = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_figures = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_close = nullptr;
    ChartData m_data;
    ChartData m_drawn;  // what the axes were last built for
    QValueAxis* m_timeAxis = nullptr;
    QValueAxis* m_axis1 = nullptr;
    QValueAxis* m_axis2 = nullptr;
    ViewRanges m_full;  // everything shown
    bool m_bRefreshPending = false;
};

}  // namespace ravex::history
