#pragma once
// Whether a widget is a text being edited: a line edit, a text editor, a
// spin box or an editable combo box that can take typed characters. The
// menus disable their bare-key commands and the key monitor leaves copy,
// cut, paste, select-all and the delete keys alone while such a widget has
// the keyboard focus.

class QWidget;

namespace morvane {

bool isTextInput(const QWidget* widget);

// Whether a widget is a read-only text with a selection of its own (the
// agent conversation sets this property): while it has the keyboard focus,
// Ctrl+C and Ctrl+A are its copy and select-all, not the timeline's.
inline constexpr char kSelectableTextProperty[] = "morvaneSelectableText";
bool isSelectableText(const QWidget* widget);
// isTextInput() of the application's focus widget.
bool isTypingInFocusedWidget();

}  // namespace morvane
