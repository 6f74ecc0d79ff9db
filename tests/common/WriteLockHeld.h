#pragma once
// Another program's write lock on the inventory database, as a writer of
// the main program meets it: a connection of the test's own holds
// BEGIN IMMEDIATE while `action` runs, until the program shows that it
// waits (the lock-wait status text in the label `status` gives, which may
// change as windows open); then the lock is let go,
// or Escape is pressed at the focus to give the wait up. The program's wait
// hooks must be installed (velmo::db::SetLockWaitHook(DatabaseLockWaitHook)
// and velmo::ads::SetWaitHook(DirectoryWaitHook)), so that events run
// during the wait. With `shot`, the waiting window is saved as a picture of
// that name at the moment. Returns whether the wait was shown.
#include <sqlite3.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

#include <functional>
#include <string>

#include "WindowShots.h"
#include "modGlobals.h"

namespace velmo::test {

inline bool UnderWriteLock(const std::string& database, bool letGo, const std::function<QLabel*()>& status,
                           const std::function<void()>& action, const std::string& shot = "") {
  sqlite3* holder = nullptr;
  sqlite3_open(database.c_str(), &holder);
  if (sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(holder);
    return false;
  }
  bool acted = false;
  QTimer ticks;
  ticks.setInterval(10);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    QLabel* label = status();
    if (acted || !label || label->text() != QString::fromUtf8(kLockWaitText)) return;
    acted = true;
    if (!shot.empty()) SaveShot(label->window(), shot);
    if (letGo) {
      sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
      QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : label->window();
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(at, &press);
    }
  });
  ticks.start();
  action();
  ticks.stop();
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(holder);
  return acted;
}

}  // namespace velmo::test
