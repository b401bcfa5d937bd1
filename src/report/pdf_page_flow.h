// The pages of the PDF report as a flow from top to bottom: the layout runs
// twice, once without a painter to count the pages and once drawing, so that
// every page can carry "第 n 页 / 共 m 页". Both runs measure with the
// writer's metrics, so they break the pages at the same places.
#pragma once

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>

#include <functional>
#include <vector>

class QPainter;
class QPdfWriter;

namespace ravex::report {

struct PdfFonts {
    QFont title;
    QFont heading;
    QFont body;
    QFont table;
    QFont tableBold;
};

class PageFlow {
  public:
    // `painter` null: the counting run. `totalPages` is drawn in the footers.
    PageFlow(QPdfWriter& writer, QPainter* painter, const PdfFonts& fonts, int totalPages);

    double Mm(double mm) const { return mm * unitsPerMm_; }
    bool Drawing() const { return painter_ != nullptr; }
    QPainter* Painter() const { return painter_; }
    const PdfFonts& Fonts() const { return fonts_; }
    QPdfWriter& Writer() const { return writer_; }
    int Page() const { return page_; }

    double Left() const { return left_; }
    double Width() const { return right_ - left_; }
    double Height() const { return bottom_ - top_; }
    double Y() const { return y_; }
    void Advance(double height) { y_ += height; }
    // Starts a new page unless `height` still fits on this one; true when it did.
    bool Need(double height);
    void NewPage();
    // One line at the top of every page after this one (the logger and the
    // period), so that a loose page still says what it belongs to: `name`
    // (may be empty), " · ", then `rest`. Only the name is cut short when the
    // line is too long; the address and the period always show whole.
    void SetRunningHeader(const QString& name, const QString& rest) {
        runningName_ = name;
        runningRest_ = rest;
    }

    // One line of text at the current position, then down by its height.
    void Line(const QString& text, const QFont& font, double spaceAfter = 0.0);
    // Text wrapped to the width; its height.
    double WrappedHeight(const QString& text, const QFont& font, double width) const;
    void DrawWrapped(const QRectF& rect, const QString& text, const QFont& font) const;
    double LineHeight(const QFont& font) const;

  private:
    void DrawFooter();
    void DrawRunningHeader();

    QPdfWriter& writer_;
    QPainter* painter_;
    PdfFonts fonts_;
    int totalPages_;
    double unitsPerMm_;
    double left_, right_, top_, bottom_;
    double y_;
    int page_ = 1;
    QString runningName_;
    QString runningRest_;
};

// A table drawn row by row into the flow; the header is drawn again on every
// page the table continues on.
struct TableColumn {
    QString title;
    double weight = 1.0;  // share of the flow's width
    Qt::Alignment align = Qt::AlignLeft;
};
struct TableGroup {  // a title over `span` columns, above the column titles
    QString title;
    int span = 1;
};

class Table {
  public:
    Table(PageFlow& flow, std::vector<TableColumn> columns, std::vector<TableGroup> groups = {});
    // `fill` writes the texts of row `index` into `cells` (one per column).
    void Rows(int count, const std::function<void(int index, std::vector<QString>& cells)>& fill);
    // The same, and `fill` sets `marked[i]` for a cell to stand out (dark
    // red, bold where the font has a bold face): a value out of range.
    void MarkedRows(int count, const std::function<void(int index, std::vector<QString>& cells,
                                                        std::vector<char>& marked)>& fill);

  private:
    void Header();
    void Row(const std::vector<QString>& cells, const QFont& font, bool header,
             const std::vector<char>* marked = nullptr);

    PageFlow& flow_;
    std::vector<TableColumn> columns_;
    std::vector<TableGroup> groups_;
    std::vector<double> x_;  // left edge of every column, and the right edge last
    double rowHeight_;
    double padding_;
};

}  // namespace ravex::report
