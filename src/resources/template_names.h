// Short names for writing dialog templates as tables; for the template
// sources of this folder only.
#pragma once

#include "platform/dialog_template.h"

namespace ravex::resources::template_names {

using platform::ControlTemplate;
using platform::DialogTemplate;

constexpr auto kGroup = platform::ControlKind::GroupBox;
constexpr auto kStatic = platform::ControlKind::Static;
constexpr auto kEdit = platform::ControlKind::Edit;
constexpr auto kButton = platform::ControlKind::Button;
constexpr auto kCheck = platform::ControlKind::CheckBox;
constexpr auto kRadio = platform::ControlKind::Radio;
constexpr auto kCombo = platform::ControlKind::ComboList;
constexpr auto kComboEdit = platform::ControlKind::ComboEdit;
constexpr auto kIp = platform::ControlKind::IpAddress;
constexpr auto kList = platform::ControlKind::ReportList;
constexpr auto kIcon = platform::ControlKind::Icon;
constexpr auto kProgress = platform::ControlKind::Progress;

constexpr unsigned kNone = platform::kStyleNone;
constexpr unsigned kGroupStart = platform::kStyleGroupStart;
constexpr unsigned kNumber = platform::kStyleNumber;
constexpr unsigned kDisabled = platform::kStyleDisabled;
constexpr unsigned kHidden = platform::kStyleHidden;
constexpr unsigned kDefault = platform::kStyleDefault;
constexpr unsigned kSorted = platform::kStyleSorted;
constexpr unsigned kCentre = platform::kStyleCentre;

constexpr int kLabel = -1;  // a label the program never addresses

// Every window of the program is laid out for this font.
inline constexpr char kFont[] = "宋体";
constexpr int kFontPoints = 12;

}  // namespace ravex::resources::template_names
