#pragma once
// What the current item of a tree or list does, the same by the keyboard as
// by the mouse. Every tree and list of the program keeps one of three rules:
//
//   Shows  a move of the current item (a click, the arrow keys, Home, End,
//          Page Up, Page Down, a name typed) shows that item, and a click
//          on the item already current shows it again. A selection made
//          by the program (a tree built or cleared, an expansion moving off
//          its placeholder) shows nothing. A move while the window is busy
//          showing an item is held off: the highlight stays on the item
//          being shown. A move made by dragging the mouse shows the item
//          where the button is let go. The browse window's site tree, the
//          custom report window's tree, Export Plus's object tree. (The
//          report designer's and column chooser's object tree and the
//          schedule window's tree show their current item on every change,
//          the program's selections too, which they make in order to show.)
//   Ticks  a move only moves; Space, like a click, ticks or unticks the
//          current item. The network server picker, Export Plus's fields
//          (the designer's fields are check boxes, which Space ticks).
//   Acts   a move only moves; Enter or Space, like a click, acts on the
//          current item. The browse window's Favorite Servers tree (the
//          favourites list and the Choose Profile list take Enter as OK;
//          the filter wizard's list of conditions too).
//
// A move counts as the user's when it happens while the view handles a key
// or a mouse event of the user; every other change of the current item is
// the program's.
#include <QObject>
#include <QPersistentModelIndex>

#include <functional>

class QAbstractItemView;
class QEvent;

namespace velmo::ui {

enum class ItemRule { Shows, Ticks, Acts };

class ItemFollower : public QObject {
 public:
  struct Options {
    // Runs on the view's current item (the caller reads it).
    std::function<void()> run;
    // True while the window is busy showing an item: a move then is held
    // off. Optional.
    std::function<bool()> busy;
    // True while the window changes the view itself: nothing runs.
    // Optional.
    std::function<bool()> quiet;
    // Acts only: a click acts too (otherwise only Enter and Space do).
    bool clickActs = true;
  };

  ItemFollower(QAbstractItemView* view, ItemRule rule, Options options);

  // While one is held, no change of the current item runs anything.
  class QuietScope {
   public:
    explicit QuietScope(ItemFollower* f) : f_(f) {
      if (f_) ++f_->quiet_;
    }
    ~QuietScope() {
      if (f_) --f_->quiet_;
    }
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;

   private:
    ItemFollower* f_;
  };
  QuietScope Quiet() { return QuietScope(this); }

  ItemRule Rule() const { return rule_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CurrentChanged(const QModelIndex& current, const QModelIndex& previous);
  void Clicked(const QModelIndex& index);
  void Run();
  bool Quieted() const;

  QAbstractItemView* view_;
  ItemRule rule_;
  Options options_;
  int quiet_ = 0;
  bool userInput_ = false;   // the view is handling a key or mouse event of the user
  bool delivering_ = false;  // the event is being passed on to the view
  bool running_ = false;
  bool dragging_ = false;   // the view is handling a mouse move
  bool dragMoved_ = false;  // ... which moved the current item, button still held
  QPersistentModelIndex currentAtPress_;
};

// Puts the rule on the view; the follower lives as long as the view.
ItemFollower* FollowItems(QAbstractItemView* view, ItemRule rule, ItemFollower::Options options);

}  // namespace velmo::ui
