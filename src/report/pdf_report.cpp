// WritePdf: the report as an A4 PDF drawn with QPainter into a QPdfWriter,
// every figure as text in a CJK font so that it can be searched and copied.
#include <QtCore/QString>
#include <QtGui/QPageLayout>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "analysis/figures.h"
#include "report/pdf_chart.h"
#include "report/pdf_document.h"
#include "report/pdf_page_flow.h"
#include "report/report.h"
#include "report/report_texts.h"

namespace ravex::report {

namespace {

using analysis::Minutes;
using analysis::Quantity;

// Used for the chart's frame and also as the space its heading keeps below it, so the two stay on
// one page.
constexpr double kChartHeightMm = 85.0;
// Printed where a figure doesn't exist, so that the cell can't be mistaken for a zero or for one
// left blank.
const QString kDash = QStringLiteral("—");

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString Stamp(Minutes m) {
    return Q(analysis::StampText(m));
}

QString Value(const std::optional<double>& v) {
    return v ? Q(analysis::ValueText(*v)) : kDash;
}

// Lays the whole report out on a PageFlow. WritePdfDocument runs the same object twice, so Run and
// its helpers are const and carry nothing from one run to the next; the signs, the quantities and
// the content hash are settled at construction.
class ReportLayout {
  public:
    ReportLayout(const ReportInput& input, const PdfFonts& fonts)
        : in_(input), quantities_(ReportQuantities(input)), labels_(HasLabels(input)) {
        // The arrows where the font has them, else the words.
        const QFontMetricsF metrics(fonts.tableBold);
        // Both arrows must be in the font, else both directions use words, so a table never mixes
        // the two styles. The bold font is asked because marked cells are drawn with it.
        const bool arrows = metrics.inFont(QChar(0x2191)) && metrics.inFont(QChar(0x2193));
        upSign_ = arrows ? QStringLiteral("↑") : QStringLiteral("高");
        downSign_ = arrows ? QStringLiteral("↓") : QStringLiteral("低");
    }

    void Run(PageFlow& flow) const {
        // The first page was already opened by the flow's constructor, so this header first shows
        // on page two.
        flow.SetRunningHeader(Q(in_.header.loggerName), RunningHeaderRest());
        HeaderBlock(flow);
        for (const SeriesReport& series : in_.series) {
            SeriesSections(flow, series);
        }
        // The record table and the signatures still follow, so an empty period also gives a
        // complete report.
        if (in_.series.empty()) {
            flow.Line(QStringLiteral("所选期间内没有记录。"), flow.Fonts().body);
        }
        RecordTable(flow);
        Signatures(flow);
    }

  private:
    // Caps the channels at two, however many quantities there are. The per-channel loops of this
    // class all take their bound from here, so columns and cells agree in number.
    int Channels() const { return int(std::min<std::size_t>(quantities_.size(), 2)); }

    // A heading keeps `keep` of what follows with it (by default a few lines).
    void Heading(PageFlow& flow, const QString& text, double keep = 0.0) const {
        const double height = flow.LineHeight(flow.Fonts().heading);
        if (keep <= 0.0) {
            keep = 4 * flow.LineHeight(flow.Fonts().table);
        }
        // The 3 mm are the 2 mm above the heading and the 1 mm after it. Asking for everything at
        // once makes a page break fall before the heading, not between it and its content.
        flow.Need(flow.Mm(3.0) + height + keep);
        flow.Advance(flow.Mm(2.0));
        flow.Line(text, flow.Fonts().heading, flow.Mm(1.0));
    }

    // "地址 7 · 2024-03-01 00:00 至 2024-03-03 06:00", after the logger's name.
    QString RunningHeaderRest() const {
        QStringList parts;
        parts << QStringLiteral("地址 %1").arg(in_.logger.address);
        // The period may be missing, and the line then shows a dash in its place.
        const std::optional<Period> period = ReportPeriod(in_);
        parts << (period ? Stamp(period->from) + QStringLiteral(" 至 ") + Stamp(period->to) : kDash);
        return parts.join(QStringLiteral(" · "));
    }

    void HeaderBlock(PageFlow& flow) const {
        const QFont& font = flow.Fonts().body;
        if (flow.Drawing()) {
            QPainter* p = flow.Painter();
            p->setFont(flow.Fonts().title);
            p->setPen(Qt::black);
            const double h = flow.LineHeight(flow.Fonts().title) * 1.3;
            p->drawText(QRectF(flow.Left(), flow.Y(), flow.Width(), h), Qt::AlignCenter,
                        QStringLiteral("温湿度记录报告"));
        }
        // Advances by the height the title was drawn in plus 2 mm, and does so in both runs; if it
        // moved only while drawing, the pages would break at different places.
        flow.Advance(flow.LineHeight(flow.Fonts().title) * 1.3 + flow.Mm(2.0));

        // The order decides the placing: fields are printed in pairs, left then right. An optional
        // field that is left out moves the ones after it to the other half.
        std::vector<QString> fields = {
            QStringLiteral("单位：") + Q(in_.header.company),
            QStringLiteral("存放地点：") + Q(in_.header.storageLocation),
            QStringLiteral("记录仪名称：") + Q(in_.header.loggerName),
            QStringLiteral("负责人：") + Q(in_.header.responsible),
            QStringLiteral("地址：%1").arg(in_.logger.address),
            QStringLiteral("类型：") + Q(KindText(in_.logger.kind)),
            QStringLiteral("连接：") + Q(in_.logger.link),
        };
        if (in_.logger.hardwareVersion) {
            fields.push_back(QStringLiteral("硬件版本：") + Q(*in_.logger.hardwareVersion));
        }
        if (in_.logger.softwareVersion) {
            fields.push_back(QStringLiteral("软件版本：") + Q(*in_.logger.softwareVersion));
        }
        const std::optional<Period> period = ReportPeriod(in_);
        fields.push_back(
            QStringLiteral("记录期间：") +
            (period ? Stamp(period->from) + QStringLiteral(" 至 ") + Stamp(period->to) : kDash));
        fields.push_back(QStringLiteral("记录数：%1").arg(ReportRecordCount(in_)));
        const std::optional<Minutes> interval = ReportInterval(in_);
        fields.push_back(QStringLiteral("记录间隔：") +
                         (interval ? Q(analysis::DurationText(*interval)) : kDash));
        fields.push_back(QStringLiteral("MKT 活化能 ΔH：") +
                         Q(EnergyText(in_.options.activationEnergyKj)) + QStringLiteral(" kJ/mol"));
        for (int c = 0; c < Channels(); ++c) {
            fields.push_back(Q(ChannelTitle(c, quantities_[std::size_t(c)])) +
                             QStringLiteral(" 上下限：") +
                             Q(LimitsText(in_.options.limits[std::size_t(c)])));
        }
        // Source, time of generation and checkpoint are printed only when filled in, unlike the
        // header fields above, which keep their label even when empty.
        if (!in_.limitsSource.empty()) {
            fields.push_back(QStringLiteral("限值来源：") + Q(in_.limitsSource));
        }
        if (!in_.generatedAt.empty()) {
            fields.push_back(QStringLiteral("生成时间：") + Q(in_.generatedAt));
        }
        if (!in_.checkpoint.empty()) {
            fields.push_back(QStringLiteral("档案校验点：") + Q(in_.checkpoint));
        }

        // Two columns; a long value wraps inside its half.
        const double gutter = flow.Mm(4.0);
        // On a 180 mm wide flow each half is 88 mm, with the 4 mm gutter between them.
        const double half = (flow.Width() - gutter) / 2;
        for (std::size_t i = 0; i < fields.size(); i += 2) {
            const double left = flow.WrappedHeight(fields[i], font, half);
            const double right =
                i + 1 < fields.size() ? flow.WrappedHeight(fields[i + 1], font, half) : 0.0;
            // The taller field sets the height of the pair: if the left one wraps to three lines
            // and the right one has a single line, both take the three. With an odd number of
            // fields the last right half counts as zero and stays empty.
            const double height = std::max(left, right);
            // Asked once for the pair, before either half is drawn, so that both land on the same
            // page at the same height.
            flow.Need(height);
            flow.DrawWrapped(QRectF(flow.Left(), flow.Y(), half, height), fields[i], font);
            if (i + 1 < fields.size()) {
                flow.DrawWrapped(QRectF(flow.Left() + half + gutter, flow.Y(), half, height),
                                 fields[i + 1], font);
            }
            flow.Advance(height);
        }
        flow.Advance(flow.Mm(2.0));
    }

    // Prints the sections of one series in a fixed order. A series without a label gets no heading
    // of its own, and its section titles stand without a prefix.
    void SeriesSections(PageFlow& flow, const SeriesReport& series) const {
        const analysis::Analysis& a = series.analysis;
        const QString prefix =
            series.label.empty() ? QString() : QStringLiteral("标签 ") + Q(series.label);
        if (!prefix.isEmpty()) {
            // A labelled series starts on a new page unless a third of the content height is left,
            // about 86 mm on upright A4, so that its title and first table aren't squeezed in at
            // the foot.
            flow.Need(flow.Height() / 3);
            Heading(flow, prefix);
            flow.Line(QStringLiteral("记录数：%1    记录间隔：%2    记录期间：%3")
                          .arg(a.records)
                          .arg(a.interval ? Q(analysis::DurationText(*a.interval)) : kDash)
                          .arg(a.first && a.last
                                   ? Stamp(*a.first) + QStringLiteral(" 至 ") + Stamp(*a.last)
                                   : kDash),
                      flow.Fonts().body);
        }
        // For a label A the statistics heading reads "标签 A · 统计", so a section still names its
        // series when it starts on a later page.
        const auto title = [&](const QString& what) {
            return prefix.isEmpty() ? what : prefix + QStringLiteral(" · ") + what;
        };

        Heading(flow, title(QStringLiteral("统计")));
        Statistics(flow, a);
        if (a.limitsGiven) {
            Heading(flow, title(QStringLiteral("超限")));
            Excursions(flow, a);
        }
        Heading(flow, title(QStringLiteral("每日统计")));
        Daily(flow, a);
        Heading(flow, title(QStringLiteral("记录中断")));
        Gaps(flow, a);
        // Keeps the full chart height instead of the default four table lines, because the chart
        // can't be split and would otherwise leave its heading behind on the page before.
        Heading(flow, title(QStringLiteral("曲线")), flow.Mm(kChartHeightMm));
        Chart(flow, series);
    }

    void Statistics(PageFlow& flow, const analysis::Analysis& a) const {
        // Widths are shares of the sum, here 12.7: the channel column gets 2.4 of it, about 34 mm
        // of 180 mm. The order of the columns is the order of the cell indices below.
        Table table(flow, {{QStringLiteral("通道"), 2.4},
                           {QStringLiteral("数量"), 0.9, Qt::AlignRight},
                           {QStringLiteral("最小值"), 1.0, Qt::AlignRight},
                           {QStringLiteral("最小值时间"), 2.3},
                           {QStringLiteral("最大值"), 1.0, Qt::AlignRight},
                           {QStringLiteral("最大值时间"), 2.3},
                           {QStringLiteral("平均值"), 1.0, Qt::AlignRight},
                           {QStringLiteral("MKT"), 1.0, Qt::AlignRight},
                           {QStringLiteral("ERR"), 0.8, Qt::AlignRight}});
        table.Rows(Channels(), [&](int c, std::vector<QString>& cells) {
            const analysis::ChannelStats& s = a.channels[std::size_t(c)];
            cells[0] = Q(ChannelTitle(c, quantities_[std::size_t(c)]));
            cells[1] = QString::number(s.count);
            cells[2] = s.min ? Q(analysis::ValueText(s.min->value)) : kDash;
            cells[3] = s.min ? Stamp(s.min->at) : kDash;
            cells[4] = s.max ? Q(analysis::ValueText(s.max->value)) : kDash;
            cells[5] = s.max ? Stamp(s.max->at) : kDash;
            cells[6] = Value(s.meanRounded);
            // MKT is printed only for a temperature channel; for another quantity the cell shows a
            // dash even if the analysis holds a value.
            cells[7] = quantities_[std::size_t(c)] == Quantity::Temperature && s.mkt
                           ? Q(analysis::MktText(*s.mkt))
                           : kDash;
            cells[8] = QString::number(s.missing);
        });
    }

    void Excursions(PageFlow& flow, const analysis::Analysis& a) const {
        if (a.excursions.empty()) {
            flow.Line(QStringLiteral("期间内没有超限。"), flow.Fonts().body);
        } else {
            Table table(flow, {{QStringLiteral("通道"), 2.2},
                               {QStringLiteral("方向"), 1.0},
                               {QStringLiteral("开始"), 2.1},
                               {QStringLiteral("结束"), 2.1},
                               {QStringLiteral("持续"), 1.0, Qt::AlignRight},
                               {QStringLiteral("峰值"), 1.0, Qt::AlignRight},
                               {QStringLiteral("峰值时间"), 2.1}});
            table.Rows(int(a.excursions.size()), [&](int i, std::vector<QString>& cells) {
                const analysis::Excursion& e = a.excursions[std::size_t(i)];
                cells[0] = Q(ChannelTitle(e.channel, quantities_[std::size_t(e.channel)]));
                cells[1] = Q(DirectionText(e.above));
                cells[2] = Stamp(e.start);
                // An excursion may have no end; the end then shows a dash while its duration is
                // still printed.
                cells[3] = e.end ? Stamp(*e.end) : kDash;
                cells[4] = Q(analysis::DurationText(e.duration));
                cells[5] = Q(analysis::ValueText(e.peak.value));
                cells[6] = Stamp(e.peak.at);
            });
        }
        flow.Advance(flow.Mm(1.5));
        // Follows in both cases, with or without single excursions above. The untitled last column
        // takes 6.0 of the 10.4 shares, which keeps the three filled columns narrow and to the
        // left.
        Table totals(flow, {{QStringLiteral("通道"), 2.2},
                            {QStringLiteral("次数"), 1.0, Qt::AlignRight},
                            {QStringLiteral("超限时间"), 1.2, Qt::AlignRight},
                            {QString(), 6.0}});
        totals.Rows(Channels(), [&](int c, std::vector<QString>& cells) {
            cells[0] = Q(ChannelTitle(c, quantities_[std::size_t(c)]));
            // A channel without limits has no excursions to count, not none.
            const bool limited = in_.options.limits[std::size_t(c)].Any();
            cells[1] = limited ? QString::number(a.totals[std::size_t(c)].excursions) : kDash;
            cells[2] = limited ? Q(analysis::DurationText(a.totals[std::size_t(c)].outOfRange)) : kDash;
        });
    }

    void Daily(PageFlow& flow, const analysis::Analysis& a) const {
        if (a.days.empty()) {
            flow.Line(QStringLiteral("没有记录。"), flow.Fonts().body);
            return;
        }
        // The time out of range only where limits were given.
        const int perChannel = a.limitsGiven ? 4 : 3;
        std::vector<TableColumn> columns = {{QStringLiteral("日期"), 1.6}};
        // The untitled group covers the date column. Without it the first channel's title would
        // start over the date and each later title would be shifted too.
        std::vector<TableGroup> groups = {{QString(), 1}};
        for (int c = 0; c < Channels(); ++c) {
            columns.push_back({QStringLiteral("最小"), 1.0, Qt::AlignRight});
            columns.push_back({QStringLiteral("最大"), 1.0, Qt::AlignRight});
            columns.push_back({QStringLiteral("平均"), 1.0, Qt::AlignRight});
            if (a.limitsGiven) {
                columns.push_back({QStringLiteral("超限时间"), 1.2, Qt::AlignRight});
            }
            // The span must equal the number of columns just added for this channel. With limits
            // and two channels the spans are 1, 4 and 4, for nine columns.
            groups.push_back({Q(ChannelTitle(c, quantities_[std::size_t(c)])), perChannel});
        }
        Table table(flow, std::move(columns), std::move(groups));
        table.Rows(int(a.days.size()), [&](int i, std::vector<QString>& cells) {
            const analysis::Day& d = a.days[std::size_t(i)];
            cells[0] = QString::asprintf("%04d-%02d-%02d", d.year, d.month, d.day);
            for (int c = 0; c < Channels(); ++c) {
                const analysis::DayChannel& dc = d.channels[std::size_t(c)];
                // First cell of the channel, after the date. With limits the second channel starts
                // at 1 + 4 * 1 = 5 and fills cells 5 to 8; without them it starts at 4 and fills 4
                // to 6.
                const std::size_t at = 1 + std::size_t(perChannel * c);
                cells[at] = Value(dc.min);
                cells[at + 1] = Value(dc.max);
                cells[at + 2] = Value(dc.meanRounded);
                if (a.limitsGiven) {
                    // The column exists as soon as the analysis was given limits, so a channel
                    // that has none of its own shows a dash here instead of a time.
                    cells[at + 3] = in_.options.limits[std::size_t(c)].Any()
                                        ? Q(analysis::DurationText(dc.outOfRange))
                                        : kDash;
                }
            }
        });
    }

    void Gaps(PageFlow& flow, const analysis::Analysis& a) const {
        // Repeated stamps are reported on their own line, whether or not there are gaps as well.
        if (a.repeatedStamps > 0) {
            flow.Line(Q(analysis::RepeatedStampsText(a.repeatedStamps)) + QStringLiteral("。"),
                      flow.Fonts().body);
        }
        if (a.gaps.empty()) {
            flow.Line(QStringLiteral("无记录中断。"), flow.Fonts().body);
            return;
        }
        Table table(flow, {{QStringLiteral("中断开始"), 2.0},
                           {QStringLiteral("恢复记录"), 2.0},
                           {QStringLiteral("时长"), 1.0, Qt::AlignRight},
                           {QString(), 4.0}});
        table.Rows(int(a.gaps.size()), [&](int i, std::vector<QString>& cells) {
            const analysis::Gap& g = a.gaps[std::size_t(i)];
            cells[0] = Stamp(g.start);
            // The analysis stores a gap as start and length, so the time of resumption is their
            // sum.
            cells[1] = Stamp(g.start + g.length);
            cells[2] = Q(analysis::DurationText(g.length));
        });
    }

    void Chart(PageFlow& flow, const SeriesReport& series) const {
        // Both ends of the time axis are dereferenced below, so a series without a first or last
        // record gets a line of text and no chart.
        if (!series.analysis.first || !series.analysis.last) {
            flow.Line(QStringLiteral("没有记录。"), flow.Fonts().body);
            return;
        }
        const double height = flow.Mm(kChartHeightMm);
        flow.Need(height);
        if (flow.Drawing()) {
            ChartInput chart;
            // Samples, analysis and options are passed as pointers into the report input, which
            // stays alive during the call; the quantities are copied.
            chart.samples = &series.samples;
            chart.analysis = &series.analysis;
            chart.quantities = quantities_;
            chart.options = &in_.options;
            chart.from = *series.analysis.first;
            chart.to = *series.analysis.last;
            QPainter& p = *flow.Painter();
            // Font, pen and whatever else the chart changes on the painter are undone by restore,
            // so the text after it doesn't inherit them.
            p.save();
            p.setFont(flow.Fonts().table);
            // One millimetre in painter units is the scale DrawChart expects for its lines and
            // text.
            DrawChart(p, QRectF(flow.Left(), flow.Y(), flow.Width(), height), flow.Mm(1.0), chart);
            p.restore();
        }
        flow.Advance(height);
    }

    void RecordTable(PageFlow& flow) const {
        // The records start on a new page even when the one before has room left.
        flow.NewPage();
        flow.Line(QStringLiteral("记录明细"), flow.Fonts().heading, flow.Mm(1.0));
        // The note on the red values is printed only if at least one of the channels shown has a
        // limit; without limits no cell can be marked.
        bool limited = false;
        for (int c = 0; c < Channels(); ++c) {
            limited = limited || in_.options.limits[std::size_t(c)].Any();
        }
        if (limited) {
            flow.Line(QStringLiteral("超限的值以红色标出：%1 高于上限，%2 低于下限。")
                          .arg(upSign_, downSign_),
                      flow.Fonts().table, flow.Mm(1.0));
        }
        // The columns depend on the labels and the channels. The row callback below has to write
        // its cells in the same order and under the same conditions.
        std::vector<TableColumn> columns = {{QStringLiteral("序号"), 1.0, Qt::AlignRight}};
        if (labels_) {
            columns.push_back({QStringLiteral("标签ID"), 1.4});
        }
        columns.push_back({QStringLiteral("时间"), 3.2});
        for (int c = 0; c < Channels(); ++c) {
            columns.push_back(
                {Q(ChannelTitle(c, quantities_[std::size_t(c)])), 2.0, Qt::AlignRight});
        }
        if (labels_) {
            columns.push_back({QStringLiteral("报警"), 0.9, Qt::AlignHCenter});
        }
        // Row i of the table: series by series, each in its stamp order.
        struct Cursor {
            // Remembers where the last row was taken from, so that a row needn't be searched for
            // from the start. This relies on the callback being run once per row in rising order.
            // It is local to this call, so each run begins again at the first record.
            std::size_t series = 0;
            std::size_t index = 0;
        };
        Cursor cursor;
        QString label;
        Table table(flow, std::move(columns));
        // Has to agree with the samples held by all series together: the callback moves on to the
        // next series without testing for the last one.
        const int rows = ReportRecordCount(in_);
        if (rows == 0) {
            flow.Line(QStringLiteral("没有记录。"), flow.Fonts().body);
            return;
        }
        table.MarkedRows(rows, [&](int i, std::vector<QString>& cells, std::vector<char>& marked) {
            // A loop and not a single test, because a series may be empty. With 2, 0 and 3 samples
            // the third row passes over the second series and takes the first sample of the third.
            while (cursor.index >= in_.series[cursor.series].samples.size()) {
                ++cursor.series;
                cursor.index = 0;
            }
            const SeriesReport& s = in_.series[cursor.series];
            const analysis::Sample& sample = s.samples[cursor.index++];
            std::size_t at = 0;
            // Numbers run on through all series and start at 1; they don't begin again with each
            // label.
            cells[at++] = QString::number(i + 1);
            if (labels_) {
                cells[at++] = Q(s.label);
            }
            cells[at++] = Q(analysis::ListTimeText(sample.stamp));
            for (int c = 0; c < Channels(); ++c) {
                const std::optional<double>& v = sample.values[std::size_t(c)];
                QString text = Q(analysis::ValueText(v));
                // Out of range: bold and coloured, and a sign that survives a
                // black-and-white print. A value equal to a limit is in range.
                const analysis::Limits& limits = in_.options.limits[std::size_t(c)];
                // A missing value fails both tests and stays unmarked. With an upper limit of
                // 25.0, a value of 25.1 is marked and 25.0 isn't. The lower limit is tested only
                // when the upper one isn't exceeded, so a cell carries at most one sign.
                if (v && limits.upper && *v > *limits.upper) {
                    text = upSign_ + QLatin1Char(' ') + text;
                    // `at` is still the index of this value's cell; it moves on only when the text
                    // is stored below.
                    marked[at] = 1;
                } else if (v && limits.lower && *v < *limits.lower) {
                    text = downSign_ + QLatin1Char(' ') + text;
                    marked[at] = 1;
                }
                cells[at++] = text;
            }
            if (labels_) {
                cells[at++] = Q(AlarmText(sample.alarm));
            }
        });
    }

    void Signatures(PageFlow& flow) const {
        const double line = flow.LineHeight(flow.Fonts().body) * 1.6;
        // Absent and empty mean different things: no list at all prints the lines for a pen, while
        // an empty list prints the content hash and says that there is no electronic signature.
        if (!in_.signatures) {
            // Open mode: lines for wet ink.
            flow.Need(line * 3);
            flow.Advance(line);
            flow.Line(QStringLiteral("记录人：________  日期：________"), flow.Fonts().body, line / 2);
            flow.Line(QStringLiteral("审核人：________  日期：________"), flow.Fonts().body);
            return;
        }
        // Controlled mode: each electronic signature's manifestation, and
        // the content hash they were made on, by which the archive finds them.
        const std::size_t count = std::max<std::size_t>(in_.signatures->size(), 1);
        // Reserves the whole block so that the hash and the signatures stay together. An empty
        // list counts as one line for its notice; with two signatures this asks for 4 * 1.6 = 6.4
        // body lines.
        flow.Need(line * (2.0 + static_cast<double>(count)));
        flow.Advance(line);
        flow.Line(QStringLiteral("报告内容校验码 ") + Q(contentSha256_), flow.Fonts().table, line / 2);
        if (in_.signatures->empty()) {
            flow.Line(QStringLiteral("电子签名：无"), flow.Fonts().body);
        }
        for (const PrintedSignature& s : *in_.signatures) {
            flow.Line(Q(SignatureLineText(s)), flow.Fonts().body, line / 4);
        }
    }

  public:
    // WritePdf puts this same string into the metadata, so the printed hash and the embedded one
    // can't differ.
    const std::string& ContentSha256() const { return contentSha256_; }

  private:

    // Held by reference, so the input must outlive the layout and stay unchanged between the two
    // runs.
    const ReportInput& in_;
    // Members are initialised in the order they are declared, so this has to stay below in_, which
    // it reads. The hash is computed only when there is a signature list and stays empty
    // otherwise.
    std::string contentSha256_ = in_.signatures ? ReportContentSha256(in_) : std::string();
    std::vector<Quantity> quantities_;
    bool labels_;
    QString upSign_;
    QString downSign_;
};

}  // namespace

std::optional<std::string> WritePdf(const ReportInput& input, const std::string& path) {
    if (path.empty()) {
        return std::string("没有文件名");
    }
    // The path and the header are checked before the fonts are looked up, so bad input is refused
    // without starting a QGuiApplication or touching the target file.
    if (auto bad = CheckHeader(input.header)) {
        return bad;
    }
    // Must come before the layout is built: its constructor measures the bold font, which needs
    // the QGuiApplication made here.
    const auto fonts = PdfReportFonts();
    if (const auto* error = std::get_if<std::string>(&fonts)) {
        return *error;
    }
    const ReportLayout layout(input, std::get<PdfFonts>(fonts));
    const QString title = QStringLiteral("温湿度记录报告");
    QByteArray xmp;
    // Without a signature list the packet stays empty, and WritePdfDocument then leaves the
    // metadata to Qt.
    if (input.signatures) {
        const std::string packet = ReportMetadataXmp(title.toStdString(), {layout.ContentSha256(), *input.signatures});
        // Copies the bytes, since the packet ends with this block while the array is used after
        // it.
        xmp = QByteArray(packet.data(), static_cast<qsizetype>(packet.size()));
    }
    return WritePdfDocument(path, title, QPageLayout::Portrait, std::get<PdfFonts>(fonts),
                            [&](PageFlow& flow) { layout.Run(flow); }, xmp);
}

}  // namespace ravex::report
