// What every PDF of the program shares: a QGuiApplication for QPdfWriter
// where the caller has none (ravexctl), a font with the Chinese glyphs, and
// the two runs over the pages (one counting them, one drawing) into a file
// that appears only when it is whole.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QPageLayout>

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "report/pdf_page_flow.h"

namespace ravex::report {

// Units per inch of the painter.
inline constexpr int kPdfResolution = 600;

// The fonts of a report in the first CJK family installed, or why there is
// none; makes the QGuiApplication first where the process has none.
std::variant<PdfFonts, std::string> PdfReportFonts();

// An A4 document titled `title`: `layout` runs once to count the pages and
// once to draw them, so every footer can say "第 n 页 / 共 m 页". The file
// is written whole or not at all; nothing on success, else the reason.
// `xmpMetadata`, where given, is the document's XMP packet instead of Qt's.
std::optional<std::string> WritePdfDocument(const std::string& path, const QString& title,
                                            QPageLayout::Orientation orientation,
                                            const PdfFonts& fonts,
                                            const std::function<void(PageFlow&)>& layout,
                                            const QByteArray& xmpMetadata = {});

}  // namespace ravex::report
