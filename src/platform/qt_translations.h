// Qt's own texts (the file dialog's labels, the message box's buttons) in the
// program's language, which is Chinese whatever the desktop's locale: a
// window of Chinese texts with "OK" and "Save As" in it reads as broken.
#pragma once

#include <QLocale>

namespace ravex::platform {

// The language of the program's own texts.
QLocale ProgramLanguage();

// Loads Qt's catalogue (qtbase_*.qm from Qt's translations folder) for
// `language` into the running application, replacing one loaded before.
// False, with a warning, where the catalogue is not installed: Qt's English
// texts remain.
bool InstallQtTranslations(const QLocale& language = ProgramLanguage());
// Takes the catalogue out again (tests).
void RemoveQtTranslations();

}  // namespace ravex::platform
