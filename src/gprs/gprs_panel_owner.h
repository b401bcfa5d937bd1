// What the GPRS panel asks of the window that holds it, besides the logger:
// the label parameter dialog behind its "高级配置" button.
#pragma once

namespace ravex::gprs {

class IGprsPanelOwner {
public:
    // Creates the label parameter dialog on first use, shows it and centres
    // it over the owner.
    virtual void ShowLabelDialog() = 0;

protected:
    ~IGprsPanelOwner() = default;
};

}  // namespace ravex::gprs
