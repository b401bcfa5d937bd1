// The history chart of the main window: a downloaded history drawn over time
// with one y axis per channel, the alarm limits, the label filter followed,
// zoom and pan, and the picture saved as PNG.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWheelEvent>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "analysis/chart_colours.h"
#include "app/main_window_fixture.h"
#include "history/history_chart.h"
#include "platform/readable_colour.h"

namespace ravex::app {
namespace {

using namespace ravex::resources;
using history::CHistoryChartDlg;

// The first generated record is stamped 08:07, off the full hour, so a wrong start shows at once.
// With a step of 10, record i lies i times ten minutes later: record 1 reads 08:17.
const protocol::ClockTime kStart{2009, 3, 5, 8, 7, 0};

using test::WaitUntil;

// Where the chart puts a stamp: its clock reading taken as UTC.
qint64 Ms(int year, int month, int day, int hour, int minute) {
    // Qt::UTC keeps the PC's own zone and its summer time out of the number. 08:07 is then
    // 29,220,000 ms after the day's start on whatever machine the test runs.
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC).toMSecsSinceEpoch();
}

// Drives the main window through its buttons, then reads the chart's series and axes back through
// the Qt Charts objects. Helpers that find nothing return null, which some tests use as proof that
// a line is gone.
class HistoryChart : public MainWindow {
protected:
    // The click returns while the download still runs, so the helper waits for its end, at most 60
    // s. A failed ASSERT leaves only this helper: the calling test goes on after it.
    void Download() {
        Click(IDC_DOWNLOAD);
        ASSERT_TRUE(WaitUntil([&] { return !dlg_->IsDownloadRunning(); }, 60'000));
    }
    // The reference is to the window's own chart, not to a copy, so a test that keeps it sees
    // later redraws caused by edits in the main window.
    CHistoryChartDlg& Chart() {
        Click(IDC_SHOW_CHART);
        EXPECT_NE(dlg_->m_dlgChart, nullptr);
        return *dlg_->m_dlgChart;
    }
    // Lets a scheduled redraw happen.
    void Settle() {
        // Handling one event may post another, so a single pass could stop short of the redraw. No
        // time is waited for: only work already due is done.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // Finds a series by its exact displayed name, limit value included. Tests look a series up
    // again after a redraw rather than trust a pointer from before it.
    QLineSeries* Series(CHistoryChartDlg& chart, const QString& name) {
        for (QAbstractSeries* s : chart.Chart()->series()) {
            if (s->name() == name) {
                return qobject_cast<QLineSeries*>(s);
            }
        }
        return nullptr;
    }
    // The time axis is attached to the series as well and is a QValueAxis by inheritance, so the
    // type alone does not tell the two apart; the orientation does.
    QValueAxis* ValueAxis(QLineSeries* series) {
        for (QAbstractAxis* axis : series->attachedAxes()) {
            auto* v = qobject_cast<QValueAxis*>(axis);
            if (v != nullptr && axis->orientation() == Qt::Vertical) {
                return v;
            }
        }
        return nullptr;
    }
    // One time axis has to serve all series, whatever their number. The cast also succeeds for a
    // QCategoryAxis, which derives from QValueAxis; that is the kind the zoom test casts it back
    // to.
    QValueAxis* TimeAxis(CHistoryChartDlg& chart) {
        const auto axes = chart.Chart()->axes(Qt::Horizontal);
        EXPECT_EQ(axes.size(), 1);
        return axes.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(axes.front());
    }
};

TEST_F(HistoryChart, ADownloadedHistoryIsDrawnWithAnAxisPerChannelAndTheAlarmLimits) {
    std::vector<sim::StoredRecord> history;
    Sim().WithState([&](sim::LoggerState& s) {
        s.GenerateHistory(1000, kStart, 10);
        // Raw values are tenths, so 321 has to be drawn as 32.1. The copy is taken after this
        // change and therefore matches what the simulator sends.
        s.history[7].channel1 = 321;
        history = s.history;
    });
    UseLink(LinkKind::Tcp);  // the size request over TCP, the bulk on the line
    Download();
    ASSERT_EQ(Messages(), QStringList{QStringLiteral("通信成功")});
    // Limits are typed as text. Only two of the fields set here hold a number, so two limit lines
    // are expected; the words in the third must draw none.
    SetText(IDC_ALARM_CH1_UPPER, "30.0");
    SetText(IDC_ALARM_CH2_LOWER, "-5.5");
    SetText(IDC_ALARM_CH2_UPPER, "不是数");

    CHistoryChartDlg& chart = Chart();
    EXPECT_TRUE(chart.isVisible());
    EXPECT_EQ(chart.windowTitle(), QStringLiteral("历史曲线"));
    QLineSeries* ch1 = Series(chart, QStringLiteral("通道1"));
    QLineSeries* ch2 = Series(chart, QStringLiteral("通道2"));
    ASSERT_NE(ch1, nullptr);
    ASSERT_NE(ch2, nullptr);
    ASSERT_EQ(ch1->count(), 1000);
    ASSERT_EQ(ch2->count(), 1000);
    EXPECT_DOUBLE_EQ(ch1->at(7).y(), 32.1);
    EXPECT_DOUBLE_EQ(ch2->at(999).y(), history[999].channel2 / 10.0);
    // Ten-minute steps from the first record's stamp.
    EXPECT_EQ(static_cast<qint64>(ch1->at(0).x()), Ms(2009, 3, 5, 8, 7));
    // Stamps are in milliseconds, so one step is 600,000.
    EXPECT_EQ(static_cast<qint64>(ch1->at(1).x() - ch1->at(0).x()), 10 * 60 * 1000);

    QValueAxis* left = ValueAxis(ch1);
    QValueAxis* right = ValueAxis(ch2);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_NE(left, right);
    EXPECT_EQ(left->alignment(), Qt::AlignLeft);
    EXPECT_EQ(right->alignment(), Qt::AlignRight);
    EXPECT_EQ(left->titleText(), QStringLiteral("通道1 温度 (°C)"));
    EXPECT_EQ(right->titleText(), QStringLiteral("通道2 湿度 (%RH)"));
    QValueAxis* time = TimeAxis(chart);
    ASSERT_NE(time, nullptr);
    // The range shown at first ends exactly on the first and the last point, with no margin: 999
    // steps of ten minutes, or 9,990 minutes.
    EXPECT_EQ(static_cast<qint64>(time->min()), static_cast<qint64>(ch1->at(0).x()));
    EXPECT_EQ(static_cast<qint64>(time->max()), static_cast<qint64>(ch1->at(999).x()));

    // The two limits that hold a number, each on its own channel's axis.
    QLineSeries* upper1 = Series(chart, QStringLiteral("通道1上限 30.0"));
    QLineSeries* lower2 = Series(chart, QStringLiteral("通道2下限 -5.5"));
    ASSERT_NE(upper1, nullptr);
    ASSERT_NE(lower2, nullptr);
    // Two channels and two limits. A fifth series would mean that the text that is no number, or
    // the lower limit of channel 1, had been drawn too.
    EXPECT_EQ(chart.Chart()->series().size(), 4);
    EXPECT_EQ(ValueAxis(upper1), left);
    EXPECT_EQ(ValueAxis(lower2), right);
    EXPECT_DOUBLE_EQ(lower2->at(0).y(), -5.5);
    EXPECT_EQ(upper1->pen().style(), Qt::DashLine);
    // Every value and every limit is inside its axis.
    EXPECT_GE(right->min(), -1e9);
    // The bound above catches an axis running off towards minus infinity, which this check alone
    // would let pass. This one makes sure that the limit line at -5.5 is not cut off.
    EXPECT_LE(right->min(), -5.5);
    EXPECT_GE(left->max(), 32.1);
    EXPECT_EQ(chart.SummaryLine()->text(), QStringLiteral("共 1000 条记录，通道1 1000 点，通道2 1000 点"));

    // Pictures are written only when the environment names a folder for them; an ordinary run
    // leaves no files behind.
    if (const QString dir = qEnvironmentVariable("RAVEX_SNAPSHOT_DIR"); !dir.isEmpty()) {
        EXPECT_TRUE(chart.grab().save(QDir(dir).filePath("history_chart.png")));
        EXPECT_TRUE(dlg_->grab().save(QDir(dir).filePath("main_window_chart_button.png")));
    }

    // Typing another limit redraws the open chart.
    SetText(IDC_ALARM_CH1_UPPER, "");
    // The edit only schedules the redraw, so the series may be checked only after the events have
    // run.
    Settle();
    EXPECT_EQ(Series(chart, QStringLiteral("通道1上限 30.0")), nullptr);
    EXPECT_EQ(chart.Chart()->series().size(), 3);
}

TEST_F(HistoryChart, ErrIsLeftOutAndTheKindNamesTheAxes) {
    // The simulated logger's kind and the window's chosen kind are set separately and have to
    // agree: SingleTemperature goes with index 0 here, DualTemperature with index 2.
    Sim().WithState([](sim::LoggerState& s) {
        s.kind = protocol::LoggerKind::SingleTemperature;
        s.GenerateHistory(20, kStart, 10);
    });
    ChooseKind(0);
    Download();
    CHistoryChartDlg& chart = Chart();
    // A one-temperature logger lists channel 2 as ERR: one series, one axis.
    EXPECT_EQ(Series(chart, QStringLiteral("通道2")), nullptr);
    ASSERT_NE(Series(chart, QStringLiteral("通道1")), nullptr);
    EXPECT_EQ(Series(chart, QStringLiteral("通道1"))->count(), 20);
    // Without a second channel the right-hand axis goes as well, instead of standing there empty.
    EXPECT_EQ(chart.Chart()->axes(Qt::Vertical).size(), 1);

    // Two temperatures: °C on both sides; the open chart follows the new kind
    // (the list starts over) and the next download.
    Sim().WithState([](sim::LoggerState& s) {
        s.kind = protocol::LoggerKind::DualTemperature;
        s.GenerateHistory(30, kStart, 10);
    });
    ChooseKind(2);
    Settle();
    // An empty list keeps the channel's series with no points in it; the title tells the operator
    // why nothing is drawn.
    EXPECT_EQ(Series(chart, QStringLiteral("通道1"))->count(), 0);
    EXPECT_EQ(chart.Chart()->title(), QStringLiteral("没有可画的记录：请先下载数据"));
    Download();
    Settle();
    // This pointer is fetched anew after the download, and the axis title below has to name a
    // temperature although channel 2 was absent a moment ago.
    ASSERT_NE(Series(chart, QStringLiteral("通道2")), nullptr);
    EXPECT_EQ(Series(chart, QStringLiteral("通道2"))->count(), 30);
    EXPECT_EQ(ValueAxis(Series(chart, QStringLiteral("通道2")))->titleText(),
              QStringLiteral("通道2 温度 (°C)"));
}

// A history of one record shows it as a point (a line of one point draws
// nothing), in the channel colours the PDF report's chart uses too.
TEST_F(HistoryChart, OneRecordIsAPointInTheReportsColours) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(1, kStart, 10); });
    Download();
    CHistoryChartDlg& chart = Chart();
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        QLineSeries* series = Series(chart, QStringLiteral("通道%1").arg(c + 1));
        ASSERT_NE(series, nullptr);
        EXPECT_EQ(series->count(), 1);
        EXPECT_TRUE(series->pointsVisible());
        // The expected colour comes from the shared table, not from literals, so a change to the
        // table does not break the test while a colour set apart in the chart does.
        const analysis::Rgb& rgb = analysis::kChannelColours[std::size_t(c)];
        EXPECT_EQ(series->pen().color(), QColor(rgb.red, rgb.green, rgb.blue));
    }
    // Both points sit in the middle of their axes, one over the other: each
    // channel's colour is to be seen on the chart, channel 1 inside channel 2.
    auto* view = chart.findChild<QChartView*>();
    ASSERT_NE(view, nullptr);
    // The series' properties cannot show that one point hides the other, so the drawn pixels are
    // examined.
    const QImage picture = view->grab().toImage();
    if (const QString dir = qEnvironmentVariable("RAVEX_SNAPSHOT_DIR"); !dir.isEmpty()) {
        EXPECT_TRUE(picture.save(QDir(dir).filePath("history_chart_one_record.png")));
    }
    // Inside the plot only: the axes' texts are in the channels' colours too.
    const QRect plot = view->mapFromScene(chart.Chart()->mapToScene(chart.Chart()->plotArea()))
                           .boundingRect()
                           .intersected(picture.rect());
    for (int c = 0; c < 2; ++c) {
        const analysis::Rgb& rgb = analysis::kChannelColours[std::size_t(c)];
        int seen = 0;
        for (int y = plot.top(); y <= plot.bottom(); ++y) {
            for (int x = plot.left(); x <= plot.right(); ++x) {
                const QColor p = picture.pixelColor(x, y);
                // The comparison yields 0 or 1 and is added to the count. Its tolerance covers
                // blended edges: a pixel off by 10 in each component sums to 30 and counts, one
                // off by 15 in each sums to 45 and does not.
                seen += std::abs(p.red() - rgb.red) + std::abs(p.green() - rgb.green) +
                            std::abs(p.blue() - rgb.blue) <
                        40;
            }
        }
        // Asking for 20 pixels means that a real patch of the colour is visible, not one or two
        // that happen to blend to it.
        EXPECT_GE(seen, 20) << "channel " << c + 1;
    }
    // Two records are a line again.
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(2, kStart, 10); });
    Download();
    Settle();
    EXPECT_FALSE(Series(chart, QStringLiteral("通道1"))->pointsVisible());
}

TEST_F(HistoryChart, AnotherKindNamesTheAxesAnewEvenWithAnEmptyList) {
    // Opened before any download: the axes come from the chosen kind, not from the data, so two
    // exist with nothing to draw.
    CHistoryChartDlg& chart = Chart();
    ASSERT_EQ(chart.Chart()->axes(Qt::Vertical).size(), 2);
    ChooseKind(0);  // the list was empty already: nothing in it changes
    Settle();
    // A redraw triggered only by changes to the list's rows would miss this step, because the list
    // was empty before and after it.
    EXPECT_EQ(chart.Chart()->axes(Qt::Vertical).size(), 1);
    ChooseKind(2);
    Settle();
    ASSERT_EQ(chart.Chart()->axes(Qt::Vertical).size(), 2);
    // The two are the shared time axis and the channel's own value axis. A series put back without
    // either would be drawn at the wrong scale.
    EXPECT_EQ(Series(chart, QStringLiteral("通道2"))->attachedAxes().size(), 2);
    EXPECT_EQ(ValueAxis(Series(chart, QStringLiteral("通道2")))->titleText(),
              QStringLiteral("通道2 温度 (°C)"));
}

TEST_F(HistoryChart, ALabelHistoryFollowsTheLabelFilter) {
    Sim().WithState([](sim::LoggerState& s) {
        // Three labels get the IDs 1001 to 1003. Four blocks with one record per label in each
        // make 12 records, four to a label.
        s.SetUpLabels(3);
        s.GenerateLabelHistory(4, {2010, 3, 5, 8, 0, 0}, 10);
    });
    ChooseKind(4);
    Download();
    ASSERT_EQ(Messages(), QStringList{QStringLiteral("通信成功")});
    CHistoryChartDlg& chart = Chart();
    // Every label listed: a pair of series each, never one line through all.
    EXPECT_EQ(chart.Chart()->series().size(), 6);
    for (const char* id : {"1001", "1002", "1003"}) {
        SCOPED_TRACE(id);
        QLineSeries* ch1 = Series(chart, QStringLiteral("标签 %1 通道1").arg(id));
        QLineSeries* ch2 = Series(chart, QStringLiteral("标签 %1 通道2").arg(id));
        ASSERT_NE(ch1, nullptr);
        ASSERT_NE(ch2, nullptr);
        EXPECT_EQ(ch1->count(), 4);
        EXPECT_EQ(ch2->count(), 4);
        // Colours have to differ both between a label's two channels and between labels, or the
        // six lines could not be told apart.
        EXPECT_NE(ch1->pen().color(), ch2->pen().color());
    }
    EXPECT_NE(Series(chart, QStringLiteral("标签 1001 通道1"))->pen().color(),
              Series(chart, QStringLiteral("标签 1002 通道1"))->pen().color());
    EXPECT_EQ(chart.SummaryLine()->text(),
              QStringLiteral("共 12 条记录，3 个标签，通道1 12 点，通道2 12 点"));
    if (const QString dir = qEnvironmentVariable("RAVEX_SNAPSHOT_DIR"); !dir.isEmpty()) {
        EXPECT_TRUE(chart.grab().save(QDir(dir).filePath("history_chart_labels.png")));
    }

    platform::CComboBox& filter = *dlg_->m_comboFilter;
    // Setting the index from code does not make Qt send activated, which is meant for a choice by
    // the user. The test emits it itself, or the window would not filter.
    filter.setCurrentIndex(1);
    emit filter.activated(1);
    Settle();
    ASSERT_EQ(dlg_->m_listHistory->GetItemCount(), 4);
    EXPECT_EQ(chart.Chart()->series().size(), 2);
    QLineSeries* ch1 = Series(chart, QStringLiteral("标签 1002 通道1"));
    ASSERT_NE(ch1, nullptr);
    ASSERT_EQ(ch1->count(), 4);
    // The label's own records, read from the label layout's columns.
    EXPECT_EQ(static_cast<qint64>(ch1->at(0).x()), Ms(2010, 3, 5, 8, 0));
    // In the label layout column 2 holds the time and column 3 channel 1, one further right than
    // in the standard layout, since column 1 holds the label. Reading the standard columns would
    // draw wrong values.
    EXPECT_DOUBLE_EQ(ch1->at(2).y(), dlg_->m_listHistory->GetItemText(2, 3).toDouble());
}

TEST_F(HistoryChart, TheLabelsAxesReadOnTheChartUnderADarkTheme) {
    Sim().WithState([](sim::LoggerState& s) {
        s.SetUpLabels(2);
        s.GenerateLabelHistory(3, {2010, 3, 5, 8, 0, 0}, 10);
    });
    ChooseKind(4);
    Download();
    // The palette belongs to the whole application, so the old one is kept to be put back for the
    // tests that follow.
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x31, 0x36, 0x3b));
    dark.setColor(QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc));
    // Set before the chart is opened, so the window comes up under the dark palette.
    QApplication::setPalette(dark);
    CHistoryChartDlg& chart = Chart();
    Settle();
    // The theme's background is a gradient: the colour as drawn, just above
    // the plot area's corner.
    const QImage drawn = chart.grab().toImage();
    // Four units up and left of the corner lies outside the plot, where neither grid nor series is
    // drawn over the background.
    const QPointF corner = chart.Chart()->plotArea().topLeft() - QPointF(4, 4);
    auto* view = chart.findChild<QGraphicsView*>();
    ASSERT_NE(view, nullptr);
    const QPoint at =
        view->mapTo(&chart, view->mapFromScene(chart.Chart()->mapToScene(corner)));
    // The grabbed picture is in device pixels while the position is in logical ones: at a ratio of
    // 2 the point (10, 20) is found at (20, 40).
    const QColor background = drawn.pixelColor(at * drawn.devicePixelRatio());
    // Put back before the checks below, so that one of them failing cannot leave the dark palette
    // to other tests.
    QApplication::setPalette(light);
    const auto axes = chart.Chart()->axes(Qt::Vertical);
    ASSERT_EQ(axes.size(), 2);
    for (QAbstractAxis* axis : axes) {
        // The colours are checked against the background as it was drawn, using the threshold
        // shared by the platform code. Colours that suit the line may be too dark for text here.
        EXPECT_GE(platform::ContrastRatio(axis->labelsColor(), background),
                  platform::kReadableContrast)
            << axis->labelsColor().name().toStdString() << " on "
            << background.name().toStdString();
        EXPECT_GE(platform::ContrastRatio(axis->titleBrush().color(), background),
                  platform::kReadableContrast);
    }
}

TEST_F(HistoryChart, ZoomPanAndResetChangeOnlyWhatIsShown) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(200, kStart, 10); });
    Download();
    CHistoryChartDlg& chart = Chart();
    QValueAxis* time = TimeAxis(chart);
    ASSERT_NE(time, nullptr);
    const qint64 fullMin = static_cast<qint64>(time->min());
    const qint64 fullMax = static_cast<qint64>(time->max());
    // With the pointer in the middle both ends of the range move inwards, which is what lets the
    // test expect a later start as well as a shorter span.
    const QPoint middle = chart.View()->viewport()->rect().center();

    // An angle delta of 120 is one notch of an ordinary mouse wheel, turned away from the user.
    QWheelEvent wheel(middle, chart.View()->viewport()->mapToGlobal(middle), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    const QStringList fullLabels = qobject_cast<QCategoryAxis*>(time)->categoriesLabels();
    // sendEvent returns once the event has been handled, so the new range can be read without
    // letting other events run first.
    QCoreApplication::sendEvent(chart.View()->viewport(), &wheel);
    // The labels follow the range shown.
    const QStringList zoomedLabels = qobject_cast<QCategoryAxis*>(time)->categoriesLabels();
    EXPECT_EQ(zoomedLabels.size(), 7);
    EXPECT_NE(zoomedLabels, fullLabels);
    const qint64 zoomedSpan = static_cast<qint64>(time->max()) - static_cast<qint64>(time->min());
    EXPECT_LT(zoomedSpan, fullMax - fullMin);
    EXPECT_GT(static_cast<qint64>(time->min()), fullMin);

    const qint64 before = static_cast<qint64>(time->min());
    // Panning must move the window shown without stretching it: the start grows while the span
    // stays the same.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(chart.View(), &right);
    EXPECT_GT(static_cast<qint64>(time->min()), before);
    EXPECT_EQ(static_cast<qint64>(time->max()) - static_cast<qint64>(time->min()), zoomedSpan);

    chart.ResetButton()->click();
    EXPECT_EQ(static_cast<qint64>(time->min()), fullMin);
    EXPECT_EQ(static_cast<qint64>(time->max()), fullMax);
    // The points themselves never change.
    EXPECT_EQ(Series(chart, QStringLiteral("通道1"))->count(), 200);
}

TEST_F(HistoryChart, ThePictureIsSavedAsPngAndAFailedWriteSaysSo) {
    Sim().WithState([](sim::LoggerState& s) { s.GenerateHistory(50, kStart, 10); });
    Download();
    CHistoryChartDlg& chart = Chart();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Pairs the name picked by the operator with the name of the file that must then exist.
    struct SaveCase {
        const char* chosen;
        const char* written;
    };
    // The ending .png is added unless the name already ends in it, whatever its case. Only the
    // very end counts: d.png.txt still gets one, while c.PNG is left alone.
    const SaveCase cases[] = {{"a.png", "a.png"}, {"b", "b.png"}, {"c.PNG", "c.PNG"},
                              {"d.png.txt", "d.png.txt.png"}};
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.chosen);
        messages_.Clear();
        // The fixture answers the save question with this path, so no file dialog has to be
        // operated; an empty optional stands for a cancelled one.
        messages_.savePath = dir.filePath(QString::fromUtf8(c.chosen));
        chart.SaveButton()->click();
        EXPECT_EQ(Messages(), QStringList{QStringLiteral("图片保存成功")});
        QImage image(dir.filePath(QString::fromUtf8(c.written)), "PNG");
        ASSERT_FALSE(image.isNull());
        // The file holds device pixels: on a screen with ratio 2 it is twice as wide and high as
        // the view's logical size.
        EXPECT_EQ(image.size(), chart.View()->size() * chart.View()->devicePixelRatioF());
    }

    messages_.Clear();
    messages_.savePath = std::nullopt;  // cancelled: nothing written, nothing said
    chart.SaveButton()->click();
    EXPECT_TRUE(Messages().isEmpty());

    struct stat full {};
    // Linux lets this device be opened, but writing to it fails as on a full disk. Should it be an
    // ordinary file, the save would succeed and the next check would mislead, so its type is
    // tested first.
    ASSERT_TRUE(::stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode))
        << "/dev/full is no longer the full device";
    EXPECT_FALSE(chart.SaveImage(QStringLiteral("/dev/full")));
    // The device is written to, never replaced.
    ASSERT_TRUE(::stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode));
    // Here the file cannot even be created, a failure at an earlier point than the full device
    // gives.
    EXPECT_FALSE(chart.SaveImage(dir.filePath(QStringLiteral("no/such/folder/x.png"))));
    messages_.savePath = dir.filePath(QStringLiteral("no/such/folder/x.png"));
    chart.SaveButton()->click();
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("图片保存失败")});
}

}  // namespace
}  // namespace ravex::app

namespace ravex::app {
namespace {

// A chart of its own, fed with list cells directly.
class StandaloneChart : public test::QtTest {
protected:
    // The chart asks for its data through the callback given in Open. A test changes this member
    // and calls Refresh, and the chart then sees the new state.
    history::ChartSource source_;
    // The callback returns a copy of source_ as it is at the time of the call. It captures the
    // fixture, so the chart must not outlive the test.
    std::unique_ptr<CHistoryChartDlg> Open() {
        auto chart = std::make_unique<CHistoryChartDlg>([this] { return source_; });
        chart->show();
        return chart;
    }
    static QLineSeries* First(CHistoryChartDlg& chart) {
        return qobject_cast<QLineSeries*>(chart.Chart()->series().front());
    }
};

// Sets TZ for its lifetime.
class ScopedTimeZone {
public:
    // The old value is copied into a string, because the pointer from getenv may no longer hold
    // after setenv. tzset then makes the C library take up the new zone.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // A variable that was not set before is removed again rather than set to an empty text, since
    // the two are different states for the C library.
    ~ScopedTimeZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty when TZ was not set at construction.
    std::optional<std::string> old_;
};

TEST_F(StandaloneChart, AnHourTheLocalClockSkipsOrRepeatsNeitherFoldsNorGaps) {
    // Central European time: 2026-03-29 02:00 does not exist on the PC's
    // clock, 2026-10-25 02:00-02:59 happens twice. A logger's clock knows
    // neither; its stamps are drawn as they read.
    ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    // In the zone rule above, the clock goes forward on the last Sunday of March and back at 03:00
    // on the last Sunday of October. One pass covers each change.
    for (const int month : {3, 10}) {
        SCOPED_TRACE(month);
        const int day = month == 3 ? 29 : 25;
        source_.rows.clear();
        // Runs from 01:00 to 03:20 in steps of ten minutes, across the changed hour. That is (200
        // - 60) / 10 + 1 = 15 stamps.
        for (int minutes = 60; minutes <= 200; minutes += 10) {
            char stamp[64];
            std::snprintf(stamp, sizeof stamp, "2026年%02d月%02d日%02d时%02d分", month, day,
                          minutes / 60, minutes % 60);
            // The fields are cell texts in the order label, stamp, channel 1, channel 2. An empty
            // label makes it a standard history.
            source_.rows.push_back({"", stamp, "20.0", "50.0"});
        }
        auto chart = Open();
        QLineSeries* series = First(*chart);
        ASSERT_EQ(series->count(), 15);
        for (int i = 1; i < series->count(); ++i) {
            // Taken as local time, 01:50 and 03:00 in March are only ten real minutes apart
            // although seven steps lie between them, and in October an hour is ambiguous. Even
            // spacing shows that no such conversion took place.
            EXPECT_EQ(static_cast<qint64>(series->at(i).x() - series->at(i - 1).x()), 10 * 60 * 1000)
                << i;
        }
        auto* time = qobject_cast<QCategoryAxis*>(chart->TimeAxis());
        ASSERT_NE(time, nullptr);
        // The labels read as the stamps do: from 01:00 to 03:20.
        const QStringList labels = time->categoriesLabels();
        ASSERT_FALSE(labels.isEmpty());
        EXPECT_EQ(labels.front(), QStringLiteral("01:00"));
        EXPECT_EQ(labels.back(), QStringLiteral("03:20"));
    }
}

TEST_F(StandaloneChart, TheZoomSurvivesALimitChangeAndShowAllBringsEverythingBack) {
    for (int hour = 0; hour < 24; ++hour) {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "2026年05月01日%02d时00分", hour);
        // Channel 1 climbs from 0.0 to 23.0, staying below the limit of 30.0 typed later, so that
        // only the limit can push the axis that far.
        source_.rows.push_back({"", stamp, QByteArray::number(hour).append(".0").toStdString(), "50.0"});
    }
    auto chart = Open();
    QValueAxis* time = chart->TimeAxis();
    const double fullLow = time->min();
    const double fullHigh = time->max();
    chart->Chart()->zoom(2.0);
    const double zoomedLow = chart->TimeAxis()->min();
    const double zoomedHigh = chart->TimeAxis()->max();
    // Without a real zoom the comparisons after the refresh would hold trivially and prove
    // nothing.
    ASSERT_GT(zoomedLow, fullLow);

    // A limit typed: the same points, the same view.
    source_.alarmTexts = {"30.0", "", "", ""};
    // Refresh redraws before it returns, so no events need to run here. The axis is asked for anew
    // afterwards, not taken from the pointer fetched before the redraw.
    chart->Refresh();
    ASSERT_EQ(chart->Chart()->series().size(), 3);
    EXPECT_DOUBLE_EQ(chart->TimeAxis()->min(), zoomedLow);
    EXPECT_DOUBLE_EQ(chart->TimeAxis()->max(), zoomedHigh);

    // Right click shows everything, the new limit included.
    const QPoint middle = chart->View()->viewport()->rect().center();
    QTest::mouseClick(chart->View()->viewport(), Qt::RightButton, Qt::NoModifier, middle);
    EXPECT_DOUBLE_EQ(chart->TimeAxis()->min(), fullLow);
    EXPECT_DOUBLE_EQ(chart->TimeAxis()->max(), fullHigh);
    auto* left = qobject_cast<QValueAxis*>(chart->Chart()->axes(Qt::Vertical).front());
    // The data end at 23.0, so reaching 30.0 shows that going back to the full view uses the range
    // with the new limit, not the one remembered from before it.
    EXPECT_GE(left->max(), 30.0);

    // New points: the whole of them is shown, whatever the zoom was.
    chart->Chart()->zoom(2.0);
    // Dropping the 23:00 row makes it a different set of points, which resets the view. The start
    // stays at 00:00 while the end moves back to 22:00.
    source_.rows.pop_back();
    chart->Refresh();
    EXPECT_DOUBLE_EQ(chart->TimeAxis()->min(), fullLow);
    EXPECT_LT(chart->TimeAxis()->max(), fullHigh);
}

}  // namespace
}  // namespace ravex::app
