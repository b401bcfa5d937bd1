/*
 * Keeps one owned translator for Qt's texts, so that it outlives the call that installs it and is
 * taken out before it is destroyed.
 */
#include "platform/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace ravex::platform {

namespace {

std::unique_ptr<QTranslator> g_qtTranslator;

}  // namespace

QLocale ProgramLanguage() {
    return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
}

bool InstallQtTranslations(const QLocale& language) {
    // Runs before the load, so a failed install leaves the earlier catalogue removed, not
    // restored.
    RemoveQtTranslations();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(language, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        qWarning("Qt's translations for %s are not installed in %s (package qt6-translations-l10n)",
                 qPrintable(language.name()), qPrintable(folder));
        return false;
    }
    if (!QCoreApplication::installTranslator(translator.get())) {
        return false;
    }
    // The application keeps a plain pointer and takes no ownership, so the translator has to stay
    // alive here while installed.
    g_qtTranslator = std::move(translator);
    return true;
}

void RemoveQtTranslations() {
    if (g_qtTranslator) {
        QCoreApplication::removeTranslator(g_qtTranslator.get());
        g_qtTranslator.reset();
    }
}

}  // namespace ravex::platform
