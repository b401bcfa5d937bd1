/*
 * Draws the records a callback supplies as a zoomable chart and rebuilds its axes and series from
 * nothing on every refresh. Refresh asks the source once, builds points and limits, works out the
 * time and value ranges, then adds axes before series, because a series can only be attached to an
 * axis its chart already holds. It stores the full ranges, which ResetZoom later puts back. The
 * view turns mouse and key events into zooms and scrolls; these move the axis ranges, and the time
 * axis rewrites its labels in response. Saving grabs whatever the view shows at that moment.
 */
#include "history/history_chart.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>

#include "analysis/chart_colours.h"
#include "analysis/figures.h"
#include "platform/message_box.h"
#include "platform/save_file.h"

namespace ravex::history {

namespace {

// The wheel changes the time axis alone, the + and - keys every axis, so each has its own factor.
constexpr double kWheelZoom = 1.25;
constexpr double kKeyZoom = 1.25;
constexpr int kKeyScrollPx = 40;
constexpr double kValueMargin = 0.05;
// Half an hour on either side when the stamps span no time: a lone record at 10:00 gets an axis
// from 09:30 to 10:30.
constexpr qint64 kLoneStampMarginMs = 30LL * 60 * 1000;
constexpr char kPngFilter[] = "PNG 图片(*.png)|*.png||";

// The PDF report's chart draws with the same colours.
QColor Colour(const analysis::Rgb& rgb) {
    return QColor(rgb.red, rgb.green, rgb.blue);
}

// A lone record's point, as the PDF's chart draws it: channel 1 a disc,
// channel 2 a ring around it. A single record puts both in the middle of
// their axes, one over the other, and the ring leaves the disc in sight.
void ShowLonePoint(QLineSeries* series, bool lone, const QColor& colour, bool ring) {
    // Called for each channel series at every refresh. With two or more points, or none, the
    // markers stay off and only the line is drawn.
    series->setPointsVisible(lone);
    if (!lone) {
        return;
    }
    constexpr int kSide = 64;  // drawn at the marker's size
    QImage marker(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    marker.fill(Qt::transparent);
    QPainter p(&marker);
    p.setRenderHint(QPainter::Antialiasing);
    if (ring) {
        // The pen is centred on the ellipse's outline, so the ellipse is inset by half the pen
        // width to keep the ring inside the image.
        const double width = kSide * 0.16;
        p.setPen(QPen(colour, width));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(width / 2, width / 2, kSide - width, kSide - width));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(0, 0, kSide, kSide));
    }
    // Painting has to end before the series is given the image.
    p.end();
    series->setLightMarker(marker);
    // The 64-pixel image is scaled to these sizes. The ring's hole is 64 - 2 * 10.24 = 43.52
    // pixels there, which makes about 10.9 at size 16: wide enough for the disc of 8 to show
    // through.
    series->setMarkerSize(ring ? 16.0 : 8.0);
}
const QColor kChannel1Colour = Colour(analysis::kChannelColours[0]);
const QColor kChannel2Colour = Colour(analysis::kChannelColours[1]);
const QColor kUpperColour = Colour(analysis::kUpperLimitColour);
const QColor kLowerColour = Colour(analysis::kLowerLimitColour);

// The stamps are the logger's own clock readings, with no time zone and no
// summer time. They go on a timeline without clock changes (read as UTC) and
// are labelled the same way, so an hour the local clock skips or repeats
// neither folds the curve back nor leaves a gap, and the labels show the
// stamps exactly as the list does.
qint64 StampMs(const ChartStamp& s) {
    return QDateTime(QDate(s.year, s.month, s.day), QTime(s.hour, s.minute), Qt::UTC)
        .toMSecsSinceEpoch();
}

// Now on the PC's clock, on the same timeline (for an empty chart).
qint64 NowMs() {
    // The clock is read once, so date and time cannot fall on different sides of midnight. The
    // local reading is then relabelled as UTC, not converted: 14:37:52 on the PC becomes 14:37 on
    // the chart's timeline, like a logger stamp.
    const QDateTime now = QDateTime::currentDateTime();
    return QDateTime(now.date(), QTime(now.time().hour(), now.time().minute()), Qt::UTC)
        .toMSecsSinceEpoch();
}

// Seven labelled ticks across [low, high], in a form that fits the span.
void LabelTimeAxis(QCategoryAxis* axis, qreal low, qreal high) {
    constexpr qint64 kMinuteMs = 60LL * 1000;
    constexpr qint64 kDayMs = 24 * 60 * kMinuteMs;
    constexpr int kTicks = 7;
    // Runs again at each range change, so the old labels go first; otherwise they would pile up,
    // and the duplicate test below would hold new ticks against stale ones.
    for (const QString& label : axis->categoriesLabels()) {
        axis->remove(label);
    }
    const qreal span = high - low;
    // Written as a negation so that a NaN span is turned away too, not just zero or negative ones.
    // The axis is then left without labels.
    if (!(span > 0)) {
        return;
    }
    // The limits are inclusive. Ten minutes split into six steps puts the ticks 100 seconds apart,
    // so the seconds are still needed there; twelve hours gives a tick every two hours, for which
    // hours and minutes do.
    const QString format = span <= 10 * kMinuteMs ? QStringLiteral("HH:mm:ss")
                           : span <= kDayMs       ? QStringLiteral("HH:mm")
                           : span <= 14 * kDayMs  ? QStringLiteral("MM-dd HH:mm")
                                                  : QStringLiteral("yyyy-MM-dd");
    axis->setStartValue(low);
    for (int i = 0; i < kTicks; ++i) {
        // Seven ticks make six steps, so the first falls on low and the last on high.
        const qreal at = low + span * i / (kTicks - 1);
        const QString label =
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at), Qt::UTC).toString(format);
        // Labels name categories and must differ; deep in a zoom two ticks may
        // read the same, and the later one is left unlabelled.
        if (!axis->categoriesLabels().contains(label)) {
            axis->append(label, at);
        }
    }
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Running minimum and maximum. low and high mean nothing until any is set: the first value
// replaces both, so the initial zeros never widen a range that lies wholly above or below zero.
struct ValueRange {
    double low = 0.0;
    double high = 0.0;
    bool any = false;
    void Take(double v) {
        low = any ? std::min(low, v) : v;
        high = any ? std::max(high, v) : v;
        any = true;
    }
};

// Values from 20 to 30 get a margin of 0.5 and so 19.5 to 30.5, which applyNiceNumbers then rounds
// to even tick steps. A single value such as 25 has no span to take a share of and gets 24 to 26.
// With no value at all the axis starts from 0 to 1.
void ApplyRange(QValueAxis* axis, ValueRange range) {
    if (!range.any) {
        range = {0.0, 1.0, true};
    }
    double span = range.high - range.low;
    const double margin = span > 0.0 ? span * kValueMargin : 1.0;
    axis->setRange(range.low - margin, range.high + margin);
    axis->applyNiceNumbers();
}

// Looks at the last path component only and ignores case, so "curve.PNG" counts. Without a slash
// lastIndexOf gives -1 and the whole string is tested.
bool HasPngExtension(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return path.mid(slash + 1).endsWith(QStringLiteral(".png"), Qt::CaseInsensitive);
}

}  // namespace

CHistoryChartView::CHistoryChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
    setRubberBand(QChartView::RectangleRubberBand);
    setRenderHint(QPainter::Antialiasing, false);
    // Focus by Tab and by click; keyPressEvent only sees keys while the view has the focus.
    setFocusPolicy(Qt::StrongFocus);
}

void CHistoryChartView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // A purely sideways wheel movement has no vertical part; ignoring it leaves the event to the
    // parent widget.
    if (delta == 0) {
        event->ignore();
        return;
    }
    // Zooms the time axis about the pointer: the time under it stays there.
    const double factor = delta > 0 ? kWheelZoom : 1.0 / kWheelZoom;
    // The plot area is in the chart's coordinates, so the pointer goes from view to scene to chart
    // before the two are compared. A pointer over the labels or the title counts as being at the
    // nearest edge of the plot.
    const QRectF area = chart()->plotArea();
    const QPointF at = chart()->mapFromScene(mapToScene(event->position().toPoint()));
    const double x = std::clamp(at.x(), area.left(), area.right());
    const double left = x - (x - area.left()) / factor;
    // With the plot from 100 to 900 and the pointer at 300, a step in takes 140 to 780: the
    // pointer is a quarter of the way across both before and after. A step out passes a rectangle
    // wider than the plot, 50 to 1050. The full height is passed so that the value axes keep their
    // ranges.
    chart()->zoomIn(QRectF(left, area.top(), area.width() / factor, area.height()));
    event->accept();
}

void CHistoryChartView::mousePressEvent(QMouseEvent* event) {
    const bool panButton =
        event->button() == Qt::MiddleButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier) != 0);
    if (panButton) {
        // The base class does not see this press, so a Ctrl drag starts no rubber band.
        panning_ = true;
        lastPan_ = event->position().toPoint();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        event->accept();  // handled on release: everything shown again
        return;
    }
    QChartView::mousePressEvent(event);
}

void CHistoryChartView::mouseMoveEvent(QMouseEvent* event) {
    if (panning_) {
        const QPoint now = event->position().toPoint();
        const QPoint moved = now - lastPan_;
        // Each move scrolls by the step since the previous one, not by the distance from the
        // press; without this update the chart would run ahead of the pointer.
        lastPan_ = now;
        // scroll moves the visible window, not the curve, so x is negated to make the curve follow
        // the hand. Screen y grows downwards while values grow upwards, so y already has the right
        // sign.
        chart()->scroll(-moved.x(), moved.y());
        event->accept();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void CHistoryChartView::mouseReleaseEvent(QMouseEvent* event) {
    // Tested before the button: the release of any button ends a pan, and a right release during
    // one does not also reset the view.
    if (panning_) {
        panning_ = false;
        unsetCursor();
        event->accept();
        return;
    }
    // Kept from QChartView, which with a rubber band set answers a right release by zooming out.
    if (event->button() == Qt::RightButton) {
        ShowAll();
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void CHistoryChartView::ShowAll() {
    if (showAll_) {
        showAll_();
    } else {
        // Fallback for a view given no handler. It undoes zooms, but a scroll made without any
        // zoom would remain.
        chart()->zoomReset();
    }
}

void CHistoryChartView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Plus:
        // The equals key counts as plus, so that layouts with both on one key need no Shift.
        case Qt::Key_Equal:
            chart()->zoom(kKeyZoom);
            break;
        case Qt::Key_Minus:
            chart()->zoom(1.0 / kKeyZoom);
            break;
        case Qt::Key_Left:
            chart()->scroll(-kKeyScrollPx, 0);
            break;
        case Qt::Key_Right:
            chart()->scroll(kKeyScrollPx, 0);
            break;
        case Qt::Key_Up:
            // Up moves the window towards higher values, so the curve itself moves down.
            chart()->scroll(0, kKeyScrollPx);
            break;
        case Qt::Key_Down:
            chart()->scroll(0, -kKeyScrollPx);
            break;
        case Qt::Key_Home:
            ShowAll();
            break;
        default:
            QChartView::keyPressEvent(event);
            // Returns before the accept below: for other keys the base class decides whether the
            // event goes on to the parent, as Esc must to reach the dialog.
            return;
    }
    event->accept();
}

// One line per channel: the extremes, the mean and the MKT of what is drawn,
// and with limits the excursions and the time out of range. A label network's
// labels each have theirs in the report.
static QString FiguresText(const ChartData& data, int deviceKind,
                           const std::vector<ChartLimitLine>& limits, const ChartAxisTitles& titles,
                           std::optional<analysis::Minutes> recordingInterval) {
    // Figures are given for exactly one line that has points. Several lines yield a pointer to the
    // report instead, and an empty chart yields no text.
    if (data.lines.size() != 1 || data.lines.front().points.empty()) {
        return data.lines.size() > 1 ? QStringLiteral("各标签的统计见“报告...”") : QString();
    }
    const analysis::Analysis a =
        AnalyzeLine(data.lines.front(), deviceKind, limits, recordingInterval);
    QStringList lines;
    for (int c = 0; c < a.channelCount; ++c) {
        const analysis::ChannelStats& st = a.channels[static_cast<std::size_t>(c)];
        // A channel without values gets no line. The test also guards the min, max and mean below,
        // which are dereferenced unchecked.
        if (st.count == 0) {
            continue;
        }
        const auto text = [](const std::string& s) { return QString::fromStdString(s); };
        QString line = QStringLiteral("%1：最小 %2（%3），最大 %4（%5），平均 %6")
                           .arg(QString::fromStdString(c == 0 ? titles.channel1 : titles.channel2))
                           .arg(text(analysis::ValueText(st.min->value)))
                           .arg(text(analysis::StampText(st.min->at)))
                           .arg(text(analysis::ValueText(st.max->value)))
                           .arg(text(analysis::StampText(st.max->at)))
                           .arg(text(analysis::ValueText(*st.meanRounded)));
        // The MKT is optional and is left out where the analysis gave none.
        if (st.mkt) {
            line += QStringLiteral("，MKT %1").arg(text(analysis::MktText(*st.mkt)));
        }
        if (a.limitsGiven) {
            const analysis::ChannelTotals& t = a.totals[static_cast<std::size_t>(c)];
            line += QStringLiteral("，超限 %1 次共 %2")
                        .arg(t.excursions)
                        .arg(text(analysis::DurationText(t.outOfRange)));
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

CHistoryChartDlg::CHistoryChartDlg(SourceFunction source, QWidget* parent)
    : QDialog(parent), source_(std::move(source)) {
    setWindowTitle(QString::fromUtf8(kChartCaption));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);

    chart_ = new QChart();
    chart_->setAnimationOptions(QChart::NoAnimation);
    chart_->legend()->setAlignment(Qt::AlignBottom);
    // The view takes ownership of the chart, which was created without a parent.
    view_ = new CHistoryChartView(chart_, this);
    // ResetZoom is used rather than the view's own fallback because it also undoes plain
    // scrolling.
    view_->SetShowAll([this] { ResetZoom(); });
    view_->setMinimumSize(640, 360);

    summary_ = new QLabel(this);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    figures_ = new QLabel(this);
    figures_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* hint = new QLabel(
        QStringLiteral("拖框放大，滚轮缩放时间轴，中键或 Ctrl+拖动平移，右键或 Home 复位"), this);
    hint->setEnabled(false);

    reset_ = new QPushButton(QStringLiteral("复位(&R)"), this);
    save_ = new QPushButton(QStringLiteral("保存图片(&S)..."), this);
    close_ = new QPushButton(QStringLiteral("关闭"), this);
    close_->setDefault(true);
    connect(reset_, &QPushButton::clicked, this, [this] { ResetZoom(); });
    connect(save_, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::close);

    auto* buttons = new QHBoxLayout();
    buttons->addWidget(hint, 1);
    buttons->addWidget(reset_);
    buttons->addWidget(save_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addWidget(summary_);
    layout->addWidget(figures_);
    layout->addLayout(buttons);
    resize(900, 520);

    // Comes last: Refresh writes to the chart and both labels, so they must exist. It also means
    // the source is called from within the constructor and has to be ready by then.
    Refresh();
}

void CHistoryChartDlg::ScheduleRefresh() {
    if (refreshPending_) {
        return;
    }
    refreshPending_ = true;
    // With this dialog as the timer's context, a pending refresh is dropped if the dialog is
    // destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before drawing, so that a request arriving during Refresh schedules another one
        // and is not lost.
        refreshPending_ = false;
        Refresh();
    });
}

// zoomReset does nothing if only scrolling took place, so the stored full ranges are set
// explicitly as well.
void CHistoryChartDlg::ResetZoom() {
    chart_->zoomReset();
    ApplyRanges(full_);
}

CHistoryChartDlg::ViewRanges CHistoryChartDlg::CurrentRanges() const {
    ViewRanges r;
    const auto take = [](QAbstractAxis* axis, double& low, double& high) {
        // The cast yields null for a missing axis, and its pair stays 0 and 0. With one channel
        // the second value range therefore compares equal each time.
        if (auto* value = qobject_cast<QValueAxis*>(axis)) {
            low = value->min();
            high = value->max();
        }
    };
    take(timeAxis_, r.timeLow, r.timeHigh);
    take(axis1_, r.low1, r.high1);
    take(axis2_, r.low2, r.high2);
    return r;
}

void CHistoryChartDlg::ApplyRanges(const ViewRanges& r) {
    if (timeAxis_ != nullptr) {
        // Setting the range fires rangeChanged, which relabels the time axis.
        timeAxis_->setRange(r.timeLow, r.timeHigh);
    }
    if (axis1_ != nullptr) {
        axis1_->setRange(r.low1, r.high1);
    }
    if (axis2_ != nullptr) {
        axis2_->setRange(r.low2, r.high2);
    }
}

void CHistoryChartDlg::Refresh() {
    // Asked once per refresh, so rows, limits and figures all come from the same snapshot. Without
    // a source the chart is drawn empty.
    const ChartSource source = source_ ? source_() : ChartSource{};
    const ChartAxisTitles titles = AxisTitlesForKind(source.deviceKind);
    data_ = BuildChartData(source.rows, titles.channelCount);
    const std::vector<ChartLimitLine> limits =
        LimitLinesFromTexts(source.alarmTexts, titles.channelCount);

    // The same points as before (only a limit or nothing changed): the
    // operator's zoom and pan stay as they are.
    const bool samePoints = timeAxis_ != nullptr && SameDrawing(data_, drawn_);
    // Must be read before the axes are torn down. A view that is not zoomed is deliberately not
    // kept: if a new limit lies outside the old range, the axes may then grow to show it.
    std::optional<ViewRanges> kept;
    if (samePoints && CurrentRanges() != full_) {
        kept = CurrentRanges();
    }
    drawn_ = data_;

    chart_->zoomReset();
    chart_->removeAllSeries();
    // axes() returns a list of its own, so removing while looping is sound. removeAxis hands the
    // axis back to the caller, hence the delete; the series were already deleted by
    // removeAllSeries.
    for (QAbstractAxis* axis : chart_->axes()) {
        chart_->removeAxis(axis);
        delete axis;
    }
    // The members still point at deleted axes here; CurrentRanges and ApplyRanges treat null as no
    // axis.
    timeAxis_ = nullptr;
    axis1_ = nullptr;
    axis2_ = nullptr;

    // Every value and limit of a channel fits its axis.
    ValueRange range1;
    ValueRange range2;
    for (const ChartLine& line : data_.lines) {
        for (const ChartPoint& p : line.points) {
            if (p.channel1) {
                range1.Take(*p.channel1);
            }
            if (p.channel2) {
                range2.Take(*p.channel2);
            }
        }
    }
    // Limits widen the range as values do: readings from 20 to 25 with an upper limit of 40 give
    // an axis that reaches past 40, so the limit line is in sight.
    for (const ChartLimitLine& line : limits) {
        (line.channel == 1 ? range1 : range2).Take(line.value);
    }

    qint64 first = NowMs();
    qint64 last = first;
    if (const auto range = data_.StampRange()) {
        first = StampMs(range->first);
        last = StampMs(range->second);
    }
    // True with no stamps at all, where both ends are the present time, and when all stamps are
    // equal. A zero span would leave the axis without labels.
    if (last <= first) {
        first -= kLoneStampMarginMs;
        last += kLoneStampMarginMs;
    }

    // QCategoryAxis is a QValueAxis whose labels can be free text, which is why it can be kept in
    // timeAxis_ and read by CurrentRanges.
    auto* timeAxis = new QCategoryAxis();
    timeAxis->setTitleText(QStringLiteral("时间"));
    timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    timeAxis->setRange(static_cast<qreal>(first), static_cast<qreal>(last));
    // Labelled by hand this first time, since rangeChanged is connected only afterwards.
    LabelTimeAxis(timeAxis, timeAxis->min(), timeAxis->max());
    // Zooming and panning move the range; the labels follow.
    connect(timeAxis, &QValueAxis::rangeChanged, timeAxis,
            [timeAxis](qreal low, qreal high) { LabelTimeAxis(timeAxis, low, high); });
    chart_->addAxis(timeAxis, Qt::AlignBottom);
    timeAxis_ = timeAxis;

    const auto addValueAxis = [this](const std::string& title, Qt::Alignment side,
                                     const QColor& colour, ValueRange range) {
        auto* axis = new QValueAxis();
        axis->setTitleText(Q(title));
        axis->setLabelFormat(QStringLiteral("%.1f"));
        axis->setTitleBrush(colour);
        axis->setLabelsColor(colour);
        ApplyRange(axis, range);
        chart_->addAxis(axis, side);
        return axis;
    };
    const auto addSeries = [this, timeAxis](QLineSeries* series, QValueAxis* valueAxis) {
        // The series has to be in the chart before its axes can be attached.
        chart_->addSeries(series);
        series->attachAxis(timeAxis);
        series->attachAxis(valueAxis);
    };

    QValueAxis* axis1 = addValueAxis(titles.channel1, Qt::AlignLeft, kChannel1Colour, range1);
    QValueAxis* axis2 = titles.channelCount >= 2
                            ? addValueAxis(titles.channel2, Qt::AlignRight, kChannel2Colour, range2)
                            : nullptr;
    axis1_ = axis1;
    axis2_ = axis2;

    // One pair of series per label; a single line keeps the axes' colours, the
    // labels of a network get a colour each (channel 2 the lighter one).
    std::vector<ChartLine> lines = data_.lines;
    if (lines.empty()) {
        lines.push_back({});  // empty series, so that the legend still names the channels
    }
    // Decides colours here, and further down the axis colours and the label count in the summary.
    const bool several = lines.size() > 1;
    qsizetype drawn1 = 0;
    qsizetype drawn2 = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ChartLine& line = lines[i];
        // The palette starts over when there are more labels than colours.
        const QColor colour1 =
            several ? Colour(analysis::kLabelColours[i % analysis::kLabelColours.size()])
                    : kChannel1Colour;
        const QColor colour2 = several ? colour1.lighter(150) : kChannel2Colour;
        const QString prefix =
            line.label.empty() ? QString() : QStringLiteral("标签 %1 ").arg(Q(line.label));
        QList<QPointF> points1;
        QList<QPointF> points2;
        points1.reserve(static_cast<qsizetype>(line.points.size()));
        points2.reserve(static_cast<qsizetype>(line.points.size()));
        for (const ChartPoint& p : line.points) {
            const auto x = static_cast<double>(StampMs(p.stamp));
            // A missing value is left out of its own channel only. The line then runs straight
            // between its neighbours, without a gap.
            if (p.channel1) {
                points1.append(QPointF(x, *p.channel1));
            }
            if (p.channel2) {
                points2.append(QPointF(x, *p.channel2));
            }
        }
        drawn1 += points1.size();
        drawn2 += points2.size();
        auto* series1 = new QLineSeries();
        series1->setName(prefix + QStringLiteral("通道1"));
        series1->setPen(QPen(colour1, 1.5));
        // A line of one point draws nothing: a lone record shows as its point.
        ShowLonePoint(series1, points1.size() == 1, colour1, false);
        // Hands over all points at once, so the series signals one change instead of one per
        // point.
        series1->replace(points1);
        addSeries(series1, axis1);
        if (axis2 != nullptr) {
            auto* series2 = new QLineSeries();
            series2->setName(prefix + QStringLiteral("通道2"));
            series2->setPen(QPen(colour2, 1.5));
            ShowLonePoint(series2, points2.size() == 1, colour2, true);
            series2->replace(points2);
            addSeries(series2, axis2);
        }
    }
    if (several) {
        // The axes name the channels; the colours name the labels. Neutral
        // as the time axis, in the chart's theme: the window's text colour
        // is light under a dark desktop theme, and the chart stays white.
        for (QValueAxis* axis : {axis1, axis2}) {
            if (axis != nullptr) {
                axis->setTitleBrush(timeAxis->titleBrush());
                axis->setLabelsColor(timeAxis->labelsColor());
            }
        }
    }

    for (const ChartLimitLine& line : limits) {
        auto* series = new QLineSeries();
        series->setName(QStringLiteral("通道%1%2 %3")
                            .arg(line.channel)
                            .arg(line.upper ? QStringLiteral("上限") : QStringLiteral("下限"))
                            .arg(line.value, 0, 'f', 1));
        QPen pen(line.upper ? kUpperColour : kLowerColour, 1.0, Qt::DashLine);
        series->setPen(pen);
        // Far beyond both ends, so that zooming out never shows where they stop.
        const double reach = 10.0 * static_cast<double>(last - first);
        // For records covering one day the line runs from ten days before the first to ten days
        // after the last.
        series->append(static_cast<double>(first) - reach, line.value);
        series->append(static_cast<double>(last) + reach, line.value);
        // A channel 2 limit needs axis2, which exists only for two channels; LimitLinesFromTexts
        // is given the same channel count for that reason.
        addSeries(series, line.channel == 1 ? axis1 : axis2);
    }

    // Rows with an unusable time are counted too, though they have no point. If all rows are of
    // that kind, the title stays empty and the summary tells why nothing is drawn.
    const int rows = static_cast<int>(data_.PointCount()) + data_.rowsWithoutTime;
    chart_->setTitle(rows == 0 ? QStringLiteral("没有可画的记录：请先下载数据") : QString());
    QString summary = QStringLiteral("共 %1 条记录").arg(rows);
    if (several) {
        summary += QStringLiteral("，%1 个标签").arg(lines.size());
    }
    summary += QStringLiteral("，通道1 %1 点").arg(drawn1);
    if (axis2 != nullptr) {
        summary += QStringLiteral("，通道2 %1 点").arg(drawn2);
    }
    // Counts values, not records: the two channels are added up.
    const int missing = data_.channel1Missing + data_.channel2Missing;
    if (missing > 0) {
        summary += QStringLiteral("；%1 个 ERR 值未画").arg(missing);
    }
    if (data_.rowsWithoutTime > 0) {
        summary += QStringLiteral("；%1 条时间无效，未画").arg(data_.rowsWithoutTime);
    }
    summary_->setText(summary);
    figures_->setText(
        FiguresText(data_, source.deviceKind, limits, titles, source.recordingInterval));

    // Taken from the fresh axes before the kept zoom is put back. The other way round, Home would
    // return to the zoomed view instead of the whole chart.
    full_ = CurrentRanges();
    if (kept) {
        ApplyRanges(*kept);
    }
}

// Compares labels, stamps and values in order, and exactly. Limits are not part of it, so changing
// one keeps the operator's zoom. The size checks come first because the loops index b by the sizes
// of a.
bool CHistoryChartDlg::SameDrawing(const ChartData& a, const ChartData& b) {
    if (a.lines.size() != b.lines.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.lines.size(); ++i) {
        const ChartLine& x = a.lines[i];
        const ChartLine& y = b.lines[i];
        if (x.label != y.label || x.points.size() != y.points.size()) {
            return false;
        }
        for (std::size_t k = 0; k < x.points.size(); ++k) {
            const ChartPoint& p = x.points[k];
            const ChartPoint& q = y.points[k];
            if (p.stamp != q.stamp || p.channel1 != q.channel1 || p.channel2 != q.channel2) {
                return false;
            }
        }
    }
    return true;
}

bool CHistoryChartDlg::SaveImage(const QString& path) {
    QByteArray png;
    QBuffer buffer(&png);
    // The picture is encoded in memory first, so a failure here returns before the target file is
    // touched.
    if (!buffer.open(QIODevice::WriteOnly) || !view_->grab().save(&buffer, "PNG")) {
        return false;
    }
    // A short write counts as a failure.
    return platform::SaveFileContents(
        path, [&png](QFileDevice& file) { return file.write(png) == png.size(); });
}

void CHistoryChartDlg::OnSave() {
    const auto choice = platform::GetSaveFileName(this, QString::fromUtf8(kPngFilter));
    // No choice means that nothing is saved and no message appears.
    if (!choice) {
        return;
    }
    QString path = choice->path;
    // Adds to the name rather than replacing an ending: "curve" becomes "curve.png" and
    // "curve.txt" becomes "curve.txt.png".
    if (!HasPngExtension(path)) {
        path += QStringLiteral(".png");
    }
    platform::MessageBox(this,
                         QString::fromUtf8(SaveImage(path) ? kMsgChartSaved : kMsgChartSaveFailed));
}

}  // namespace ravex::history
