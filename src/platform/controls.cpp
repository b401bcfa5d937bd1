#include "platform/controls.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <QStyleOptionFrame>

#include <algorithm>

namespace ravex::platform {

namespace {

// 0..255 with up to three digits (leading zeros allowed while typing).
const QRegularExpression& FieldPattern() {
    // The first alternative covers the empty text and everything up to 199, including 20 to 99,
    // where the optional leading digit is simply absent. Three digits starting with 2 need the
    // other two: 249 and 255 pass, 256 matches nothing.
    static const QRegularExpression pattern(QStringLiteral("[01]?[0-9]{0,2}|2[0-4][0-9]|25[0-5]"));
    return pattern;
}

Qt::Alignment ToQt(ColumnAlign align) {
    switch (align) {
        case ColumnAlign::Centre:
            return Qt::AlignCenter;
        case ColumnAlign::Right:
            return Qt::AlignRight | Qt::AlignVCenter;
        case ColumnAlign::Left:
            break;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

}  // namespace

// ---------------------------------------------------------------------------
// CIPAddressCtrl

CIPAddressCtrl::CIPAddressCtrl(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // The margin keeps the child widgets off the strip where paintEvent draws the frame; without
    // it they would cover the border.
    layout->setContentsMargins(frame, frame, frame, frame);
    layout->setSpacing(0);
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (i > 0) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            dot->setBackgroundRole(QPalette::Base);
            dot->setAutoFillBackground(true);
            layout->addWidget(dot);
        }
        auto* field = new QLineEdit(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setValidator(new QRegularExpressionValidator(FieldPattern(), field));
        // Key presses reach the parent's eventFilter before the line edit, which is how a typed
        // dot can move the focus.
        field->installEventFilter(this);
        layout->addWidget(field, 1);
        m_fields[i] = field;

        // textChanged also fires for changes made by the program, so one SetAddress or SetText
        // call can raise AddressChanged up to four times, with the address half updated in
        // between.
        connect(field, &QLineEdit::textChanged, this, &CIPAddressCtrl::AddressChanged);
        // A full field hands on to the next one, as the operator expects from
        // an address control.
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            // Bound to textEdited, which only typing raises, so filling the fields from the
            // program does not move the focus. The last field has no successor and keeps it.
            if (text.size() == 3 && i + 1 < m_fields.size()) {
                m_fields[i + 1]->setFocus(Qt::TabFocusReason);
                m_fields[i + 1]->selectAll();
            }
        });
    }
    // Focus given to the control as a whole lands in the first field.
    setFocusProxy(m_fields[0]);
    setFocusPolicy(Qt::StrongFocus);
}

QString CIPAddressCtrl::Text() const {
    std::array<std::uint8_t, 4> fields{};
    GetAddress(fields);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(fields[0])
        .arg(fields[1])
        .arg(fields[2])
        .arg(fields[3]);
}

int CIPAddressCtrl::GetAddress(std::array<std::uint8_t, 4>& fields) const {
    int filled = 0;
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        const QString text = m_fields[i]->text();
        // The validator keeps every field within 0..255.
        fields[i] = static_cast<std::uint8_t>(text.isEmpty() ? 0 : text.toInt());
        // The count tells a typed 0 from a blank field, which the values alone cannot: 10, blank,
        // 0, blank gives 10, 0, 0, 0 and returns 2.
        if (!text.isEmpty()) {
            ++filled;
        }
    }
    return filled;
}

void CIPAddressCtrl::SetAddress(const std::array<std::uint8_t, 4>& fields) {
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        m_fields[i]->setText(QString::number(fields[i]));
    }
}

void CIPAddressCtrl::SetText(const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    // The pattern must cover the whole part, since an unanchored search would accept 300 by
    // finding 30 in it.
    const QRegularExpression whole(QRegularExpression::anchoredPattern(FieldPattern().pattern()));
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        // Missing parts count as blank and parts after the fourth are ignored: "10.300.7" fills
        // the first and third fields and clears the other two.
        const QString part = static_cast<qsizetype>(i) < parts.size()
                                 ? parts[static_cast<qsizetype>(i)].trimmed()
                                 : QString();
        if (!part.isEmpty() && whole.match(part).hasMatch()) {
            // Going through a number drops leading zeros, so "007" is shown as 7.
            m_fields[i]->setText(QString::number(part.toInt()));
        } else {
            m_fields[i]->clear();
        }
    }
}

void CIPAddressCtrl::ClearAddress() {
    for (QLineEdit* field : m_fields) {
        field->clear();
    }
}

bool CIPAddressCtrl::IsBlank() const {
    for (QLineEdit* field : m_fields) {
        if (!field->text().isEmpty()) {
            return false;
        }
    }
    return true;
}

bool CIPAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->text() == QLatin1String(".")) {
            // Only a field that holds a number hands on, so the dot typed
            // after three digits does not skip a field.
            for (std::size_t i = 0; i + 1 < m_fields.size(); ++i) {
                if (watched == m_fields[i] && !m_fields[i]->text().isEmpty()) {
                    m_fields[i + 1]->setFocus(Qt::TabFocusReason);
                    m_fields[i + 1]->selectAll();
                    break;
                }
            }
            return true;  // a dot is never part of a field
        }
    }
    return QWidget::eventFilter(watched, event);
}

// One edit frame around the four fields, so the control reads as one box.
void CIPAddressCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame option;
    option.initFrom(this);
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
}

// ---------------------------------------------------------------------------
// CListCtrl

CListCtrl::CListCtrl(QWidget* parent) : QTableWidget(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
}

int CListCtrl::InsertColumn(int index, const QString& heading, ColumnAlign align, int widthPx) {
    // An index outside the range is moved to the nearest end: with three columns, 99 inserts at 3
    // and -1 at 0. Callers should go on with the returned index.
    index = std::clamp(index, 0, columnCount());
    insertColumn(index);
    auto* header = new QTableWidgetItem(heading);
    header->setTextAlignment(ToQt(align));
    setHorizontalHeaderItem(index, header);
    setColumnWidth(index, widthPx);
    return index;
}

bool CListCtrl::DeleteColumn(int index) {
    if (index < 0 || index >= columnCount()) {
        return false;
    }
    removeColumn(index);
    return true;
}

int CListCtrl::InsertItem(int row, const QString& text) {
    row = std::clamp(row, 0, rowCount());
    insertRow(row);
    // Needs at least one column; in a list without columns the row is added but its text is
    // dropped.
    SetItemText(row, 0, text);
    return row;
}

bool CListCtrl::SetItemText(int row, int column, const QString& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) {
        return false;
    }
    // A cell that already exists gets new text only and keeps its flags and alignment.
    if (QTableWidgetItem* existing = item(row, column)) {
        existing->setText(text);
        return true;
    }
    auto* cell = new QTableWidgetItem(text);
    cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    const QTableWidgetItem* header = horizontalHeaderItem(column);
    cell->setTextAlignment(header ? Qt::Alignment(header->textAlignment())
                                  : Qt::AlignLeft | Qt::AlignVCenter);
    setItem(row, column, cell);
    return true;
}

QString CListCtrl::GetItemText(int row, int column) const {
    // The item is null for a cell that was never filled as well as for a position outside the
    // table; both read as empty text.
    const QTableWidgetItem* cell = item(row, column);
    return cell ? cell->text() : QString();
}

void CListCtrl::DeleteAllItems() {
    // Removes the rows only; columns, headings and widths stay for the next fill.
    setRowCount(0);
}

CListCtrl::BatchUpdate::BatchUpdate(CListCtrl& list)
    : m_list(list), m_bWasEnabled(list.updatesEnabled()) {
    m_list.setUpdatesEnabled(false);
}

CListCtrl::BatchUpdate::~BatchUpdate() {
    // Restoring the earlier state instead of simply enabling lets batches nest: an inner one ends
    // with updates still off, and the outermost turns them on again. The list must outlive the
    // batch.
    m_list.setUpdatesEnabled(m_bWasEnabled);
}

// ---------------------------------------------------------------------------
// CComboBox

CComboBox::CComboBox(bool sorted, QWidget* parent, bool editable)
    : QComboBox(parent), m_bSorted(sorted) {
    setEditable(editable);
    if (editable) {
        // What is typed stays the combo's text; it never becomes a new item.
        setInsertPolicy(QComboBox::NoInsert);
        // Qt's built-in completer would otherwise extend the typed text to a matching item.
        setCompleter(nullptr);
    }
}

void CComboBox::contextMenuEvent(QContextMenuEvent* event) {
    event->ignore();
}

int CComboBox::AddString(const QString& text) {
    int index = count();
    if (m_bSorted) {
        // Case-insensitive text order, after equal items, as a sorted list box does.
        index = 0;
        // Adding "B" to "a", "b", "C" passes the first two and stops at index 2. Later items move
        // up by one, so indexes returned by earlier calls may no longer fit in a sorted list.
        while (index < count() &&
               QString::compare(itemText(index), text, Qt::CaseInsensitive) <= 0) {
            ++index;
        }
    }
    // Has to be read before the insertion, which may itself change the selection.
    const int selected = currentIndex();
    insertItem(index, text);
    // Qt selects the first item added to an empty list; a framework list stays
    // without selection until the program or the operator picks one.
    if (selected < 0 && currentIndex() >= 0) {
        setCurrentIndex(-1);
    }
    return index;
}

void CComboBox::SetItemData(int index, qint64 data) {
    if (index >= 0 && index < count()) {
        setItemData(index, QVariant::fromValue<qint64>(data), Qt::UserRole);
    }
}

qint64 CComboBox::GetItemData(int index) const {
    if (index < 0 || index >= count()) {
        return -1;
    }
    // An item that was never given data reads as 0, while -1 stands for an index outside the list.
    return itemData(index, Qt::UserRole).toLongLong();
}

void CComboBox::SetCurSel(int index) {
    // setCurrentIndex raises currentIndexChanged only; the user's selection
    // event is activated, which programmatic changes never raise.
    setCurrentIndex(index >= 0 && index < count() ? index : -1);
}

void CComboBox::ResetContent() {
    clear();
    if (isEditable()) {
        clearEditText();
    }
}

int CComboBox::FindStringPrefix(const QString& prefix) const {
    for (int i = 0; i < count(); ++i) {
        // The lowest index wins, even over a later exact match: with "COM10" before "COM1", the
        // prefix "COM1" finds "COM10". An empty prefix matches the first item.
        if (itemText(i).startsWith(prefix, Qt::CaseInsensitive)) {
            return i;
        }
    }
    return -1;
}

}  // namespace ravex::platform
