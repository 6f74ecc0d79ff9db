#pragma once
// Typing as a user does: a control is given the focus in its shown,
// active window, and each key goes to whatever widget holds the focus
// (QApplication::focusWidget(), else the active window), never straight to
// an inner child. Clicking as a user does: the left button pressed and let
// go over the control, a tree's item on the tree's viewport.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>
#include <string>

#include "QtTestApp.h"

namespace velmo::test {

// Shows the control's window, makes it the active window and gives the
// control the focus. True when the focus is where a user's keys would go
// to the control: on it, or on a widget that takes keys for it.
inline bool FocusControl(QWidget* control) {
  QWidget* window = control->window();
  if (!window->isVisible()) window->show();
  window->raise();
  window->activateWindow();
  PumpEvents();
  control->setFocus(Qt::OtherFocusReason);
  PumpEvents();
  QWidget* focus = QApplication::focusWidget();
  return focus && (focus == control || control->isAncestorOf(focus) || focus->focusProxy() == control ||
                   control->focusProxy() == focus);
}

// The key code a character is typed with.
inline int KeyOf(QChar c) {
  if (c.isLetter() && c.unicode() < 128) return Qt::Key_A + (c.toUpper().unicode() - 'A');
  if (c.isDigit()) return Qt::Key_0 + (c.unicode() - '0');
  return c.unicode() < 128 ? c.unicode() : 0;
}

// One key pressed and released at the focus widget, or at the active
// window itself when none of its controls holds the focus.
inline void PressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) focus = QApplication::activeWindow();
  if (!focus) return;
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(focus, &press);
  // The press may have moved the focus or closed the window.
  if (QWidget* still = QApplication::focusWidget()) {
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(still, &release);
  }
}

// Types the text at the focus widget, one key per character (capitals with
// Shift held).
inline void TypeText(const std::string& text) {
  for (char ch : text) {
    const QChar c = QLatin1Char(ch);
    const bool shifted = c.isUpper();
    PressKey(KeyOf(c), shifted ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
  }
}

// Focuses the control and types into it.
inline bool TypeInto(QWidget* control, const std::string& text) {
  if (!FocusControl(control)) return false;
  TypeText(text);
  return true;
}

// The left button pressed and let go at that point of the widget, then the
// events that follow handled.
inline void MouseClickAt(QWidget* target, const QPoint& at) {
  const QPoint global = target->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &release);
  PumpEvents();
}

// A click in the middle of a button.
inline void MouseClickButton(QAbstractButton* button) { MouseClickAt(button, button->rect().center()); }

// A click on a tab of the bar.
inline void MouseClickTab(QTabBar* bar, int index) { MouseClickAt(bar, bar->tabRect(index).center()); }

// A click on a tree's item, scrolled into view first, on its text where
// the tree shows it (a deep item's middle can lie past a narrow tree's
// edge).
inline void MouseClickTreeItem(QTreeWidget* tree, QTreeWidgetItem* item) {
  tree->scrollToItem(item);
  PumpEvents();
  const QRect rect = tree->visualItemRect(item);
  MouseClickAt(tree->viewport(), QPoint(std::min(rect.left() + 8, tree->viewport()->width() - 2), rect.center().y()));
}

}  // namespace velmo::test
