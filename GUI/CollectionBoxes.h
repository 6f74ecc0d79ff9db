#pragma once
// No box that waits for the user is shown while the program holds a
// server's collection lock: another program collecting that server (the
// scheduled run at night) would wait for the click, and give the server up
// once its wait runs out.
#include <memory>
#include <optional>
#include <string>

// The user's answer to the mail-profile chooser: the profile, or Cancel.
struct ProfileChoice {
  bool chosen = false;
  std::string profile;
};

// Asks the user for the mail profile a collection logs on with, as the
// collector's own logon asks for it (the same profiles, over the same
// window), before the collection lock is taken. Nothing is asked without a
// mail client: the collection then logs on to nothing either.
std::optional<ProfileChoice> AskProfileBeforeLock(long ownerWindowId);

// While it lives, the message boxes shown through the UI seam that only
// tell (an OK button alone) are kept, each answered by OK, and the
// profile chooser is answered with the choice made before the lock was
// taken (Cancel when none was made): no box opens under the lock. A box
// that asks a question goes to the seam it replaced, which shows it.
// Show(), called once the lock is given back, puts that seam back and
// shows the kept boxes in the order they came (the destructor does, if
// Show() was not called). One made while another lives keeps nothing of
// its own: its boxes wait for the outer one, whose holder keeps the lock
// the longer.
class BoxesAfterLock {
 public:
  explicit BoxesAfterLock(std::optional<ProfileChoice> profile = std::nullopt);
  ~BoxesAfterLock();
  BoxesAfterLock(const BoxesAfterLock&) = delete;
  BoxesAfterLock& operator=(const BoxesAfterLock&) = delete;

  void Show();
  // True while one lives: its holder holds a collection lock.
  static bool Held();

 private:
  class Seam;
  std::shared_ptr<Seam> seam_;
  bool outermost_ = false;
};
