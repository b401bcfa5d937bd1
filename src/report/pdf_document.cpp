#include "report/pdf_document.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSaveFile>
#include <QtCore/QStringList>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QPageSize>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>

#include <cstdio>
#include <memory>

namespace ravex::report {

namespace {

// Families with the Chinese glyphs, the packaged one first.
constexpr const char* kCjkFamilies[] = {
    "WenQuanYi Zen Hei",   "Noto Sans CJK SC",    "Noto Sans SC",   "Source Han Sans SC",
    "WenQuanYi Micro Hei", "Droid Sans Fallback", "AR PL UMing CN", "AR PL UKai CN"};


// QPdfWriter and QFont need a QGuiApplication. The window has one; ravexctl
// has none, and gets one for the rest of the process, on the offscreen
// platform unless the caller chose another. It is torn down at exit before
// Qt's own globals (it is made after them), which also hands fontconfig's
// caches back.
std::optional<std::string> EnsureGuiApplication() {
    if (QCoreApplication::instance() == nullptr) {
        struct OwnApplication {
            OwnApplication() {
                // A command line's stderr is the operator's: Qt's own notes
                // about the platform (no XDG_RUNTIME_DIR, no display) stay
                // off it; its errors still show.
                qInstallMessageHandler(
                    [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                        if (type == QtCriticalMsg || type == QtFatalMsg) {
                            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
                        }
                    });
                if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
                    qputenv("QT_QPA_PLATFORM", "offscreen");
                }
                app = std::make_unique<QGuiApplication>(argc, argv);
            }
            int argc = 1;
            char name[16] = "ravex-report";
            char* argv[2] = {name, nullptr};
            std::unique_ptr<QGuiApplication> app;
        };
        static OwnApplication own;
    }
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return std::string("PDF 报告需要 QGuiApplication，本程序只有 QCoreApplication");
    }
    return std::nullopt;
}

std::optional<QString> CjkFamily() {
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    for (const char* family : kCjkFamilies) {
        if (chinese.contains(QString::fromLatin1(family), Qt::CaseInsensitive)) {
            return QString::fromLatin1(family);
        }
    }
    if (!chinese.isEmpty()) {
        return chinese.front();
    }
    return std::nullopt;
}

PdfFonts MakeFonts(const QString& family) {
    const auto make = [&](double points, bool bold) {
        QFont font(family);
        font.setPointSizeF(points);
        font.setBold(bold);
        font.setStyleHint(QFont::SansSerif);
        font.setKerning(false);
        return font;
    };
    return PdfFonts{make(16, true), make(11, true), make(9, false), make(8, false), make(8, true)};
}

}  // namespace

std::variant<PdfFonts, std::string> PdfReportFonts() {
    if (auto error = EnsureGuiApplication()) {
        return *error;
    }
    const std::optional<QString> family = CjkFamily();
    if (!family) {
        return std::string("没有可显示中文的字体（需要 fonts-wqy-zenhei）");
    }
    return MakeFonts(*family);
}

std::optional<std::string> WritePdfDocument(const std::string& path, const QString& title,
                                            QPageLayout::Orientation orientation,
                                            const PdfFonts& fonts,
                                            const std::function<void(PageFlow&)>& layout,
                                            const QByteArray& xmpMetadata) {
    if (path.empty()) {
        return std::string("没有文件名");
    }
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        return "无法写入 " + path + "：" + file.errorString().toStdString();
    }
    QPdfWriter writer(&file);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(orientation);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(kPdfResolution);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("RavexTool"));
    if (!xmpMetadata.isEmpty()) {
        writer.setDocumentXmpMetadata(xmpMetadata);
    }

    // The first run counts the pages, the second draws them.
    int pages = 0;
    {
        PageFlow counting(writer, nullptr, fonts, 0);
        layout(counting);
        pages = counting.Page();
    }
    QPainter painter;
    if (!painter.begin(&writer)) {
        file.cancelWriting();
        return "无法写入 " + path + "：PDF 无法开始";
    }
    painter.setRenderHint(QPainter::Antialiasing);
    PageFlow drawing(writer, &painter, fonts, pages);
    layout(drawing);
    const int drawn = drawing.Page();
    painter.end();
    if (drawn != pages) {
        file.cancelWriting();
        return std::string("PDF 分页不一致");
    }
    if (file.error() != QFileDevice::NoError) {
        const std::string reason = file.errorString().toStdString();
        file.cancelWriting();
        return "无法写入 " + path + "：" + reason;
    }
    if (!file.commit()) {
        return "无法保存 " + path + "：" + file.errorString().toStdString();
    }
    return std::nullopt;
}

}  // namespace ravex::report
