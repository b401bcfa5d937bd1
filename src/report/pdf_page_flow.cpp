/*
 * Fills PDF pages from top to bottom through one shared position, y_, which moves down by the
 * height of whatever was placed. Without a painter the same sums run and page_ still counts up,
 * but nothing is drawn and the writer gets no new page. Need decides where a page breaks;
 * DrawWrapped and Advance don't consult it, so their callers have to ask first. Table holds no
 * position of its own: it reads Y and calls Advance on the flow, so text and tables can follow
 * each other on one page.
 */
#include "report/pdf_page_flow.h"

#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtGui/QPen>

#include <QtCore/QStringList>

#include <algorithm>

namespace ravex::report {

namespace {

constexpr double kMarginMm = 15.0;
// Taken off above the bottom margin, so that flowing content ends before the strip where the
// footer stands.
constexpr double kFooterMm = 8.0;
constexpr double kLineSpacing = 1.3;
constexpr double kRowSpacing = 1.45;

}  // namespace

PageFlow::PageFlow(QPdfWriter& writer, QPainter* painter, const PdfFonts& fonts, int totalPages)
    : writer_(writer),
      painter_(painter),
      fonts_(fonts),
      totalPages_(totalPages),
      unitsPerMm_(writer.resolution() / 25.4) {
    // WritePdfDocument sets the writer's own margins to zero, so its width and height span the
    // whole sheet and the margins come off here. At 600 units per inch, 15 mm are about 354 units.
    left_ = Mm(kMarginMm);
    right_ = writer.width() - Mm(kMarginMm);
    top_ = Mm(kMarginMm);
    bottom_ = writer.height() - Mm(kMarginMm) - Mm(kFooterMm);
    y_ = top_;
    DrawFooter();
}

bool PageFlow::Need(double height) {
    // A page still at its top is used as it is, even for a block too tall for it, since a fresh
    // page would offer no more room.
    if (y_ + height <= bottom_ || y_ <= top_) {
        return false;
    }
    NewPage();
    return true;
}

void PageFlow::NewPage() {
    if (painter_ != nullptr) {
        writer_.newPage();
    }
    // Counted in both runs: the counting run's last value is the total printed in the footers, and
    // WritePdfDocument drops the file if the drawing run ends on another number.
    ++page_;
    y_ = top_;
    DrawFooter();
    // Moves y_ down, so it has to follow the reset to top_; the footer has a fixed place and
    // leaves y_ alone.
    DrawRunningHeader();
}

void PageFlow::DrawRunningHeader() {
    if (runningName_.isEmpty() && runningRest_.isEmpty()) {
        return;
    }
    const QFont& font = fonts_.table;
    const double height = LineHeight(font);
    if (painter_ != nullptr) {
        const QFontMetricsF metrics(font, &writer_);
        painter_->setFont(font);
        painter_->setPen(Qt::black);
        QString line = runningRest_;
        if (!runningName_.isEmpty()) {
            const QString joined = QStringLiteral(" · ") + runningRest_;
            // The rest of the line is measured first and the name gets what remains: with 180 mm
            // of width and 70 mm for the rest, 110 mm. The floor of zero covers a rest that fills
            // the line alone.
            const double room = std::max(0.0, right_ - left_ - metrics.horizontalAdvance(joined));
            line = metrics.elidedText(runningName_, Qt::ElideRight, room) + joined;
        }
        painter_->drawText(QRectF(left_, y_, right_ - left_, height),
                           Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        painter_->setPen(QPen(QColor(0x80, 0x80, 0x80), 0));
        painter_->drawLine(QPointF(left_, y_ + height), QPointF(right_, y_ + height));
    }
    // Outside the painter branch, so that the counting run loses the same space on each page.
    y_ += height + Mm(2.0);
}

void PageFlow::DrawFooter() {
    if (painter_ == nullptr) {
        return;
    }
    // "第 n 页 / 共 m 页" drawn word by word half an em apart: text
    // extraction drops a narrow space next to a single glyph, and the footer
    // is what a reader searches for.
    const QFontMetricsF metrics(fonts_.table, &writer_);
    const double gap = metrics.horizontalAdvance(QChar(0x9875)) * 0.5;
    const QStringList words = {QStringLiteral("第"), QString::number(page_),
                               QStringLiteral("页"), QStringLiteral("/"),
                               QStringLiteral("共"), QString::number(totalPages_),
                               QStringLiteral("页")};
    // Seven words have six gaps between them; the total width is needed before drawing to centre
    // the line.
    double width = gap * double(words.size() - 1);
    for (const QString& w : words) {
        width += metrics.horizontalAdvance(w);
    }
    painter_->setFont(fonts_.table);
    painter_->setPen(Qt::black);
    double x = left_ + (right_ - left_ - width) / 2;
    const double baseline = writer_.height() - Mm(kMarginMm) - metrics.descent();
    for (const QString& w : words) {
        painter_->drawText(QPointF(x, baseline), w);
        x += metrics.horizontalAdvance(w) + gap;
    }
}

double PageFlow::LineHeight(const QFont& font) const {
    return QFontMetricsF(font, &writer_).height() * kLineSpacing;
}

void PageFlow::Line(const QString& text, const QFont& font, double spaceAfter) {
    const double height = LineHeight(font);
    Need(height);
    if (painter_ != nullptr) {
        painter_->setFont(font);
        painter_->setPen(Qt::black);
        painter_->drawText(QRectF(left_, y_, right_ - left_, height),
                           Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    // The space after isn't part of the height asked of Need, so it may run past the bottom; the
    // next Need then breaks the page.
    y_ += height + spaceAfter;
}

double PageFlow::WrappedHeight(const QString& text, const QFont& font, double width) const {
    const QFontMetricsF metrics(font, &writer_);
    const QRectF bounds =
        metrics.boundingRect(QRectF(0, 0, width, 1e9), Qt::AlignLeft | Qt::TextWrapAnywhere, text);
    // An empty text still takes the height of one line.
    return std::max(bounds.height(), metrics.height()) * kLineSpacing;
}

// Neither checks the room nor moves the position, which lets a caller set two texts side by side.
void PageFlow::DrawWrapped(const QRectF& rect, const QString& text, const QFont& font) const {
    if (painter_ == nullptr) {
        return;
    }
    painter_->setFont(font);
    painter_->setPen(Qt::black);
    painter_->drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, text);
}

Table::Table(PageFlow& flow, std::vector<TableColumn> columns, std::vector<TableGroup> groups)
    : flow_(flow), columns_(std::move(columns)), groups_(std::move(groups)) {
    double total = 0.0;
    for (const TableColumn& c : columns_) {
        total += c.weight;
    }
    double x = flow_.Left();
    for (const TableColumn& c : columns_) {
        x_.push_back(x);
        // Weights are relative: 1 and 3 over 180 mm give columns of 45 and 135 mm.
        x += flow_.Width() * c.weight / total;
    }
    // One entry more than there are columns, so that x_[i + 1] is the right edge of the last one
    // too.
    x_.push_back(flow_.Left() + flow_.Width());
    rowHeight_ = QFontMetricsF(flow_.Fonts().table, &flow_.Writer()).height() * kRowSpacing;
    padding_ = flow_.Mm(1.0);
}

void Table::Rows(int count, const std::function<void(int, std::vector<QString>&)>& fill) {
    MarkedRows(count, [&](int index, std::vector<QString>& cells, std::vector<char>&) {
        fill(index, cells);
    });
}

void Table::MarkedRows(
    int count, const std::function<void(int, std::vector<QString>&, std::vector<char>&)>& fill) {
    const int headerRows = groups_.empty() ? 1 : 2;
    // The header never stands alone at the foot of a page.
    flow_.Need(rowHeight_ * (headerRows + 1));
    Header();
    std::vector<QString> cells(columns_.size());
    std::vector<char> marked(columns_.size());
    for (int i = 0; i < count; ++i) {
        if (flow_.Need(rowHeight_)) {
            Header();
        }
        // `fill` runs only while drawing, once per row in rising order. Rows have a fixed height,
        // so the counting run doesn't need their texts.
        if (flow_.Drawing()) {
            for (QString& cell : cells) {
                cell.clear();
            }
            std::fill(marked.begin(), marked.end(), char(0));
            fill(i, cells, marked);
            Row(cells, flow_.Fonts().table, false, &marked);
        }
        flow_.Advance(rowHeight_);
    }
}

void Table::Header() {
    QPainter* p = flow_.Painter();
    if (!groups_.empty()) {
        if (p != nullptr) {
            p->setFont(flow_.Fonts().tableBold);
            p->setPen(Qt::black);
            std::size_t column = 0;
            for (const TableGroup& g : groups_) {
                // Spans that add up to more than the columns are cut at the last column.
                const std::size_t end = std::min(column + std::size_t(g.span), columns_.size());
                const QRectF cell(x_[column], flow_.Y(), x_[end] - x_[column], rowHeight_);
                p->fillRect(cell, QColor(0xE8, 0xE8, 0xE8));
                p->drawText(cell, Qt::AlignCenter | Qt::TextSingleLine, g.title);
                column = end;
            }
        }
        flow_.Advance(rowHeight_);
    }
    std::vector<QString> titles;
    for (const TableColumn& c : columns_) {
        titles.push_back(c.title);
    }
    if (p != nullptr) {
        p->fillRect(QRectF(x_.front(), flow_.Y(), x_.back() - x_.front(), rowHeight_),
                    QColor(0xE8, 0xE8, 0xE8));
        Row(titles, flow_.Fonts().tableBold, true);
    }
    flow_.Advance(rowHeight_);
}

// Uses the painter without a test, so it may be called only in the drawing run; both callers check
// that first.
void Table::Row(const std::vector<QString>& cells, const QFont& font, bool header,
                const std::vector<char>* marked) {
    QPainter* p = flow_.Painter();
    const double y = flow_.Y();
    for (std::size_t i = 0; i < columns_.size() && i < cells.size(); ++i) {
        const bool strong = marked != nullptr && i < marked->size() && (*marked)[i] != 0;
        p->setFont(strong ? flow_.Fonts().tableBold : font);
        p->setPen(strong ? QColor(0xA0, 0x00, 0x00) : QColor(Qt::black));
        const QRectF cell(x_[i] + padding_, y, x_[i + 1] - x_[i] - 2 * padding_, rowHeight_);
        const Qt::Alignment align = header ? Qt::AlignHCenter : columns_[i].align;
        p->drawText(cell, align | Qt::AlignVCenter | Qt::TextSingleLine, cells[i]);
    }
    p->setPen(QPen(QColor(0xB0, 0xB0, 0xB0), 0));
    p->drawLine(QPointF(x_.front(), y + rowHeight_), QPointF(x_.back(), y + rowHeight_));
}

}  // namespace ravex::report
