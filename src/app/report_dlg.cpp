/*
 * Turns listed logger records into figures on screen and into a PDF or Excel report. Load takes
 * over the records, fills the fields from them and from the stored settings, and computes at once.
 * Input checks the fields, cuts the records to the period and analyses each series; it gives
 * either a complete ReportInput or the message to show. OnCompute and Save both start from Input
 * and pass its result to ShowFigures, so the tables and the written file rest on the same data.
 * Save then goes on in a fixed order: file name, remembered fields, the owner's refusal, writing,
 * message, audit entry.
 */
#include "app/report_dlg.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "analysis/figures.h"
#include "app/window_archive.h"
#include "app/window_context.h"
#include "archive/archive.h"
#include "platform/application.h"
#include "platform/message_box.h"
#include "protocol/frame.h"

namespace ravex::app {

namespace {

using analysis::Minutes;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// A QSettings cannot be copied; returning it works because the object is built directly in the
// caller's variable.
QSettings Settings() {
    return QSettings(QStringLiteral("ravextool"), QStringLiteral("ravextool"));
}

// A flat table without expand arrows. Uniform row heights spare Qt measuring each row, which
// counts with many excursions. The parent owns the table.
QTreeWidget* MakeTable(QWidget* parent, const QString& name, const QStringList& headings) {
    auto* table = new QTreeWidget(parent);
    table->setObjectName(name);
    table->setRootIsDecorated(false);
    table->setUniformRowHeights(true);
    table->setHeaderLabels(headings);
    return table;
}

QLineEdit* MakeEdit(QWidget* parent, const QString& name, int width = 0) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    // Width 0, the default, leaves the edit free to grow with the layout.
    if (width > 0) {
        edit->setMaximumWidth(width);
    }
    return edit;
}

QString Stamp(const std::optional<Minutes>& m) {
    // No stamp gives an empty text, which Input in turn reads as a period open on that side.
    return m ? Q(analysis::StampText(*m)) : QString();
}

// The file name the save dialog proposes: the logger and the period,
// "冷库2-东_20260301-20260302.pdf", without what a file name cannot hold.
QString ProposedName(const report::ReportInput& input, const QString& suffix) {
    QString logger = Q(input.header.loggerName).trimmed();
    if (logger.isEmpty()) {
        logger = QStringLiteral("记录仪%1").arg(input.logger.address);
    }
    // Path separators would turn the name into a folder and a file: "A/B" becomes "A_B".
    for (QChar& c : logger) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) {
            c = QLatin1Char('_');
        }
    }
    // A leading dot would make the file hidden on Unix-like systems.
    if (logger.startsWith(QLatin1Char('.'))) {
        logger.replace(0, 1, QLatin1Char('_'));
    }
    // A typed bound is taken as it is. An open side takes the earliest or latest stamp found over
    // all series: with no start typed and series beginning on 2026-03-01 and 2026-02-27, the name
    // says 20260227.
    std::optional<Minutes> first = input.from;
    std::optional<Minutes> last = input.to;
    for (const report::SeriesReport& s : input.series) {
        if (!input.from && s.analysis.first && (!first || *s.analysis.first < *first)) first = s.analysis.first;
        if (!input.to && s.analysis.last && (!last || *s.analysis.last > *last)) last = s.analysis.last;
    }
    const auto day = [](Minutes m) {
        const analysis::CivilTime t = analysis::CivilFromMinutes(m);
        return QString::asprintf("%04d%02d%02d", t.year, t.month, t.day);
    };
    QString tail;
    // Both days or neither: without any stamp and with an open side, the name is the logger and
    // the suffix alone.
    if (first && last) {
        tail = QLatin1Char('_') + day(*first) + QLatin1Char('-') + day(*last);
    }
    tail += suffix;
    // A file name holds 255 bytes (a 200-character Chinese name alone is about
    // 600): the logger's part is cut, by whole characters, to leave room for the rest.
    constexpr qsizetype kNameBytes = 255;
    // Counted in UTF-8 bytes, not in QChars. "_20260301-20260302.pdf" takes 22, which leaves 233
    // for the logger: 77 Chinese characters of 3 bytes each.
    const qsizetype room = kNameBytes - tail.toUtf8().size();
    while (!logger.isEmpty() && logger.toUtf8().size() > room) {
        // A character outside the basic plane is two QChars, a high and a low surrogate; both go
        // together, or half a character would stay at the end.
        logger.chop(logger.size() >= 2 && logger.back().isLowSurrogate() ? 2 : 1);
    }
    return logger + tail;
}

// Every column as wide as its title and its widest cell; the label column
// only where there are labels.
void FitColumns(QTreeWidget* table, bool labels) {
    // Both tables must keep the label as their column 0 for this to hide the right one.
    table->setColumnHidden(0, !labels);
    const int gap = table->fontMetrics().horizontalAdvance(QStringLiteral("MM"));
    for (int c = 0; c < table->columnCount(); ++c) {
        table->resizeColumnToContents(c);
        table->setColumnWidth(c, table->columnWidth(c) + gap);  // room between the columns
    }
}

// The width that shows every column of `table` without scrolling.
int FullWidth(const QTreeWidget* table) {
    // The scroll bar's width is counted even while it is hidden, so that it covers no column once
    // the rows need it.
    int width = 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < table->columnCount(); ++c) {
        if (!table->isColumnHidden(c)) {
            width += table->columnWidth(c);
        }
    }
    return width;
}

// An empty field is no limit; anything else must be a finite number ("inf"
// and "1e400" are none).
std::optional<std::optional<double>> LimitOf(const QLineEdit* edit) {
    const std::string text = edit->text().trimmed().toStdString();
    if (text.empty()) {
        // The outer value is there and the inner one is not: the field was read and sets no limit.
        // Input must tell this from the bare nullopt below, which means the text is no usable
        // number.
        return std::optional<double>();
    }
    double value = 0.0;
    if (!protocol::ParseDecimalText(text, value) || !std::isfinite(value)) {
        return std::nullopt;
    }
    return std::optional<double>(value);
}

}  // namespace

// The widgets are children of the dialog and go with it. The owner is kept by reference and must
// outlive the dialog, as Save calls it.
CReportDlg::CReportDlg(IWindowContext& owner, QWidget* parent)
    : QDialog(parent, Qt::Window), owner_(owner) {
    setWindowTitle(QString::fromUtf8(kReportCaption));
    if (parent != nullptr) {
        setFont(parent->font());
    }

    company_ = MakeEdit(this, QStringLiteral("company"));
    location_ = MakeEdit(this, QStringLiteral("location"));
    loggerName_ = MakeEdit(this, QStringLiteral("loggerName"));
    responsible_ = MakeEdit(this, QStringLiteral("responsible"));
    dh_ = MakeEdit(this, QStringLiteral("dh"), 80);
    // The order is a rule: channel c, counted from 0, has its lower limit at 2*c and its upper at
    // 2*c+1. Input computes these positions, and Load copies alarmLimits by the same index, so the
    // records must bring their limits lower first, unlike AlarmEditTexts of the main window.
    const char* const limitNames[] = {"lower1", "upper1", "lower2", "upper2"};
    for (std::size_t i = 0; i < limits_.size(); ++i) {
        limits_[i] = MakeEdit(this, QString::fromLatin1(limitNames[i]), 70);
    }
    from_ = MakeEdit(this, QStringLiteral("from"), 130);
    to_ = MakeEdit(this, QStringLiteral("to"), 130);
    // Minimum and maximum are both 130, which fixes the width of the two period fields.
    for (QLineEdit* edit : {from_, to_}) edit->setMinimumWidth(130);
    from_->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:MM"));
    to_->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:MM"));

    auto* header = new QFormLayout;
    header->addRow(QStringLiteral("单位："), company_);
    header->addRow(QStringLiteral("存放地点："), location_);
    header->addRow(QStringLiteral("记录仪名称："), loggerName_);
    header->addRow(QStringLiteral("负责人："), responsible_);

    // Each caption labels its edit for a screen reader; where a caption
    // alone is ambiguous ("上限：", "至") the edit is named in full.
    const auto caption = [this](const QString& text, QWidget* control) {
        auto* label = new QLabel(text, this);
        label->setBuddy(control);
        return label;
    };
    const char* const limitCaptions[] = {"通道1 下限", "通道1 上限", "通道2 下限", "通道2 上限"};
    for (std::size_t i = 0; i < limits_.size(); ++i) {
        limits_[i]->setAccessibleName(QString::fromUtf8(limitCaptions[i]));
    }
    from_->setAccessibleName(QStringLiteral("期间开始"));
    to_->setAccessibleName(QStringLiteral("期间结束"));

    auto* limits = new QGridLayout;
    limits->addWidget(caption(QStringLiteral("通道1 下限："), limits_[0]), 0, 0);
    limits->addWidget(limits_[0], 0, 1);
    limits->addWidget(caption(QStringLiteral("上限："), limits_[1]), 0, 2);
    limits->addWidget(limits_[1], 0, 3);
    limits->addWidget(caption(QStringLiteral("通道2 下限："), limits_[2]), 1, 0);
    limits->addWidget(limits_[2], 1, 1);
    limits->addWidget(caption(QStringLiteral("上限："), limits_[3]), 1, 2);
    limits->addWidget(limits_[3], 1, 3);
    limits->addWidget(caption(QStringLiteral("ΔH (kJ/mol)："), dh_), 2, 0);
    limits->addWidget(dh_, 2, 1);
    limits->addWidget(caption(QStringLiteral("期间："), from_), 3, 0);
    auto* period = new QHBoxLayout;
    period->addWidget(from_);
    period->addWidget(caption(QStringLiteral("至"), to_));
    period->addWidget(to_);
    // Spans the three columns right of the caption, so the two wide stamps do not stretch the
    // narrow limit columns.
    limits->addLayout(period, 3, 1, 1, 3);

    auto* fields = new QHBoxLayout;
    fields->addLayout(header, 1);
    fields->addLayout(limits);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("summary"));
    figures_ =
        MakeTable(this, QStringLiteral("figures"),
                  {QStringLiteral("标签"), QStringLiteral("通道"), QStringLiteral("数量"),
                   QStringLiteral("最小值"), QStringLiteral("时间"), QStringLiteral("最大值"),
                   QStringLiteral("时间"), QStringLiteral("平均值"), QStringLiteral("MKT"),
                   QStringLiteral("ERR"), QStringLiteral("超限次数"), QStringLiteral("超限时间")});
    excursions_ =
        MakeTable(this, QStringLiteral("excursions"),
                  {QStringLiteral("标签"), QStringLiteral("通道"), QStringLiteral("超限"),
                   QStringLiteral("开始"), QStringLiteral("结束"), QStringLiteral("持续"),
                   QStringLiteral("峰值"), QStringLiteral("峰值时间")});
    // There are no rows yet: the columns are fitted to their headings, with the label column
    // hidden until a labelled series is shown.
    for (QTreeWidget* table : {figures_, excursions_}) FitColumns(table, false);

    figures_->setAccessibleName(QStringLiteral("统计"));
    excursions_->setAccessibleName(QStringLiteral("超限记录"));

    auto* compute = new QPushButton(QStringLiteral("计算"), this);
    compute->setObjectName(QStringLiteral("compute"));
    pdfButton_ = new QPushButton(QStringLiteral("生成PDF"), this);
    pdfButton_->setObjectName(QStringLiteral("pdf"));
    xlsxButton_ = new QPushButton(QStringLiteral("导出Excel"), this);
    xlsxButton_->setObjectName(QStringLiteral("xlsx"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(compute);
    buttons->addStretch(1);
    buttons->addWidget(pdfButton_);
    buttons->addWidget(xlsxButton_);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(summary_);
    layout->addWidget(figures_, 2);
    layout->addWidget(caption(QStringLiteral("超限记录："), excursions_));
    layout->addWidget(excursions_, 1);
    layout->addLayout(buttons);
    resize(980, 620);

    connect(compute, &QPushButton::clicked, this, [this] { OnCompute(); });
    connect(pdfButton_, &QPushButton::clicked, this, [this] { OnSavePdf(); });
    connect(xlsxButton_, &QPushButton::clicked, this, [this] { OnSaveXlsx(); });
    // The window is only hidden; its records and fields stay until the next Load replaces them.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
}

void CReportDlg::Load(ListedRecords listed) {
    // Must come first: the lines below, and Input behind OnCompute, read the new records from
    // here.
    listed_ = std::move(listed);
    QSettings settings = Settings();
    company_->setText(settings.value(QString::fromLatin1(kReportCompanyKey)).toString());
    location_->setText(settings.value(QString::fromLatin1(kReportLocationKey)).toString());
    responsible_->setText(settings.value(QString::fromLatin1(kReportResponsibleKey)).toString());
    // A name that came with the records goes before the remembered one; Remember makes the same
    // distinction when it stores.
    loggerName_->setText(
        listed_.loggerName ? Q(*listed_.loggerName)
                            : settings.value(QString::fromLatin1(kReportLoggerNameKey)).toString());
    dh_->setText(settings.value(QString::fromLatin1(kReportDhKey)).toString());
    // Nothing stored yet, or an empty text stored: the field gets the default, since Input refuses
    // an empty ΔH.
    if (dh_->text().isEmpty()) {
        dh_->setText(QString::number(analysis::kDefaultActivationEnergyKj));
    }
    for (std::size_t i = 0; i < limits_.size(); ++i) {
        const auto& limit = listed_.alarmLimits[i];
        limits_[i]->setText(limit ? QString::number(*limit) : QString());
    }
    const int channels = protocol::ChannelCount(listed_.logger.kind);
    // For a logger with one channel the edits of channel 2 are disabled, and Input does not read
    // them. Setting the state on each Load enables them again when a logger with two channels
    // follows.
    for (std::size_t i = 2; i < limits_.size(); ++i) limits_[i]->setEnabled(channels > 1);
    // The period of every listed record.
    std::optional<Minutes> first;
    std::optional<Minutes> last;
    // Takes the smallest and largest stamp over all samples, so neither the series nor the samples
    // within them need to be in time order.
    for (const report::SeriesReport& s : listed_.series) {
        for (const analysis::Sample& sample : s.samples) {
            first = first ? std::min(*first, sample.stamp) : sample.stamp;
            last = last ? std::max(*last, sample.stamp) : sample.stamp;
        }
    }
    from_->setText(Stamp(first));
    to_->setText(Stamp(last));
    // With the period just set to span all samples, the first figures cover the whole list.
    OnCompute();
}

// Gives the first problem found, worded for the operator, or a complete input. It shows no message
// and changes no field itself, so both callers decide what to do with the outcome.
std::variant<report::ReportInput, QString> CReportDlg::Input() const {
    report::ReportInput input;
    double dh = 0.0;
    if (!protocol::ParseDecimalText(dh_->text().trimmed().toStdString(), dh) ||
        !std::isfinite(dh) || dh <= 0.0) {
        return QStringLiteral("ΔH 须为大于 0 的数（kJ/mol）");
    }
    input.options.activationEnergyKj = dh;
    // Comes with the records and not from a field; the operator cannot change it here.
    input.options.recordingInterval = listed_.recordingInterval;
    const int channels = protocol::ChannelCount(listed_.logger.kind);
    for (int c = 0; c < channels; ++c) {
        // For channel 2, c is 1 and the edits are limits_[2] and limits_[3].
        const auto lower = LimitOf(limits_[static_cast<std::size_t>(2 * c)]);
        const auto upper = LimitOf(limits_[static_cast<std::size_t>(2 * c + 1)]);
        // Tests the outer optional only: an empty field passes here as "no limit".
        if (!lower || !upper) {
            return QStringLiteral("通道%1 的上下限须为数字或空").arg(c + 1);
        }
        // A record's value is a tenths field: a limit beyond it no value can
        // reach, and it would stretch the chart's axis to nothing.
        for (const std::optional<double>& limit : {*lower, *upper}) {
            if (limit && (*limit < protocol::kTenthsMin || *limit > protocol::kTenthsMax)) {
                return QStringLiteral("通道%1 的上下限须在 -3276.8 至 3276.7 之间").arg(c + 1);
            }
        }
        // Compared only where both are given. Equal limits pass: 5 and 5 allow the single value 5.
        if (*lower && *upper && **lower > **upper) {
            return QStringLiteral("通道%1 的下限高于上限").arg(c + 1);
        }
        input.options.limits[static_cast<std::size_t>(c)] = {*lower, *upper};
    }
    // The report names a source of the limits only where at least one limit is set.
    if (input.options.limits[0].Any() || input.options.limits[1].Any()) {
        input.limitsSource = "报告窗口中输入";
    }
    // Each edit is paired with the address of the bound it sets, so the loop writes straight into
    // input. An empty edit leaves its bound unset.
    for (auto [edit, bound] : {std::pair{from_, &input.from}, std::pair{to_, &input.to}}) {
        const std::string text = edit->text().trimmed().toStdString();
        if (text.empty()) {
            continue;
        }
        *bound = analysis::ParseStamp(text);
        if (!*bound) {
            return QStringLiteral("期间的时间须写作 YYYY-MM-DD HH:MM");
        }
    }
    // Equal bounds pass and keep the records of that one minute.
    if (input.from && input.to && *input.from > *input.to) {
        return QStringLiteral("期间的开始晚于结束");
    }
    input.header.company = company_->text().toStdString();
    input.header.storageLocation = location_->text().toStdString();
    input.header.loggerName = loggerName_->text().toStdString();
    input.header.responsible = responsible_->text().toStdString();
    if (const auto bad = report::CheckHeader(input.header)) {
        return Q(*bad);
    }
    input.logger = listed_.logger;
    // Taken at each call: for a saved report this is the moment its button was pressed, before the
    // file name was chosen.
    input.generatedAt =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    const auto quantities = analysis::ChannelQuantities(listed_.logger.kind);
    for (const report::SeriesReport& listed : listed_.series) {
        report::SeriesReport part;
        part.label = listed.label;
        for (const analysis::Sample& s : listed.samples) {
            // Both bounds belong to the period: from 08:00 to 09:00 keeps a record stamped 08:00
            // and one stamped 09:00.
            if ((!input.from || s.stamp >= *input.from) && (!input.to || s.stamp <= *input.to)) {
                part.samples.push_back(s);
            }
        }
        // The analysis runs on the cut samples, so its figures speak for the chosen period alone.
        // listed_ stays whole, and a wider period brings the records back.
        part.analysis = analysis::Analyze(part.samples, quantities, input.options);
        // A series left without samples is passed on too; Save therefore counts samples, not
        // series, to find out that there is nothing to report.
        input.series.push_back(std::move(part));
    }
    return input;
}

void CReportDlg::OnCompute() {
    auto input = Input();
    // After a message the tables keep the figures of the last valid input.
    if (auto* problem = std::get_if<QString>(&input)) {
        platform::MessageBox(this, *problem);
        return;
    }
    ShowFigures(std::get<report::ReportInput>(input));
}

void CReportDlg::ShowFigures(const report::ReportInput& input) {
    figures_->clear();
    excursions_->clear();
    int records = 0;
    int gaps = 0;
    int repeated = 0;
    std::optional<Minutes> interval;
    for (const report::SeriesReport& part : input.series) {
        const analysis::Analysis& a = part.analysis;
        records += a.records;
        gaps += static_cast<int>(a.gaps.size());
        repeated += a.repeatedStamps;
        // The summary has room for one interval: the first series that has one supplies it.
        if (!interval) {
            interval = a.interval;
        }
        for (int c = 0; c < a.channelCount; ++c) {
            const analysis::ChannelStats& st = a.channels[static_cast<std::size_t>(c)];
            const analysis::ChannelTotals& t = a.totals[static_cast<std::size_t>(c)];
            // A channel without limits has no excursions to count, not none.
            const bool limited = input.options.limits[static_cast<std::size_t>(c)].Any();
            const auto value = [](const std::optional<analysis::Extreme>& e) {
                return e ? Q(analysis::ValueText(e->value)) : QString();
            };
            const auto when = [](const std::optional<analysis::Extreme>& e) {
                return e ? Q(analysis::StampText(e->at)) : QString();
            };
            // Built with the table as its parent, the item appends itself and belongs to the
            // table, so the pointer is not kept. The texts must follow the order of the headings
            // given in the constructor.
            new QTreeWidgetItem(
                figures_,
                {Q(part.label),
                 QStringLiteral("通道%1 (%2)").arg(c + 1).arg(Q(analysis::UnitText(st.quantity))),
                 QString::number(st.count), value(st.min), when(st.min), value(st.max),
                 when(st.max), st.meanRounded ? Q(analysis::ValueText(*st.meanRounded)) : QString(),
                 st.mkt ? Q(analysis::MktText(*st.mkt)) : QStringLiteral("—"),
                 QString::number(st.missing),
                 limited ? QString::number(t.excursions) : QStringLiteral("—"),
                 limited ? Q(analysis::DurationText(t.outOfRange)) : QStringLiteral("—")});
        }
        if (!a.limitsGiven) {
            continue;
        }
        // An excursion without an end shows a dash there, but still has its duration and peak.
        for (const analysis::Excursion& e : a.excursions) {
            new QTreeWidgetItem(
                excursions_,
                {Q(part.label), QStringLiteral("通道%1").arg(e.channel + 1),
                 e.above ? QStringLiteral("超上限") : QStringLiteral("超下限"),
                 Q(analysis::StampText(e.start)),
                 e.end ? Q(analysis::StampText(*e.end)) : QStringLiteral("—"),
                 Q(analysis::DurationText(e.duration)), Q(analysis::ValueText(e.peak.value)),
                 Q(analysis::StampText(e.peak.at))});
        }
    }
    QString summary =
        QStringLiteral("记录数：%1    记录间隔：%2    记录中断：%3 处")
            .arg(records)
            .arg(interval ? Q(analysis::DurationText(*interval)) : QStringLiteral("—"))
            .arg(gaps);
    // Records that share a stamp are all in the figures; the operator is
    // told, as the report itself tells it beside the gaps.
    if (repeated > 0) {
        summary += QStringLiteral("    ") + Q(analysis::RepeatedStampsText(repeated));
    }
    // Counted over the whole list, whatever the period: a row without a time cannot be placed
    // inside or outside it.
    if (listed_.rowsWithoutTime > 0) {
        summary +=
            QStringLiteral("    时间无法识别的记录：%1 条（未计入）").arg(listed_.rowsWithoutTime);
    }
    summary_->setText(summary);
    bool labels = false;
    // One labelled series is enough to show the label column in both tables.
    for (const report::SeriesReport& part : input.series) labels = labels || !part.label.empty();
    // Must follow the filling of the tables, because the widths come from the cells; FullWidth
    // below then adds up the widths set here.
    for (QTreeWidget* table : {figures_, excursions_}) FitColumns(table, labels);
    // The statistics are read across: the window is as wide as their table.
    figures_->setMinimumWidth(FullWidth(figures_));
    // A period without records switches both export buttons off until a later computation finds
    // some.
    const bool any = records > 0;
    pdfButton_->setEnabled(any);
    xlsxButton_->setEnabled(any);
}

void CReportDlg::OnSavePdf() {
    Save(Format::Pdf);
}

void CReportDlg::OnSaveXlsx() {
    Save(Format::Xlsx);
}

// The limits and the period are not stored, since Load takes them from the records each time.
void CReportDlg::Remember() const {
    QSettings settings = Settings();
    settings.setValue(QString::fromLatin1(kReportCompanyKey), company_->text());
    settings.setValue(QString::fromLatin1(kReportLocationKey), location_->text());
    settings.setValue(QString::fromLatin1(kReportResponsibleKey), responsible_->text());
    // A name that came with the records is not stored, so it does not replace the one the operator
    // typed for records without a name.
    if (!listed_.loggerName) {
        settings.setValue(QString::fromLatin1(kReportLoggerNameKey), loggerName_->text());
    }
    settings.setValue(QString::fromLatin1(kReportDhKey), dh_->text());
}

void CReportDlg::Save(Format format) {
    // The fields are read afresh, so changes made since the last computation count in the report.
    auto built = Input();
    if (auto* problem = std::get_if<QString>(&built)) {
        platform::MessageBox(this, *problem);
        return;
    }
    report::ReportInput& input = std::get<report::ReportInput>(built);
    // Brings the tables in line with what is about to be written.
    ShowFigures(input);
    std::size_t records = 0;
    for (const report::SeriesReport& s : input.series) records += s.samples.size();
    // Needed although ShowFigures disables the buttons: the period may have been edited after they
    // were enabled.
    if (records == 0) {
        platform::MessageBox(this, QString::fromUtf8(kMsgReportNothing));
        return;
    }
    const bool pdf = format == Format::Pdf;
    const QString suffix = pdf ? QStringLiteral(".pdf") : QStringLiteral(".xlsx");
    const auto choice = platform::GetSaveFileName(
        this,
        pdf ? QStringLiteral("PDF 文件 (*.pdf)|*.pdf||") : QStringLiteral("Excel 工作簿 (*.xlsx)|*.xlsx||"),
        ProposedName(input, suffix));
    // Cancelling the choice ends here, with no fields remembered and no audit entry.
    if (!choice) {
        return;
    }
    QString path = choice->path;
    // "a" becomes "a.pdf" and "a.PDF" stays, while "a.xlsx" chosen for a PDF becomes "a.xlsx.pdf".
    if (!path.endsWith(suffix, Qt::CaseInsensitive)) {
        path += suffix;
    }
    // Where it goes, as the operator may have typed a bare name.
    path = QFileInfo(path).absoluteFilePath();
    // Runs before the refusal and the writing, so the fields are kept even if either stops the
    // report.
    Remember();
    // Asked before anything is written: a text returned here is shown, and no file is made.
    if (const auto refusal =
            owner_.Refusal(accounts::Right::Report, archive::kOperationReport,
                           ValuesJson({{"format", pdf ? QStringLiteral("pdf") : QStringLiteral("xlsx")},
                                       {"file", path}}))) {
        platform::MessageBox(this, Q(*refusal));
        return;
    }
    std::optional<std::string> failure;
    {
        // The block ends the busy cursor and releases the archive opened below before the message
        // box waits and before the owner writes its audit entry.
        platform::CWaitCursor busy;
        // The archive's newest checkpoint, printed in the report; none where
        // there is no archive or it keeps none.
        auto opened = OpenWindowArchive(archive::OpenMode::ReadOnly);
        // Where the archive did not open, get_if gives null, the checkpoint stays unset and the
        // report is written all the same.
        if (auto* store = std::get_if<std::unique_ptr<archive::Archive>>(&opened)) {
            auto newest = (*store)->NewestCheckpoint();
            // Two tests: that the query gave a result and not an error, and that the result holds
            // a checkpoint.
            if (auto* c = std::get_if<std::optional<archive::Checkpoint>>(&newest); c && *c) {
                input.checkpoint = archive::CheckpointFigures(**c);
            }
        }
        // Nothing returned means the file was written; otherwise this is the error text.
        failure = pdf ? report::WritePdf(input, path.toStdString())
                      : report::WriteXlsx(input, path.toStdString());
    }
    // The same text goes to the box and into the audit entry as its result; the path is added for
    // the box alone, as the entry has it among its values.
    const std::string shown =
        failure ? std::string(kMsgReportFailed) + "：" + *failure : std::string(kMsgReportSaved);
    // The entry's values (the file's hash) are those of the file as written,
    // before the box waits for the operator, whatever happens to it meanwhile.
    report::ReportWritten what;
    what.format = pdf ? "pdf" : "xlsx";
    what.file = path.toStdString();
    // A failed write is recorded too, marked as not saved.
    what.saved = !failure;
    const std::string values = report::ReportAuditValues(input, what);
    platform::MessageBox(this, failure ? Q(shown)
                                       : Q(shown) + QStringLiteral("：") + QDir::toNativeSeparators(path));
    owner_.Audit(accounts::Right::Report, archive::kOperationReport, values, shown);
}

}  // namespace ravex::app
