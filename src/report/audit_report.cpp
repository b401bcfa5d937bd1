/*
 * Writes an audit document either as a paged PDF or as CSV. For the PDF, the layout walks the
 * document once per run and puts each text through one paragraph routine, which breaks it into
 * lines, asks the page flow for room and moves the flow down. For the CSV, the whole text is built
 * in memory, written to a temporary file and committed only once that file is complete. Both
 * writers return nothing on success and the reason otherwise.
 */
#include "report/audit_report.h"

#include <QtCore/QString>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>

#include "report/pdf_document.h"
#include "report/pdf_page_flow.h"
#include "report/replaced_file.h"

namespace ravex::report {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// `text` broken into lines no wider than `width`: at its own line breaks,
// else where the next character would not fit.
QStringList BrokenLines(const QString& text, const QFontMetricsF& metrics, double width) {
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (qsizetype i = 0; i < paragraph.size();) {
            // A surrogate pair stays together.
            const qsizetype n = paragraph.at(i).isHighSurrogate() && i + 1 < paragraph.size() ? 2 : 1;
            const QString next = paragraph.mid(i, n);
            // The test for an empty line lets a character wider than `width` stand alone; without
            // it a blank line would come before that character.
            if (!line.isEmpty() && metrics.horizontalAdvance(line + next) > width) {
                lines << line;
                line.clear();
            }
            line += next;
            i += n;
        }
        // Also reached for an empty paragraph, so blank lines survive and an empty text still
        // gives one line, on which its caption is drawn.
        lines << line;
    }
    return lines;
}

class AuditLayout {
  public:
    explicit AuditLayout(const AuditDocument& document) : doc_(document) {}

    // Keeps no position of its own: everything that moves is in `flow`, so a run depends only on
    // the document and the flow it is given.
    void Run(PageFlow& flow) const {
        const PdfFonts& f = flow.Fonts();
        flow.Line(QStringLiteral("审计记录"), f.title, flow.Mm(3));
        flow.Line(QStringLiteral("档案：") + Q(doc_.archive), f.body);
        flow.Line(QStringLiteral("生成时间：") + Q(doc_.generatedAt), f.body);
        flow.Line(QStringLiteral("条目数：%1").arg(doc_.rows.size()), f.body);
        for (const std::string& line : doc_.filter)
            Paragraph(flow, QStringLiteral("筛选："), Q(line), f.body);
        if (doc_.filter.empty())
            flow.Line(QStringLiteral("筛选：全部"), f.body);
        // An empty list prints nothing here, unlike the filter, whose absence is spelled out as
        // "全部".
        for (const std::string& line : doc_.verification)
            Paragraph(flow, QStringLiteral("校验："), Q(line), f.body);
        flow.SetRunningHeader(QString(), QStringLiteral("审计记录 · ") + Q(doc_.archive));
        flow.Advance(flow.Mm(3));
        for (const AuditRow& row : doc_.rows)
            Entry(flow, row);
    }

  private:
    // `caption` then `text`, broken over lines and pages as it takes.
    static void Paragraph(PageFlow& flow, const QString& caption, const QString& text, const QFont& font) {
        // Measured against the writer, so that the widths are in the units the flow draws in.
        const QFontMetricsF metrics(font, &flow.Writer());
        const double indent = metrics.horizontalAdvance(caption);
        const QStringList lines = BrokenLines(text, metrics, flow.Width() - indent);
        const double height = flow.LineHeight(font);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Comes before Y() is read, since moving to a new page changes the position.
            flow.Need(height);
            // Without a painter nothing is drawn, but the Advance below still runs, so the lines
            // take the same room either way.
            if (QPainter* p = flow.Painter()) {
                p->setFont(font);
                p->setPen(Qt::black);
                const QRectF rect(flow.Left(), flow.Y(), flow.Width(), height);
                if (i == 0)
                    p->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
                // Each line starts at the caption's width, so continuation lines stand under the
                // text and not under the caption.
                p->drawText(rect.adjusted(indent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                            lines[i]);
            }
            flow.Advance(height);
        }
    }

    // Role, former value and reason are left out when empty; value and result are printed even
    // then.
    static void Entry(PageFlow& flow, const AuditRow& row) {
        const PdfFonts& f = flow.Fonts();
        // The entry's first line never stands alone at the foot of a page.
        flow.Need(flow.LineHeight(f.tableBold) + flow.LineHeight(f.table) * 2);
        QString head = Q(row.when) + QStringLiteral("  ") + Q(row.user);
        if (!row.role.empty())
            head += QStringLiteral("（") + Q(row.role) + QStringLiteral("）");
        head += QStringLiteral("  ") + Q(row.place) + QStringLiteral("  ") + Q(row.operation);
        Paragraph(flow, QString(), head, f.tableBold);
        Paragraph(flow, QStringLiteral("    值："), Q(row.values), f.table);
        if (!row.before.empty())
            Paragraph(flow, QStringLiteral("    原值："), Q(row.before), f.table);
        if (!row.reason.empty())
            Paragraph(flow, QStringLiteral("    原因："), Q(row.reason), f.table);
        Paragraph(flow, QStringLiteral("    结果："), Q(row.result), f.table);
        if (QPainter* p = flow.Painter()) {
            p->setPen(QPen(QColor(0xB0, 0xB0, 0xB0), 0));
            // Half of the 1.6 mm advanced below, which puts the rule midway between two entries.
            const double y = flow.Y() + flow.Mm(0.8);
            p->drawLine(QPointF(flow.Left(), y), QPointF(flow.Left() + flow.Width(), y));
        }
        flow.Advance(flow.Mm(1.6));
    }

    // A reference, not a copy: the document must outlive the layout.
    const AuditDocument& doc_;
};

// The whole text must match: "-12.5" and "+3" pass, while "-1+2", "-.5" and "1e5" do not.
bool PlainNumber(const std::string& text) {
    static const std::regex number(R"([+-]?[0-9]+(\.[0-9]+)?)");
    return std::regex_match(text, number);
}

}  // namespace

std::string CsvCell(const std::string& text) {
    std::string cell = text;
    // Done before the quoting, so the apostrophe lands inside the quotes: =A1,B1 becomes
    // "'=A1,B1", while -5.0 stays as it is.
    if (!cell.empty() && std::strchr("=+-@\t\r", cell.front()) != nullptr && !PlainNumber(cell))
        cell.insert(cell.begin(), '\'');
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    // Quotes inside are doubled: a"b becomes "a""b".
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::optional<std::string> WriteAuditPdf(const AuditDocument& document, const std::string& path) {
    const auto fonts = PdfReportFonts();
    if (const auto* error = std::get_if<std::string>(&fonts))
        return *error;
    const AuditLayout layout(document);
    // `layout` is captured by reference and lives until this call returns.
    return WritePdfDocument(path, QStringLiteral("审计记录"), QPageLayout::Portrait, std::get<PdfFonts>(fonts),
                            [&](PageFlow& flow) { layout.Run(flow); });
}

std::optional<std::string> WriteAuditCsv(const AuditDocument& document, const std::string& path) {
    if (path.empty())
        return std::string("没有文件名");
    std::string text = "\xEF\xBB\xBF";
    auto row = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0)
                text += ',';
            text += cells[i].empty() ? std::string() : CsvCell(cells[i]);
        }
        text += "\r\n";
    };
    // The captions must keep the order of the fields in the loop below.
    row({"时间", "用户", "角色", "位置", "操作", "值", "原值", "原因", "结果"});
    for (const AuditRow& r : document.rows)
        row({r.when, r.user, r.role, r.place, r.operation, r.values, r.before, r.reason, r.result});
    ReplacedFile file(path);
    if (auto error = file.Create())
        return error;
    std::FILE* out = std::fopen(file.TemporaryPath().c_str(), "wb");
    if (out == nullptr)
        return "无法写入 " + path + "：" + std::strerror(errno);
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose stands first so that it runs even after a short write; it also flushes what is still
    // buffered, so its failure counts as a failed write.
    if (std::fclose(out) != 0 || !written)
        return "无法写入 " + path;
    // Reached only after a full write and a successful close; each failure above returns before
    // it.
    return file.Commit();
}

}  // namespace ravex::report
