#include "platform/dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTimerEvent>

#include <cmath>
#include <vector>

#include "protocol/frame.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "platform/message_box.h"
#include "platform/readable_colour.h"

namespace ravex::platform {

namespace {

QString FromUtf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// The template's font, or a stand-in for it. A stand-in gets the largest pixel
// size whose line is no taller than the requested font's em, so that texts fit
// the rectangles the template was laid out for.
// The template's font, or a CJK family in its place that fits in the same
// line height. A stand-in keeps the template's grid: the layout font is a CJK
// system font whose Latin letters are half an em wide and whose line is one em,
// so its base units are (em / 2, em) whatever the stand-in's own metrics.
struct DialogFontChoice {
    QFont font;
    int nominalPixels = 16;
    bool substituted = false;
};

// Points become pixels through the primary screen's logical dpi: 9 points at 96 dpi is 9 * 96 / 72
// = 12 pixels. A size of zero or less counts as 9 points, and without a screen 96 dpi is assumed.
DialogFontChoice DialogFont(const DialogTemplate& t) {
    const QString requested = FromUtf8(t.fontFamily);
    const QString family =
        requested.isEmpty() ? QApplication::font().family() : ResolveFontFamily(requested);
    const int points = t.fontPointSize > 0 ? t.fontPointSize : 9;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    const int nominal = std::max(1, static_cast<int>(std::lround(points * dpi / 72.0)));

    DialogFontChoice choice;
    choice.nominalPixels = nominal;
    // A template that names no font takes the application's own, which does not count as
    // substituted: it still passes the shrinking loop below, but its dialog units are then
    // measured from the font itself.
    choice.substituted = !requested.isEmpty() && family != requested;
    QFont font(family);
    font.setPixelSize(nominal);
    if (family != requested) {
        // Steps down a pixel at a time and stops above half the nominal size. With nominal 12 it
        // tries 12 down to 7; if none is low enough, the font stays at 7.
        for (int px = nominal; px > nominal / 2; --px) {
            font.setPixelSize(px);
            if (QFontMetrics(font).height() <= nominal) {
                break;
            }
        }
    }
    choice.font = font;
    return choice;
}

Qt::Alignment StaticAlignment(unsigned style) {
    // Statics draw from the top like the framework's; a value set with a
    // trailing line break then keeps its first line in place.
    Qt::Alignment align = Qt::AlignTop;
    // Centre is tested first, so it wins when a control carries both the centre and the right
    // style.
    if (style & kStyleCentre) {
        align |= Qt::AlignHCenter;
    } else if (style & kStyleRight) {
        align |= Qt::AlignRight;
    } else {
        align |= Qt::AlignLeft;
    }
    return align;
}

// "原地址：" names its edit "原地址".
QString AccessibleNameFromCaption(const char* caption) {
    QString name = FromUtf8(caption);
    // Mnemonic marks go first, then trailing blanks and colons in any mix, so "&Port : " gives
    // "Port". A caption made only of these gives an empty name.
    name.remove(QLatin1Char('&'));
    while (!name.isEmpty() && (name.back().isSpace() || name.back() == QChar(0xFF1A) ||
                               name.back() == QLatin1Char(':'))) {
        name.chop(1);
    }
    return name.trimmed();
}

// Returns the first control with this id, as a pointer into the template's own array. Ids of -1
// are shared by several labels, so this is useful only for controls with an id of their own.
const ControlTemplate* FindTemplate(const DialogTemplate& t, int id) {
    for (const ControlTemplate& c : t.controls) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// CDialog

CDialog::CDialog(const DialogTemplate& dialogTemplate, QWidget* parent, DialogRole role)
    : QDialog(parent), m_template(dialogTemplate), m_role(role) {
    // A QDialog is a window of its own even when it has a parent; plain Qt::Widget flags embed the
    // panel in its parent instead.
    if (role == DialogRole::ChildPanel) {
        setWindowFlags(Qt::Widget);
    } else {
        Qt::WindowFlags flags =
            Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (parent == nullptr) {
            flags |= Qt::WindowMinimizeButtonHint;  // the program's own window
        }
        setWindowFlags(flags);
    }

    // m_template is a reference, and it is read again long after construction, so the template and
    // its control array must outlive the dialog.
    const DialogFontChoice choice = DialogFont(m_template);
    setFont(choice.font);
    // Dialog base units: the average width of the Latin letters and the line
    // height; a unit is a quarter of the one and an eighth of the other.
    int baseX = (choice.nominalPixels + 1) / 2;
    // For a substituted font of nominal 12 the base is (6, 12), so a dialog unit is 6 / 4 = 1.5
    // pixels across and 12 / 8 = 1.5 pixels down.
    int baseY = choice.nominalPixels;
    if (!choice.substituted) {
        const QFontMetrics metrics(choice.font);
        const QString letters =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        // The string holds 52 letters, so dividing by 26 gives twice the average width; adding one
        // and halving rounds it. A string 338 pixels wide gives 13, then (13 + 1) / 2 = 7.
        baseX = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
        baseY = metrics.height();
    }
    // The floor of 1 keeps both factors above zero, and dividing by a floating-point number keeps
    // the fraction until DluToPixels rounds.
    m_dluX = std::max(1, baseX) / 4.0;
    m_dluY = std::max(1, baseY) / 8.0;
}

CDialog::~CDialog() = default;

QPoint CDialog::DluToPixels(int x, int y) const {
    // Rounding happens once, after the multiplication, with halves going away from zero: 7 units
    // at 1.5 pixels is 10.5, hence 11.
    return {static_cast<int>(std::lround(x * m_dluX)), static_cast<int>(std::lround(y * m_dluY))};
}

// Building is kept out of the constructor because it calls the virtuals CreateReportList and
// OnInitDialog, and a derived class's overrides are not reachable while the base is being
// constructed.
void CDialog::Create() {
    if (m_bCreated) {
        return;
    }
    // Set before any work, so a Create reached again from OnInitDialog returns at once instead of
    // building a second set of controls.
    m_bCreated = true;
    BuildControls();
    const QPoint size = DluToPixels(m_template.width, m_template.height);
    setWindowTitle(FromUtf8(m_template.caption));
    if (m_role == DialogRole::TopLevel) {
        setFixedSize(size.x(), size.y());
    } else {
        resize(size.x(), size.y());
    }
    // Runs last, when all controls exist and the window has its size. The returned bool is not
    // used.
    OnInitDialog();
}

// A second DoModal on the same object shows the existing controls again; OnInitDialog does not run
// a second time, so changed members need an UpdateData(false) by the caller.
int CDialog::DoModal() {
    Create();
    return exec();
}

void CDialog::EndDialog(int result) {
    done(result);
}

void CDialog::BuildControls() {
    const std::span<const ControlTemplate> controls = m_template.controls;
    // Runs parallel to the template's array. Labels with id -1 are not in m_controls, so the radio
    // and label steps below find their widgets by index here.
    std::vector<QWidget*> widgets(controls.size(), nullptr);

    // Group boxes first, so that every control finds the box it sits in.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const ControlTemplate& c = controls[i];
            // Pass 0 takes only group boxes and pass 1 only the rest. Each pass keeps template
            // order, so a box nested in another must be listed after it, and the second pass sets
            // the default Tab order.
            if ((c.kind == ControlKind::GroupBox) != (pass == 0)) {
                continue;
            }
            QWidget* parent = this;
            QPoint origin(0, 0);
            if (c.groupId != 0) {
                const ControlTemplate* group = FindTemplate(m_template, c.groupId);
                QGroupBox* box = Group(c.groupId);
                if (group != nullptr && box != nullptr) {
                    parent = box;
                    // Template positions are relative to the dialog, but Qt places a child
                    // relative to its parent, so the box's corner is subtracted. At 1.5 pixels per
                    // unit, a control at x 20 in a box at x 10 lands at 30 - 15 = 15.
                    origin = DluToPixels(group->x, group->y);
                } else {
                    qWarning("dialog %d: control %d names a missing group %d", m_template.id, c.id,
                             c.groupId);
                }
            }
            const QPoint topLeft = DluToPixels(c.x, c.y) - origin;
            const QPoint size = DluToPixels(c.width, c.height);
            const QRect rect(topLeft, QSize(size.x(), size.y()));
            QWidget* w = CreateControl(c, parent, rect);
            widgets[i] = w;
            // -1 marks controls that are not addressed by id. For any other repeated id the widget
            // created later takes the entry.
            if (c.id != -1) {
                m_controls.insert(c.id, w);
            }
        }
    }

    // Radio groups run in template order up to the next control that starts a group.
    QButtonGroup* radios = nullptr;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        // Tested before the kind, so a control of any kind with this style closes the running
        // group. RadioGroupIds uses the same boundary, and the two must stay in step.
        if (controls[i].style & kStyleGroupStart) {
            radios = nullptr;
        }
        if (controls[i].kind != ControlKind::Radio) {
            continue;
        }
        if (radios == nullptr) {
            // Left to itself, Qt treats all radios under one parent as a single exclusive set. An
            // explicit group lets several independent groups share a parent, and lets one group
            // span parents.
            radios = new QButtonGroup(this);
            radios->setExclusive(true);
        }
        radios->addButton(static_cast<QAbstractButton*>(widgets[i]));
    }

    // Labels name the controls beside them; the last label naming a control wins.
    // A static showing a value is the exception: QLabel has no text interface,
    // so its name must stay its own text (Qt's default while no name is set,
    // which also follows every SetDlgItemText). Its label becomes its
    // description, and a visible label is tied to it by the buddy below.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlTemplate& c = controls[i];
        if (c.buddyId == 0) {
            continue;
        }
        QWidget* target = GetDlgItem(c.buddyId);
        if (target == nullptr) {
            qWarning("dialog %d: label %zu names a missing control %d", m_template.id, i,
                     c.buddyId);
            continue;
        }
        const ControlTemplate* named = FindTemplate(m_template, c.buddyId);
        if (named != nullptr && named->kind == ControlKind::Static) {
            target->setAccessibleDescription(AccessibleNameFromCaption(c.caption));
        } else {
            target->setAccessibleName(AccessibleNameFromCaption(c.caption));
        }
        // Only a visible label becomes a buddy, which is what makes the '&' letter in its caption
        // move the focus to the control. A radio that names a field gives it just the accessible
        // name.
        if (auto* label = qobject_cast<QLabel*>(widgets[i]); label && !(c.style & kStyleHidden)) {
            label->setBuddy(target);
        }
    }
}

// The new widget belongs to its Qt parent, so nothing here or in m_controls deletes it.
QWidget* CDialog::CreateControl(const ControlTemplate& c, QWidget* parent, const QRect& rect) {
    const QString caption = FromUtf8(c.caption);
    QWidget* w = nullptr;
    QRect geometry = rect;
    switch (c.kind) {
        case ControlKind::GroupBox:
            w = new QGroupBox(caption, parent);
            break;
        case ControlKind::Static: {
            auto* label = new QLabel(caption, parent);
            // Shows markup in a caption or a later value as literal characters; QLabel would
            // otherwise guess the format from the text.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(StaticAlignment(c.style));
            w = label;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(caption, parent);
            if (c.style & kStyleNumber) {
                // The validator restrains typing but not setText, and it accepts an empty edit, so
                // a number still has to be checked when it is transferred.
                edit->setValidator(new QRegularExpressionValidator(
                    QRegularExpression(QStringLiteral("[0-9]*")), edit));
            }
            edit->setReadOnly((c.style & kStyleReadOnly) != 0);
            if (c.style & kStyleCentre) {
                edit->setAlignment(Qt::AlignCenter);
            }
            w = edit;
            break;
        }
        case ControlKind::Button: {
            auto* button = new QPushButton(caption, parent);
            // Enter is the dialog's to route (see keyPressEvent): a button is
            // the default only when its template says so, never because Qt
            // picked the first one in the tab order.
            button->setAutoDefault(false);
            button->setDefault((c.style & kStyleDefault) != 0);
            // Only these two ids are wired here; other buttons do nothing until OnClicked is
            // called for them. Going through a lambda calls the virtual, so a derived OnOK or
            // OnCancel is the one that runs. A later OnClicked on these ids adds a handler and
            // does not replace this one.
            if (c.id == kIdOk) {
                connect(button, &QPushButton::clicked, this, [this] { OnOK(); });
            } else if (c.id == kIdCancel) {
                connect(button, &QPushButton::clicked, this, [this] { OnCancel(); });
            }
            w = button;
            break;
        }
        case ControlKind::CheckBox:
            w = new QCheckBox(caption, parent);
            break;
        case ControlKind::Radio:
            w = new QRadioButton(caption, parent);
            break;
        case ControlKind::ComboList:
        case ControlKind::ComboEdit: {
            auto* combo = new CComboBox((c.style & kStyleSorted) != 0, parent,
                                        c.kind == ControlKind::ComboEdit);
            // A combo's caption holds its initial items, one per line.
            if (!caption.isEmpty()) {
                for (const QString& item : caption.split(QLatin1Char('\n'))) {
                    combo->AddString(item);
                }
            }
            // A template may give the height with the list dropped down; the box
            // itself is one line.
            geometry.setHeight(std::min(geometry.height(), combo->sizeHint().height()));
            w = combo;
            break;
        }
        case ControlKind::IpAddress:
            w = new CIPAddressCtrl(parent);
            break;
        case ControlKind::ReportList:
            w = CreateReportList(c, parent);
            break;
        case ControlKind::Icon: {
            auto* label = new QLabel(parent);
            QIcon icon(caption);
            if (caption.isEmpty() || icon.isNull()) {
                icon = QApplication::windowIcon();
            }
            // The picture is square, so the shorter side of the rectangle decides its size.
            const int side = std::min(rect.width(), rect.height());
            label->setPixmap(icon.pixmap(QSize(side, side), label->devicePixelRatioF()));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = label;
            break;
        }
        case ControlKind::Progress: {
            auto* bar = new QProgressBar(parent);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            w = bar;
            break;
        }
    }
    w->setGeometry(geometry);
    w->setEnabled((c.style & kStyleDisabled) == 0);
    // Visibility is set explicitly in both cases, because Qt does not show children that are added
    // to a parent already on screen.
    w->setVisible((c.style & kStyleHidden) == 0);
    return w;
}

QWidget* CDialog::GetDlgItem(int id) const {
    // Null for an unknown id and for any id before Create; the typed lookups below also give null
    // when the control is of another kind.
    return m_controls.value(id, nullptr);
}

// Tries each widget type in turn. A missing control, a list or a progress bar matches none and
// gives an empty string, with no warning.
QString CDialog::GetDlgItemText(int id) const {
    QWidget* w = GetDlgItem(id);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        return label->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        return edit->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        return button->text();
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
        return group->title();
    }
    if (auto* ip = qobject_cast<CIPAddressCtrl*>(w)) {
        return ip->Text();
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        return combo->currentText();
    }
    return QString();
}

void CDialog::SetDlgItemText(int id, const QString& text) {
    QWidget* w = GetDlgItem(id);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        group->setTitle(text);
    } else if (auto* ip = qobject_cast<CIPAddressCtrl*>(w)) {
        ip->SetText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->isEditable()) {
        combo->setEditText(text);
    } else {
        // Also reached for an unknown id and for a combo without an edit field, whose selection is
        // left unchanged.
        qWarning("dialog %d: control %d takes no text", m_template.id, id);
    }
}

// Unlike CDataExchange::Text, this shows no message and cannot report bad input; a missing control
// is parsed as empty text.
int CDialog::GetDlgItemInt(int id) const {
    return protocol::ParseEditInteger(GetDlgItemText(id).toStdString());
}

bool CDialog::IsDlgButtonChecked(int id) const {
    const auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
    return button != nullptr && button->isChecked();
}

void CDialog::CheckDlgButton(int id, bool checked) {
    auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
    if (button == nullptr) {
        return;
    }
    QButtonGroup* group = button->group();
    if (!checked && button->isChecked() && group != nullptr && group->exclusive()) {
        // An exclusive group keeps its checked radio; the program may clear it.
        group->setExclusive(false);
        // Exclusivity is lifted only around this call, because Qt refuses to uncheck the checked
        // button of an exclusive group. Setting a state from code emits no clicked signal, so
        // OnClicked handlers do not run.
        button->setChecked(false);
        group->setExclusive(true);
        return;
    }
    button->setChecked(checked);
}

void CDialog::EnableDlgItem(int id, bool enable) {
    if (QWidget* w = GetDlgItem(id)) {
        w->setEnabled(enable);
    }
}

void CDialog::ShowDlgItem(int id, bool show) {
    if (QWidget* w = GetDlgItem(id)) {
        w->setVisible(show);
    }
}

bool CDialog::IsDlgItemVisible(int id) const {
    const QWidget* w = GetDlgItem(id);
    // Asks whether the control would show once the dialog does, so the answer is already useful in
    // OnInitDialog, when plain isVisible would still be false. A control inside a hidden group box
    // counts as hidden.
    return w != nullptr && w->isVisibleTo(this);
}

void CDialog::SetDlgItemTextColor(int id, const QColor& colour) {
    if (GetDlgItem(id) == nullptr) {
        return;
    }
    m_textColours.insert(id, colour);
    ApplyTextColour(id);
}

// Against the window's own palette: it has the new colours by the time its
// palette change arrives, whatever order its children get theirs in.
void CDialog::ApplyTextColour(int id) {
    QWidget* w = GetDlgItem(id);
    const auto it = m_textColours.constFind(id);
    if (w == nullptr || it == m_textColours.cend()) {
        return;
    }
    const QPalette& window = palette();
    QPalette own = w->palette();
    // A label draws on the window, an edit on its base.
    own.setColor(QPalette::WindowText, ReadableColour(*it, window.color(QPalette::Window)));
    own.setColor(QPalette::Text, ReadableColour(*it, window.color(QPalette::Base)));
    w->setPalette(own);
}

void CDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        for (auto it = m_textColours.cbegin(); it != m_textColours.cend(); ++it) {
            ApplyTextColour(it.key());
        }
    }
}

void CDialog::AllowGrowth(std::initializer_list<int> growingIds) {
    if (m_role != DialogRole::TopLevel || !m_bCreated) {
        return;
    }
    m_templateSize = size();
    m_growing.clear();
    for (const int id : growingIds) {
        if (QWidget* w = GetDlgItem(id)) {
            m_growing.push_back({w, w->geometry()});
        } else {
            qWarning("dialog %d: no control %d to grow", m_template.id, id);
        }
    }
    setMinimumSize(m_templateSize);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    PlaceGrowingControls();
}

void CDialog::PlaceGrowingControls() {
    const int dx = std::max(0, width() - m_templateSize.width());
    const int dy = std::max(0, height() - m_templateSize.height());
    for (const GrowingControl& g : m_growing) {
        if (g.widget) {
            g.widget->setGeometry(g.templateGeometry.adjusted(0, 0, dx, dy));
        }
    }
}

void CDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (!m_growing.empty()) {
        PlaceGrowingControls();
    }
}

void CDialog::LimitText(int id, int maxChars) {
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id))) {
        // Text already in the edit is cut to the limit as well.
        edit->setMaxLength(maxChars);
    } else {
        qWarning("dialog %d: control %d is no edit", m_template.id, id);
    }
}

CIPAddressCtrl* CDialog::IpAddress(int id) const {
    return qobject_cast<CIPAddressCtrl*>(GetDlgItem(id));
}

CListCtrl* CDialog::List(int id) const {
    return qobject_cast<CListCtrl*>(GetDlgItem(id));
}

CComboBox* CDialog::Combo(int id) const {
    return qobject_cast<CComboBox*>(GetDlgItem(id));
}

QGroupBox* CDialog::Group(int id) const {
    return qobject_cast<QGroupBox*>(GetDlgItem(id));
}

// Call it after the controls exist, typically from OnInitDialog. Each call adds a connection, so
// registering twice runs both handlers; having the dialog as context ends the connection when the
// dialog is destroyed.
void CDialog::OnClicked(int id, std::function<void()> handler) {
    auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
    if (button == nullptr) {
        qWarning("dialog %d: control %d is no button", m_template.id, id);
        return;
    }
    connect(button, &QAbstractButton::clicked, this, [handler = std::move(handler)] { handler(); });
}

void CDialog::OnSelChange(int id, std::function<void()> handler) {
    auto* combo = Combo(id);
    if (combo == nullptr) {
        qWarning("dialog %d: control %d is no combo", m_template.id, id);
        return;
    }
    // activated comes from the operator only, never from SetCurSel.
    connect(combo, &QComboBox::activated, this, [handler = std::move(handler)] { handler(); });
}

void CDialog::OnTextChanged(int id, std::function<void()> handler) {
    QWidget* w = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // textChanged also fires when code changes the text, so UpdateData(false) and
        // SetDlgItemText run the handler too. A handler that sets a different text in the same
        // edit is entered again.
        connect(edit, &QLineEdit::textChanged, this, [handler = std::move(handler)] { handler(); });
    } else if (auto* ip = qobject_cast<CIPAddressCtrl*>(w)) {
        connect(ip, &CIPAddressCtrl::AddressChanged, this,
                [handler = std::move(handler)] { handler(); });
    } else {
        qWarning("dialog %d: control %d has no text to watch", m_template.id, id);
    }
}

// Saving writes members one by one in the order of DoDataExchange. When the third field fails, the
// first two members already hold their new values, so a false result does not mean that nothing
// changed.
bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

QList<int> CDialog::RadioGroupIds(int firstId) const {
    QList<int> ids;
    const std::span<const ControlTemplate> controls = m_template.controls;
    std::size_t i = 0;
    while (i < controls.size() &&
           !(controls[i].id == firstId && controls[i].kind == ControlKind::Radio)) {
        ++i;
    }
    if (i == controls.size()) {
        return ids;
    }
    ids.append(firstId);
    // Controls of other kinds are skipped without ending the group. With radios 10 and 11, edit
    // 12, radio 13 and then a group start at 14, the result is 10, 11, 13, so index 2 means radio
    // 13.
    for (++i; i < controls.size() && !(controls[i].style & kStyleGroupStart); ++i) {
        if (controls[i].kind == ControlKind::Radio) {
            ids.append(controls[i].id);
        }
    }
    return ids;
}

void CDialog::SetTimer(int id, int periodMs) {
    // Dropping the old timer first makes a repeated SetTimer restart it with the new period
    // instead of leaving two running under one id.
    KillTimer(id);
    const int qtId = startTimer(std::max(0, periodMs));
    // Qt returns 0 when it cannot start a timer, and then nothing is recorded. A negative period
    // was raised to 0, which fires whenever the event loop is idle.
    if (qtId != 0) {
        m_timerIds.insert(id, qtId);
    }
}

void CDialog::KillTimer(int id) {
    const auto it = m_timerIds.find(id);
    if (it != m_timerIds.end()) {
        killTimer(it.value());
        m_timerIds.erase(it);
    }
}

// Qt reports its own timer id, so the table is searched by value to recover the id used by the
// window. Timers not in the table are left to QDialog.
void CDialog::timerEvent(QTimerEvent* event) {
    for (auto it = m_timerIds.cbegin(); it != m_timerIds.cend(); ++it) {
        if (it.value() == event->timerId()) {
            const int id = it.key();  // OnTimer may change the timers
            OnTimer(id);
            // Leaves at once, since OnTimer may have called SetTimer or KillTimer and made the
            // iterator invalid.
            return;
        }
    }
    QDialog::timerEvent(event);
}

// An override names each field once and serves both directions. With this empty base a transfer
// succeeds, so OnOK closes the dialog straight away.
void CDialog::DoDataExchange(CDataExchange&) {}

CListCtrl* CDialog::CreateReportList(const ControlTemplate&, QWidget* parent) {
    return new CListCtrl(parent);
}

bool CDialog::OnInitDialog() {
    // An override that does not call the base must load the controls itself, or they keep their
    // template captions.
    UpdateData(false);
    return true;
}

void CDialog::OnTimer(int) {}

void CDialog::OnOK() {
    // On a failed transfer the dialog stays open, with the focus on the control that was refused.
    if (UpdateData(true)) {
        EndDialog(kIdOk);
    }
}

void CDialog::OnCancel() {
    EndDialog(kIdCancel);
}

// Qt calls this for Esc and for the close button, so an overridden OnCancel sees those as well as
// the Cancel button. EndDialog uses done(), not reject(), which keeps the two from calling each
// other in a loop; an OnCancel override must not call reject() either.
void CDialog::reject() {
    OnCancel();
}

void CDialog::keyPressEvent(QKeyEvent* event) {
    if (m_role == DialogRole::ChildPanel) {
        // A panel is no dialog of its own: Enter and Esc belong to its window.
        QWidget::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    // Enter on the numeric keypad carries KeypadModifier, so that one is ignored; with Ctrl, Alt
    // or Shift held the key goes to QDialog instead.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && plain) {
        // As the framework's dialog manager does: Enter presses the push
        // button that has the focus, else the default button, else the OK
        // command (button 1 when there is one).
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        QPushButton* target = focused;
        if (target == nullptr) {
            // The search is recursive, so a default button inside a group box is found too. Hidden
            // ones are passed over, but a disabled one is still chosen and then blocks the key
            // below.
            for (QPushButton* button : findChildren<QPushButton*>()) {
                if (button->isDefault() && button->isVisible()) {
                    target = button;
                    break;
                }
            }
        }
        if (target == nullptr) {
            target = qobject_cast<QPushButton*>(GetDlgItem(kIdOk));
        }
        if (target == nullptr) {
            OnOK();
        } else if (target->isEnabled() && target->isVisible()) {
            target->click();
        }
        // Accepted even when the target is disabled or hidden: Enter then does nothing, and a
        // disabled OK button cannot be bypassed from the keyboard by falling through to QDialog.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace ravex::platform
