#include "ServerNameBox.h"

#include <QComboBox>

namespace velmo::ui {

void MakeServerNameBox(QComboBox& box) {
  box.setEditable(true);
  box.setInsertPolicy(QComboBox::NoInsert);
  // Without a completer the box neither completes the text inline nor,
  // when editing ends, looks the text up in its list without regard to case.
  box.setCompleter(nullptr);
  box.setDuplicatesEnabled(true);
}

}  // namespace velmo::ui
