// What a screen reader says of the controls of a window, through Qt's
// accessibility interface: the controls the keyboard reaches that it could
// only call by their kind, and names that two such controls share.
#pragma once

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

namespace ravex::test {

// Whether `w` is a control of its own the keyboard reaches in `window`, not
// a part of one (a spin box's edit, a list's viewport).
inline bool IsFocusableControl(QWidget* w, QWidget* window) {
    if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(window) || w->focusProxy() != nullptr) {
        return false;
    }
    for (QWidget* up = w->parentWidget(); up != nullptr && up != window; up = up->parentWidget()) {
        if (qobject_cast<QAbstractSpinBox*>(up) || qobject_cast<QComboBox*>(up) ||
            qobject_cast<QAbstractItemView*>(up)) {
            return false;
        }
    }
    return true;
}

// What a screen reader is told about `w`: its name, its description.
inline std::string Said(QWidget* w, QAccessible::Text what = QAccessible::Name) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface != nullptr ? iface->text(what).toStdString() : "<not accessible>";
}

// What Qt reports as labelling `w`.
inline std::vector<QAccessibleInterface*> LabelsOf(QWidget* w) {
    std::vector<QAccessibleInterface*> out;
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w)) {
        for (const auto& [label, relation] : iface->relations(QAccessible::Label)) {
            out.push_back(label);
        }
    }
    return out;
}

// What the reader announces a control by: its name, else the label that
// labels it.
inline std::string SpokenName(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (iface == nullptr) {
        return {};
    }
    const QString name = iface->text(QAccessible::Name).trimmed();
    if (!name.isEmpty()) {
        return name.toStdString();
    }
    for (QAccessibleInterface* label : LabelsOf(w)) {
        const QString text = label->text(QAccessible::Name).trimmed();
        if (!text.isEmpty()) {
            return text.toStdString();
        }
    }
    return {};
}

inline std::string Describe(QWidget* w) {
    const QString name = w->objectName();
    return std::string(w->metaObject()->className()) +
           (name.isEmpty() ? std::string() : " \"" + name.toStdString() + "\"");
}

struct SpokenControls {
    std::vector<std::string> unnamed;             // controls without a name or a label
    std::map<std::string, std::vector<std::string>> shared;  // a name two controls have
};

// Every control of `window` the keyboard reaches, as a reader hears it.
inline SpokenControls HearControls(QWidget* window) {
    SpokenControls out;
    std::map<std::string, std::vector<std::string>> byName;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!IsFocusableControl(w, window)) {
            continue;
        }
        const std::string name = SpokenName(w);
        if (name.empty()) {
            out.unnamed.push_back(Describe(w));
        } else {
            byName[name].push_back(Describe(w));
        }
    }
    for (auto& [name, controls] : byName) {
        if (controls.size() > 1) {
            out.shared.emplace(name, std::move(controls));
        }
    }
    return out;
}

}  // namespace ravex::test
