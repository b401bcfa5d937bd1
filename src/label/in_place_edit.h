// The cell editor of the editable grids: one borderless single-line edit for
// the whole program, opened over one cell at a time.
#pragma once

#include <QLineEdit>

namespace ravex::label {

class CInPlaceEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CInPlaceEdit(QWidget* parent = nullptr);
};

}  // namespace ravex::label
