// Dialog templates as data: every control of a window with its id, kind,
// caption, position and size in dialog units, and the group box it sits in.
// The windows are built from these at run time (see CDialog).
#pragma once

#include <span>

namespace ravex::platform {

enum class ControlKind {
    GroupBox,
    Static,      // a text label, or a value shown by the program
    Edit,
    Button,
    CheckBox,
    Radio,
    ComboList,   // drop-down list (no typing)
    ComboEdit,   // drop-down combo whose text can also be typed
    IpAddress,   // four number fields
    ReportList,  // report-style list view with columns
    Icon,        // the icon at the caption's path, else the application's window icon
    Progress,    // progress bar
};

// Style bits of a control.
enum ControlStyle : unsigned {
    kStyleNone = 0,
    kStyleGroupStart = 1u << 0,  // first radio of a group (radios up to the next start form one int)
    kStyleNumber = 1u << 1,      // edit that takes digits only
    kStyleDisabled = 1u << 2,    // created disabled
    kStyleHidden = 1u << 3,      // created hidden
    kStyleDefault = 1u << 4,     // default push button
    kStyleSorted = 1u << 5,      // combo that sorts its items as text
    kStyleCentre = 1u << 6,      // static or edit text centred
    kStyleRight = 1u << 7,       // static text right-aligned
    kStyleReadOnly = 1u << 8,    // edit that cannot be typed into
};

struct ControlTemplate {
    int id;                // -1 for labels the program never addresses
    ControlKind kind;
    const char* caption;   // UTF-8; for a combo, its initial items one per line
    // Dialog units, relative to the dialog's client area (also for controls in a
    // group box). A drop-down list is never taller than one line, whatever its height.
    int x, y, width, height;
    int groupId;           // id of the enclosing group box (listed before it), 0 when none
    unsigned style;
    // For a label (or a radio beside a field): the control it names, as its
    // accessible name and keyboard buddy; 0 when none. A static that shows a
    // value keeps its text as its name and gets the label as its description.
    // When several name one control, the last in template order gives the
    // name (or description).
    int buddyId;
};

struct DialogTemplate {
    int id;                // resource number, e.g. 102
    const char* caption;   // UTF-8
    int width, height;     // dialog units
    const char* fontFamily;
    int fontPointSize;
    std::span<const ControlTemplate> controls;
};

}  // namespace ravex::platform
