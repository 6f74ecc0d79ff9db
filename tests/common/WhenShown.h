#pragma once
// Acting at a moment the program reaches, for window tests: a step runs
// from the event loop that is running then (a modal window's, a wait's
// event pump, the test's own) as soon as what it waits for shows - a
// window, a box, a status text, a stage of the work - never after a set
// time. What shows is looked at each time events run (every few
// milliseconds). Should it never show, the test fails once the hang bound
// has passed and the modal window open then is rejected, so that the test
// ends rather than hangs.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "SanitizerOptions.h"

namespace velmo::test {

// Runs act once shown() holds. what names the moment in the failure.
inline void WhenShown(std::function<bool()> shown, std::function<void()> act, const std::string& what = "the window",
                      std::chrono::milliseconds bound = HangBound(std::chrono::milliseconds(20000))) {
  auto* look = new QTimer;
  const auto giveUpAt = std::chrono::steady_clock::now() + bound;
  look->setInterval(5);
  QObject::connect(look, &QTimer::timeout, [look, shown = std::move(shown), act = std::move(act), what, giveUpAt] {
    if (shown()) {
      look->stop();
      look->deleteLater();
      act();
      return;
    }
    if (std::chrono::steady_clock::now() < giveUpAt) return;
    look->stop();
    look->deleteLater();
    ADD_FAILURE() << what << " never showed";
    if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
      modal->reject();
    else if (QWidget* other = QApplication::activeModalWidget())
      other->close();
  });
  look->start();
}

// Runs act on the first visible top-level widget of class W once it shows
// (a QMessageBox the windowed UI seam shows, a dialog).
template <class W>
void WhenShown(std::function<void(W*)> act) {
  auto found = std::make_shared<W*>(nullptr);
  WhenShown(
      [found] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* candidate = qobject_cast<W*>(w); candidate && candidate->isVisible()) {
            *found = candidate;
            return true;
          }
        return false;
      },
      [found, act = std::move(act)] { act(*found); }, std::string("a ") + W::staticMetaObject.className());
}

// Runs act on the modal window of class W once it is the active modal
// window (the caller then does what opens it).
template <class W>
void WhenModal(std::function<void(W&)> act) {
  WhenShown([] { return qobject_cast<W*>(QApplication::activeModalWidget()) != nullptr; },
            [act = std::move(act)] { act(*qobject_cast<W*>(QApplication::activeModalWidget())); },
            std::string("the modal ") + W::staticMetaObject.className());
}

}  // namespace velmo::test
