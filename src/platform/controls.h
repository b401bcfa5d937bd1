// The framework controls the windows use beyond plain Qt widgets: the IP
// address control, the report list and the drop-down list.
#pragma once

#include <QComboBox>
#include <QTableWidget>
#include <QWidget>

#include <array>
#include <cstdint>

class QLineEdit;

namespace ravex::platform {

// Four number fields 0..255 separated by dots.
class CIPAddressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CIPAddressCtrl(QWidget* parent = nullptr);
    // "a.b.c.d"; blank fields read as 0, so a blank control reads "0.0.0.0".
    QString Text() const;
    // Number of fields that are not blank.
    int GetAddress(std::array<std::uint8_t, 4>& fields) const;
    void SetAddress(const std::array<std::uint8_t, 4>& fields);
    // Takes "a.b.c.d"; a part that is not a number 0..255 leaves its field blank.
    void SetText(const QString& text);
    void ClearAddress();
    bool IsBlank() const;
    QLineEdit* Field(int index) const { return m_fields[static_cast<std::size_t>(index)]; }

signals:
    void AddressChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    void paintEvent(QPaintEvent* event) override;

private:
    std::array<QLineEdit*, 4> m_fields{};
};

enum class ColumnAlign { Left, Centre, Right };

// A report-style list: full-row selection, grid lines, columns with widths in pixels.
class CListCtrl : public QTableWidget {
    Q_OBJECT
public:
    explicit CListCtrl(QWidget* parent = nullptr);
    int InsertColumn(int index, const QString& heading, ColumnAlign align, int widthPx);
    bool DeleteColumn(int index);
    int GetColumnCount() const { return columnCount(); }
    // Inserts a row at `row` (clamped to the end) with `text` in column 0; returns its index.
    int InsertItem(int row, const QString& text);
    bool SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    int GetItemCount() const { return rowCount(); }
    void DeleteAllItems();

    // Many rows at once: the list repaints once, when the batch ends.
    class BatchUpdate {
    public:
        explicit BatchUpdate(CListCtrl& list);
        ~BatchUpdate();
        BatchUpdate(const BatchUpdate&) = delete;
        BatchUpdate& operator=(const BatchUpdate&) = delete;

    private:
        CListCtrl& m_list;
        bool m_bWasEnabled;
    };
};

// A drop-down list, or with `editable` a drop-down whose text can be typed;
// sorted when its template says so.
class CComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CComboBox(bool sorted, QWidget* parent = nullptr, bool editable = false);
    // Adds an item; returns the index where it landed (sorted lists sort as text).
    int AddString(const QString& text);
    void SetItemData(int index, qint64 data);
    qint64 GetItemData(int index) const;
    int GetCurSel() const { return currentIndex(); }
    // Selects without raising the selection-change event of the user.
    void SetCurSel(int index);
    // Removes every item; an editable combo's text goes with them.
    void ResetContent();
    // The first item that begins with `prefix`, case ignored; -1 when none.
    int FindStringPrefix(const QString& prefix) const;
    int GetCount() const { return count(); }

protected:
    // QComboBox takes the menu request and shows nothing; passed on, the Menu
    // key opens the window's own menu while a combo has the focus (as the
    // first control does when a window opens).
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool m_bSorted;
};

}  // namespace ravex::platform
