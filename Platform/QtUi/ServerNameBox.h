#pragma once
// The box a server name is typed into, over a list of names to pick from
// (favourites, listed servers): what the user typed is the name acted on.
// No inline completion turns "EX1" into a listed "EX10", and Enter or
// leaving the box does not swap the text for a list entry that differs in
// case; a typed name is not added to the list.
class QComboBox;

namespace velmo::ui {

// Makes the box such a box (editable); its other settings stay.
void MakeServerNameBox(QComboBox& box);

}  // namespace velmo::ui
