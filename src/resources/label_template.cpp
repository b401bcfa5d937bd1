// The label parameter dialog, a window of its own.
#include "resources/dialog_ids.h"
#include "resources/template_names.h"
#include "resources/templates.h"

namespace ravex::resources {

namespace {

using namespace template_names;

const ControlTemplate kLabelControls[] = {
    {IDC_LABEL_POINT_COUNT, kEdit, "", 60, 8, 30, 12, 0, kNumber, 0},
};

}  // namespace

const DialogTemplate& LabelConfigTemplate() {
    static const DialogTemplate dialog{IDD_LABEL_CONFIG, "标签参数配置", 300, 200,
                                       kFont,            kFontPoints,    kLabelControls};
    return dialog;
}

}  // namespace ravex::resources
