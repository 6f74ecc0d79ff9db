#include "ItemKeys.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPointer>

namespace velmo::ui {

ItemFollower::ItemFollower(QAbstractItemView* view, ItemRule rule, Options options)
    : QObject(view), view_(view), rule_(rule), options_(std::move(options)) {
  // Installed last, so that it sees the user's events before the
  // window's own filters, which then see them as the view handles them.
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  if (QItemSelectionModel* selection = view_->selectionModel())
    connect(selection, &QItemSelectionModel::currentChanged, this, &ItemFollower::CurrentChanged);
  connect(view_, &QAbstractItemView::clicked, this, &ItemFollower::Clicked);
}

bool ItemFollower::Quieted() const { return quiet_ > 0 || (options_.quiet && options_.quiet()); }

void ItemFollower::Run() {
  if (!options_.run) return;
  QPointer<ItemFollower> self(this);
  const bool input = userInput_, delivering = delivering_;
  // What the run itself selects is the program's; a key or click that
  // reaches the view meanwhile is the user's, and is held off.
  userInput_ = false;
  delivering_ = false;
  running_ = true;
  options_.run();
  if (!self) return;
  running_ = false;
  userInput_ = input;
  delivering_ = delivering;
}

void ItemFollower::CurrentChanged(const QModelIndex& current, const QModelIndex& previous) {
  if (rule_ != ItemRule::Shows || !userInput_ || Quieted() || !current.isValid()) return;
  if (dragging_) {
    // The mouse moved with its button held: the item under it when the
    // button is let go is shown, not each one it passed.
    dragMoved_ = true;
    return;
  }
  if (running_ || (options_.busy && options_.busy())) {
    // Held off: the highlight goes back to the item being shown.
    if (previous.isValid()) {
      QuietScope quiet(this);
      view_->setCurrentIndex(previous);
    }
    return;
  }
  // The highlight goes to the item before it is shown, for a click as for
  // a key: a mouse press moves the current item first and selects it only
  // once its handler returned, so a long showing (a wait for another
  // program's collection) would keep the old item highlighted.
  if (QItemSelectionModel* selection = view_->selectionModel();
      selection && view_->selectionMode() == QAbstractItemView::SingleSelection && !selection->isSelected(current))
    selection->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Run();
}

void ItemFollower::Clicked(const QModelIndex& index) {
  if (!index.isValid() || Quieted()) return;
  switch (rule_) {
    case ItemRule::Shows:
      // A click on the item that was already current shows it again; one
      // that moved the current item has shown it as it moved.
      if (index == currentAtPress_ && index == view_->currentIndex() && !dragMoved_ && !running_ &&
          !(options_.busy && options_.busy()))
        Run();
      break;
    case ItemRule::Ticks:
      if (index == view_->currentIndex()) Run();
      break;
    case ItemRule::Acts:
      if (options_.clickActs && index == view_->currentIndex()) Run();
      break;
  }
}

bool ItemFollower::eventFilter(QObject* watched, QEvent* event) {
  if (delivering_) return false;
  const QEvent::Type type = event->type();
  const bool key = type == QEvent::KeyPress && watched == view_;
  const bool mouse = (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
                      type == QEvent::MouseButtonRelease || type == QEvent::MouseMove) &&
                     watched == view_->viewport();
  if (!key && !mouse) return false;

  if (key && rule_ != ItemRule::Shows) {
    auto* press = static_cast<QKeyEvent*>(event);
    const int k = press->key();
    const bool plain = !(press->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const bool acts = plain && (k == Qt::Key_Space || (rule_ == ItemRule::Acts &&
                                                       (k == Qt::Key_Return || k == Qt::Key_Enter)));
    if (acts) {
      event->accept();
      if (view_->currentIndex().isValid() && !Quieted()) Run();
      return true;
    }
  }
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
    currentAtPress_ = view_->currentIndex();

  // The view handles the event now, with the moves it makes counted as the
  // user's; the event is then spent.
  QPointer<ItemFollower> self(this);
  const bool input = userInput_, dragging = dragging_;
  delivering_ = true;
  userInput_ = true;
  dragging_ = type == QEvent::MouseMove;
  QCoreApplication::sendEvent(watched, event);
  // Spent: no parent gets it again, also when the view went with it.
  event->accept();
  if (!self) return true;
  delivering_ = false;
  userInput_ = input;
  dragging_ = dragging;
  if (type == QEvent::MouseButtonRelease && dragMoved_) {
    dragMoved_ = false;
    if (view_->currentIndex().isValid() && !Quieted() && !running_ && !(options_.busy && options_.busy())) {
      userInput_ = true;
      Run();
      if (self) userInput_ = input;
    }
  }
  return true;
}

ItemFollower* FollowItems(QAbstractItemView* view, ItemRule rule, ItemFollower::Options options) {
  return new ItemFollower(view, rule, std::move(options));
}

}  // namespace velmo::ui
