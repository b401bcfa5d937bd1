#include "label/in_place_edit.h"

namespace ravex::label {

CInPlaceEdit::CInPlaceEdit(QWidget* parent) : QLineEdit(parent) {}

}  // namespace ravex::label
