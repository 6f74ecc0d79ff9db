#pragma once
// Acting at a moment the program reaches, for window tests: a step runs
// from the event loop that is running then (a modal window's, a wait's
// event pump, the test's own) as soon as what it waits for shows - a
// window, a box, a status text, a stage of the work - never after a set
// time. What shows is looked at each time events run (every few
// milliseconds). Should it never show, the test fails once the hang bound
// has passed and the modal window open then is rejected, so that the test
// ends rather than hangs. A look ends with the test that began it.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "SanitizerOptions.h"

namespace velmo::test {

// Runs act once shown() holds. what names the moment in the failure.
inline void WhenShown(std::function<bool()> shown, std::function<void()> act, const std::string& what = "the window",
                      std::chrono::milliseconds bound = HangBound(std::chrono::milliseconds(20000))) {
  struct Look {
    std::function<bool()> shown;
    std::function<void()> act;
    std::string what;
    std::chrono::steady_clock::time_point giveUpAt;
    const ::testing::TestInfo* test;
  };
  auto look = std::make_shared<Look>(Look{std::move(shown), std::move(act), what,
                                          std::chrono::steady_clock::now() + bound,
                                          ::testing::UnitTest::GetInstance()->current_test_info()});
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, held = look] {
    // Kept here: the step may run events that delete the timer, and this
    // function object with it.
    const std::shared_ptr<Look> l = held;
    auto end = [timer] {
      timer->stop();
      timer->deleteLater();
    };
    if (::testing::UnitTest::GetInstance()->current_test_info() != l->test) return end();
    if (l->shown()) {
      end();
      l->act();
      return;
    }
    if (std::chrono::steady_clock::now() < l->giveUpAt) return;
    end();
    ADD_FAILURE() << l->what << " never showed";
    if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
      modal->reject();
    else if (QWidget* other = QApplication::activeModalWidget())
      other->close();
  });
  timer->start();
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
