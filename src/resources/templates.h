// The dialog templates of the program.
#pragma once

#include "platform/dialog_template.h"

namespace ravex::resources {

// The application icon, embedded as a Qt resource by this library.
inline constexpr char kApplicationIconPath[] = ":/ravextool.svg";

const platform::DialogTemplate& AboutDialogTemplate();     // 100
const platform::DialogTemplate& MainDialogTemplate();      // 102
const platform::DialogTemplate& ProgressDialogTemplate();  // 130
// Child panels of the main window's panel area.
const platform::DialogTemplate& CurvePanelTHTemplate();    // 132, temperature and humidity
const platform::DialogTemplate& CurvePanelTTTemplate();    // 133, one or two temperatures
const platform::DialogTemplate& GprsPanelTemplate();       // 134
// The label parameter dialog, a window of its own.
const platform::DialogTemplate& LabelConfigTemplate();     // 136

}  // namespace ravex::resources
