// The dialog layer: what the program's windows expect of their framework, over
// Qt 6 Widgets. A CDialog is built from a DialogTemplate; its controls are
// reached by id.
#pragma once

#include <QColor>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>

#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <initializer_list>
#include <vector>

#include "platform/dialog_template.h"

class QGroupBox;

namespace ravex::platform {

class CDialog;
class CIPAddressCtrl;
class CListCtrl;
class CComboBox;

// The transfer between members and controls. Saving (controls → members)
// validates; the first failure shows its message, puts the focus on the
// control and makes every later call of the same transfer do nothing.
class CDataExchange {
public:
    CDataExchange(CDialog* dialog, bool saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}

    // An integer edit. Saving: the text must be an integer (blanks around it
    // allowed), else "Please enter an integer.".
    void Text(int id, int& value);
    // A text edit, as it stands.
    void Text(int id, QString& value);
    // Saving only: "Please enter an integer between %1 and %2." outside [min, max].
    void MinMaxInt(int id, int value, int min, int max);
    // A radio group starting at firstId: the index of the checked radio, -1 when none.
    void Radio(int firstId, int& value);
    // A combo's text. Saving copies the text shown (typed or selected); loading
    // selects the first item that begins with `value` (case ignored), else puts
    // `value` into the edit field of a combo that has one.
    void ComboText(int id, QString& value);

    bool Failed() const { return m_bFailed; }

private:
    void Fail(int id, const QString& message);
    CDialog* m_pDlgWnd;
    bool m_bSaveAndValidate;  // controls into members, checked; else members into controls
    bool m_bFailed = false;
};

// How a window is placed: a top-level dialog or a child panel inside a parent.
// A child panel is a borderless widget of its parent; Enter and Esc pass through
// it to the window it sits in.
enum class DialogRole { TopLevel, ChildPanel };

// The two buttons a dialog ends itself with.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

class CDialog : public QDialog {
    Q_OBJECT
public:
    CDialog(const DialogTemplate& dialogTemplate, QWidget* parent,
            DialogRole role = DialogRole::TopLevel);
    ~CDialog() override;

    // Builds the controls from the template (once), runs OnInitDialog.
    void Create();
    // Create() if needed, then a modal loop; returns the code given to EndDialog.
    int DoModal();
    void EndDialog(int result);

    const DialogTemplate& Template() const { return m_template; }

    // Controls by id.
    QWidget* GetDlgItem(int id) const;
    QString GetDlgItemText(int id) const;
    void SetDlgItemText(int id, const QString& text);
    // The C library's integer reading of the control's text.
    int GetDlgItemInt(int id) const;
    bool IsDlgButtonChecked(int id) const;
    void CheckDlgButton(int id, bool checked);
    void EnableDlgItem(int id, bool enable);
    void ShowDlgItem(int id, bool show);
    bool IsDlgItemVisible(int id) const;
    // The program's colour for a control's text, drawn readable on the
    // window's palette (see ReadableColour), also after the palette changes.
    void SetDlgItemTextColor(int id, const QColor& colour);
    // The most characters (UTF-16 units) an edit takes, typed or set.
    void LimitText(int id, int maxChars);
    CIPAddressCtrl* IpAddress(int id) const;
    CListCtrl* List(int id) const;
    CComboBox* Combo(int id) const;
    QGroupBox* Group(int id) const;

    // Connects a control's click (buttons, check boxes, radios) or a combo's
    // selection change made by the user.
    void OnClicked(int id, std::function<void()> handler);
    void OnSelChange(int id, std::function<void()> handler);
    void OnTextChanged(int id, std::function<void()> handler);

    // Transfer: true = controls to members (validating), false = members to controls.
    bool UpdateData(bool saveAndValidate = true);

    // Window timers: OnTimer(id) every `periodMs` until KillTimer.
    void SetTimer(int id, int periodMs);
    void KillTimer(int id);

    // Lets a top-level window grow beyond its template's size, which stays
    // its smallest: the controls named take what it gains in width and
    // height, every other control keeps its place and size. After Create().
    void AllowGrowth(std::initializer_list<int> growingIds);

    // Dialog units to pixels for this window's font.
    QPoint DluToPixels(int x, int y) const;

    // The ids of the radios in the group that starts at firstId, in template
    // order: up to the next control that starts a group.
    QList<int> RadioGroupIds(int firstId) const;

protected:
    virtual void DoDataExchange(CDataExchange& dx);
    // The base runs the transfer towards the controls once; returns true.
    virtual bool OnInitDialog();
    virtual void OnTimer(int id);
    // Button kIdOk: transfer (validating) and end with kIdOk; Esc, the close
    // button and button kIdCancel end with kIdCancel.
    virtual void OnOK();
    virtual void OnCancel();
    // Makes the widget of a report-list control; a window whose lists do more
    // than the plain report list gives its own class here.
    virtual CListCtrl* CreateReportList(const ControlTemplate& control, QWidget* parent);

    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void reject() override;

private:
    void BuildControls();
    QWidget* CreateControl(const ControlTemplate& control, QWidget* parent, const QRect& rect);
    void ApplyTextColour(int id);
    void PlaceGrowingControls();

    const DialogTemplate& m_template;
    DialogRole m_role;
    bool m_bCreated = false;
    QHash<int, QWidget*> m_controls;
    QHash<int, int> m_timerIds;  // our timer id -> Qt timer id
    QHash<int, QColor> m_textColours;  // as the program asked for them
    struct GrowingControl {
        QPointer<QWidget> widget;
        QRect templateGeometry;
    };
    std::vector<GrowingControl> m_growing;
    QSize m_templateSize;
    double m_dluX = 2.0;
    double m_dluY = 2.0;
};

}  // namespace ravex::platform
