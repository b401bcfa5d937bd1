#include "report/pdf_chart.h"

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "analysis/chart_colours.h"
#include "analysis/figures.h"
#include "report/report_texts.h"

namespace ravex::report {

namespace {

using analysis::Minutes;
using analysis::Quantity;

// The window's chart draws with the same colours.
QColor Colour(const analysis::Rgb& rgb) {
    return QColor(rgb.red, rgb.green, rgb.blue);
}
const std::array<QColor, 2> kChannelColors = {Colour(analysis::kChannelColours[0]),
                                              Colour(analysis::kChannelColours[1])};
constexpr double kBucketMm = 0.25;
constexpr double kPointMm = 1.4;  // the diameter of a lone record's dot
constexpr Minutes kLoneStampMargin = 30;  // either side of a single stamp, as the window's chart

// A limit line: its colour says upper or lower (as in the window's chart), its
// dashes which channel.
QPen LimitPen(int channel, bool upper, double unitsPerMm) {
    return QPen(Colour(upper ? analysis::kUpperLimitColour : analysis::kLowerLimitColour),
                0.3 * unitsPerMm, channel == 0 ? Qt::DashLine : Qt::DashDotLine);
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

struct Axis {
    double low = 0.0;
    double high = 1.0;
    double step = 1.0;
};

// The smallest of 1, 2, 2.5, 5 or 10 times a power of ten that is not below span / wanted: span
// 8.4 with 6 wanted gives raw 1.4, magnitude 1 and step 2. The span must be above zero, as log10
// has no finite value there; NiceAxis sees to that.
double NiceStep(double span, int wanted) {
    const double raw = span / std::max(wanted, 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (m * magnitude >= raw) {
            return m * magnitude;
        }
    }
    return 10.0 * magnitude;
}

// The axis over [low, high] with a margin, so that nothing drawn at either
// end (a limit equal to the lowest value, say) lies on the plot's frame.
Axis NiceAxis(double low, double high) {
    if (!(high > low)) {
        low -= 1.0;
        high += 1.0;
    }
    const double margin = (high - low) * 0.05;
    low -= margin;
    high += margin;
    Axis axis;
    axis.step = NiceStep(high - low, 6);
    axis.low = std::floor(low / axis.step) * axis.step;
    axis.high = std::ceil(high / axis.step) * axis.step;
    return axis;
}

// Time ticks: the first step from the list that gives at most eight.
Minutes TimeStep(Minutes span) {
    static const Minutes kSteps[] = {1,   2,   5,    10,   15,    30,    60,    120,   180,
                                     360, 720, 1440, 2880, 10080, 20160, 43200, 86400, 525600};
    for (const Minutes step : kSteps) {
        // Whole steps in the span, rounded down: 1440 minutes give 12 at step 120 and 8 at step
        // 180, so 180 is taken.
        if (span / step <= 8) {
            return step;
        }
    }
    // Beyond the list, a multiple of its last step: a span of 10512000 gives 2 from the divisions,
    // plus 1, so three times 525600.
    return (span / 8 / 525600 + 1) * 525600;
}

QString TickText(Minutes m, Minutes step) {
    const analysis::CivilTime t = analysis::CivilFromMinutes(m);
    if (step >= 1440) {
        return QString::asprintf("%04d-%02d-%02d", t.year, t.month, t.day);
    }
    return QString::asprintf("%02d-%02d %02d:%02d", t.month, t.day, t.hour, t.minute);
}

QString AxisText(double value, double step) {
    const int decimals = step >= 1.0 ? 0 : (step >= 0.1 ? 1 : 2);
    return QString::number(value, 'f', decimals);
}

struct ChannelDrawing {
    std::vector<QPolygonF> lines;
    std::vector<QPointF> points;  // records with no neighbour on their line
};

// The line of one channel, broken at missing values and at gaps, with each
// bucket of x thinned to its first, lowest, highest and last point; a
// record alone between breaks is a point.
ChannelDrawing ChannelLines(const ChartInput& in, int channel, const QRectF& plot,
                            double bucketWidth, const Axis& axis) {
    ChannelDrawing drawing;
    std::vector<QPolygonF>& lines = drawing.lines;
    const double span = double(std::max<Minutes>(in.to - in.from, 1));
    const auto xOf = [&](Minutes m) {
        return plot.left() + plot.width() * double(m - in.from) / span;
    };
    const auto yOf = [&](double v) {
        return plot.bottom() - plot.height() * (v - axis.low) / (axis.high - axis.low);
    };
    // The line breaks where the figures find a gap, and only there: a change
    // of interval (ten minutes, then hourly) is one line.
    std::set<Minutes> gapStarts;
    for (const analysis::Gap& g : in.analysis->gaps) {
        gapStarts.insert(g.start);
    }

    QPolygonF current;
    long bucket = std::numeric_limits<long>::min();
    std::array<QPointF, 4> kept;  // first, low, high, last of the bucket
    std::array<int, 4> order{};   // their positions in the bucket
    int inBucket = 0;
    const auto flushBucket = [&] {
        if (inBucket == 0) {
            return;
        }
        std::array<int, 4> idx = {0, 1, 2, 3};
        std::sort(idx.begin(), idx.end(), [&](int a, int b) { return order[a] < order[b]; });
        int last = -1;
        for (const int i : idx) {
            if (order[i] != last) {
                current << kept[i];
                last = order[i];
            }
        }
        inBucket = 0;
    };
    const auto endLine = [&] {
        flushBucket();
        if (current.size() == 1) {
            drawing.points.push_back(current.front());
            current = QPolygonF();
        }
        if (!current.isEmpty()) {
            lines.push_back(std::move(current));
            current = QPolygonF();
        }
        bucket = std::numeric_limits<long>::min();
    };

    std::optional<Minutes> previous;
    for (const analysis::Sample& s : *in.samples) {
        if (s.stamp < in.from || s.stamp > in.to) {
            continue;
        }
        const std::optional<double>& value = s.values[std::size_t(channel)];
        const bool broken = previous && s.stamp > *previous && gapStarts.contains(*previous);
        previous = s.stamp;
        if (!value || broken) {
            endLine();
            if (!value) {
                continue;
            }
        }
        const QPointF point(xOf(s.stamp), yOf(*value));
        const long b = long(std::floor((point.x() - plot.left()) / bucketWidth));
        if (b != bucket) {
            flushBucket();
            bucket = b;
        }
        if (inBucket == 0) {
            kept.fill(point);
            order.fill(0);
        } else {
            if (point.y() > kept[1].y()) {  // lower value: larger y
                kept[1] = point;
                order[1] = inBucket;
            }
            if (point.y() < kept[2].y()) {
                kept[2] = point;
                order[2] = inBucket;
            }
            kept[3] = point;
            order[3] = inBucket;
        }
        ++inBucket;
    }
    endLine();
    return drawing;
}

}  // namespace

void DrawChart(QPainter& p, const QRectF& frame, double unitsPerMm, const ChartInput& input) {
    ChartInput in = input;
    if (in.to <= in.from) {
        // A single stamp in the middle of an hour's axis, not at its edge.
        in.from -= kLoneStampMargin;
        in.to += kLoneStampMargin;
    }
    const int channels = int(std::min<std::size_t>(in.quantities.size(), 2));
    QFont font = p.font();
    font.setPointSizeF(7.0);
    p.setFont(font);
    const QFontMetricsF metrics(font, p.device());
    const double textHeight = metrics.height();

    // One axis per quantity: channel 2 goes on the right when it holds another.
    const bool twoAxes = channels == 2 && in.quantities[0] != in.quantities[1];
    std::array<int, 2> axisOf = {0, twoAxes ? 1 : 0};
    std::array<double, 2> low = {std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::max()};
    std::array<double, 2> high = {std::numeric_limits<double>::lowest(),
                                  std::numeric_limits<double>::lowest()};
    std::array<bool, 2> used = {false, false};
    for (int c = 0; c < channels; ++c) {
        const int a = axisOf[std::size_t(c)];
        const auto widen = [&](double v) {
            low[std::size_t(a)] = std::min(low[std::size_t(a)], v);
            high[std::size_t(a)] = std::max(high[std::size_t(a)], v);
            used[std::size_t(a)] = true;
        };
        const analysis::ChannelStats& stats = in.analysis->channels[std::size_t(c)];
        if (stats.min) {
            widen(stats.min->value);
        }
        if (stats.max) {
            widen(stats.max->value);
        }
        const analysis::Limits& limits = in.options->limits[std::size_t(c)];
        if (limits.lower) {
            widen(*limits.lower);
        }
        if (limits.upper) {
            widen(*limits.upper);
        }
    }
    std::array<Axis, 2> axes;
    for (int a = 0; a < 2; ++a) {
        axes[std::size_t(a)] = used[std::size_t(a)]
                                   ? NiceAxis(low[std::size_t(a)], high[std::size_t(a)])
                                   : NiceAxis(0.0, 1.0);
    }

    const double axisWidth = metrics.horizontalAdvance(QStringLiteral("-000.0")) + 2 * unitsPerMm;
    bool anyLimit = false;
    for (int c = 0; c < channels; ++c) {
        anyLimit = anyLimit || in.options->limits[std::size_t(c)].Any();
    }
    // The limits' marks may take a second row of the legend.
    const double legendRow = textHeight * 1.4;
    const double legendHeight = legendRow * (anyLimit ? 2.2 : 1.2);
    // Room above the plot for the units, below it for the time labels and the legend.
    const QRectF plot(frame.left() + axisWidth, frame.top() + textHeight * 2.0,
                      frame.width() - axisWidth * (twoAxes ? 2 : 1) - 2 * unitsPerMm,
                      frame.height() - textHeight * 4.0 - legendHeight);

    const QPen axisPen(Qt::black, 0.25 * unitsPerMm);
    const QPen gridPen(QColor(0xD8, 0xD8, 0xD8), 0.15 * unitsPerMm);
    p.setPen(gridPen);

    // Value grid and labels.
    for (int a = 0; a < (twoAxes ? 2 : 1); ++a) {
        const Axis& axis = axes[std::size_t(a)];
        const int ticks = int(std::lround((axis.high - axis.low) / axis.step));
        for (int i = 0; i <= ticks; ++i) {
            const double v = axis.low + i * axis.step;
            const double y = plot.bottom() - plot.height() * i / std::max(ticks, 1);
            if (a == 0) {
                p.setPen(gridPen);
                p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            }
            p.setPen(Qt::black);
            const QRectF label = a == 0 ? QRectF(frame.left(), y - textHeight / 2,
                                                 axisWidth - unitsPerMm, textHeight)
                                        : QRectF(plot.right() + unitsPerMm, y - textHeight / 2,
                                                 axisWidth - unitsPerMm, textHeight);
            p.drawText(label, (a == 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                       AxisText(v, axis.step));
        }
        // The unit above the axis.
        p.drawText(QRectF(a == 0 ? frame.left() : plot.right(), frame.top(), axisWidth, textHeight),
                   (a == 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignBottom,
                   Q(analysis::UnitText(in.quantities.empty()
                                            ? Quantity::Temperature
                                            : in.quantities[std::size_t(a == 0 ? 0 : 1)])));
    }

    // Time grid and labels.
    const Minutes span = std::max<Minutes>(in.to - in.from, 1);
    const Minutes step = TimeStep(span);
    Minutes tick = (in.from / step) * step;
    if (tick < in.from) {
        tick += step;
    }
    for (; tick <= in.to; tick += step) {
        const double x = plot.left() + plot.width() * double(tick - in.from) / double(span);
        p.setPen(gridPen);
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        p.setPen(Qt::black);
        const double w = metrics.horizontalAdvance(QStringLiteral("00-00 00:00")) * 1.2;
        p.drawText(QRectF(x - w / 2, plot.bottom() + unitsPerMm, w, textHeight),
                   Qt::AlignHCenter | Qt::AlignTop, TickText(tick, step));
    }
    p.setPen(axisPen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);

    // Limits, dashed, then the lines.
    p.save();
    p.setClipRect(plot.adjusted(-unitsPerMm, -unitsPerMm, unitsPerMm, unitsPerMm));
    for (int c = 0; c < channels; ++c) {
        const Axis& axis = axes[std::size_t(axisOf[std::size_t(c)])];
        const analysis::Limits& limits = in.options->limits[std::size_t(c)];
        for (const bool upper : {false, true}) {
            const std::optional<double>& limit = upper ? limits.upper : limits.lower;
            if (limit) {
                p.setPen(LimitPen(c, upper, unitsPerMm));
                const double y =
                    plot.bottom() - plot.height() * (*limit - axis.low) / (axis.high - axis.low);
                p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            }
        }
    }
    for (int c = 0; c < channels; ++c) {
        const QColor& colour = kChannelColors[std::size_t(c)];
        p.setPen(QPen(colour, 0.3 * unitsPerMm, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const ChannelDrawing drawing = ChannelLines(in, c, plot, kBucketMm * unitsPerMm,
                                                    axes[std::size_t(axisOf[std::size_t(c)])]);
        for (const QPolygonF& line : drawing.lines) {
            p.drawPolyline(line);
        }
        // Channel 1 a disc, channel 2 a ring around it: a single record puts
        // both in the middle of their axes, one over the other.
        p.save();
        double r = kPointMm * unitsPerMm / 2;
        if (c == 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
        } else {
            p.setPen(QPen(colour, 0.35 * unitsPerMm));
            p.setBrush(Qt::NoBrush);
            r *= 1.8;
        }
        for (const QPointF& point : drawing.points) {
            p.drawEllipse(point, r, r);
        }
        p.restore();
    }
    p.restore();

    // Legend under the time labels: the channels' lines, then each limit's
    // mark in its line's colour and dashes, on a second row when needed.
    const double sample = 8 * unitsPerMm;
    const double top = plot.bottom() + textHeight * 1.5 + legendRow / 2;
    double x = plot.left();
    double y = top;
    const auto entry = [&](const QPen& pen, const QString& title) {
        const double w = sample + unitsPerMm + metrics.horizontalAdvance(title);
        if (x > plot.left() && x + w > frame.right()) {
            x = plot.left();
            y += legendRow;
        }
        p.setPen(pen);
        p.drawLine(QPointF(x, y), QPointF(x + sample, y));
        p.setPen(Qt::black);
        p.drawText(QRectF(x + sample + unitsPerMm, y - textHeight / 2, w, textHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, title);
        x += w + 5 * unitsPerMm;
    };
    for (int c = 0; c < channels; ++c) {
        entry(QPen(kChannelColors[std::size_t(c)], 0.4 * unitsPerMm),
              Q(ChannelTitle(c, in.quantities[std::size_t(c)])));
    }
    for (int c = 0; c < channels; ++c) {
        const analysis::Limits& limits = in.options->limits[std::size_t(c)];
        for (const bool upper : {false, true}) {
            const std::optional<double>& limit = upper ? limits.upper : limits.lower;
            if (limit) {
                entry(LimitPen(c, upper, unitsPerMm),
                      Q(ChannelName(c)) + (upper ? QStringLiteral(" 上限 ") : QStringLiteral(" 下限 ")) +
                          Q(analysis::ValueText(*limit)));
            }
        }
    }
}

}  // namespace ravex::report
