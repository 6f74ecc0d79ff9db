// Boxes kept while a server's collection lock is held.
#include "CollectionBoxes.h"

#include <vector>

#include "ComFactory.h"
#include "Profiles.h"
#include "Ui.h"

namespace ui = velmo::ui;

namespace {
// The outermost BoxesAfterLock that is alive, or null when none is; Held() reads it, and a
// constructor that finds it set does nothing.
BoxesAfterLock* gOutermost = nullptr;
}  // namespace

std::optional<ProfileChoice> AskProfileBeforeLock(long ownerWindowId) {
  try {
    // A mail client counts as present only if this object can be created; without one, nullopt is
    // returned and the seam's chooser later answers Cancel.
    velmo::com::CreateObjectRaw("MAPI.Session");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string unreadable;
  const auto profiles = velmo::mapi::ReadProfiles(&unreadable);
  ProfileChoice choice;
  // Nothing to choose from a profiles file that cannot be read: the
  // collection's logon fails with the file's reason.
  if (!unreadable.empty()) return choice;
  std::vector<std::string> names;
  for (const auto& p : profiles) names.push_back(p.name);
  choice.chosen = ui::Ui().ChooseProfile(names, ownerWindowId, choice.profile);
  // On Cancel, a name the chooser may have written into the out parameter is dropped.
  if (!choice.chosen) choice.profile.clear();
  return choice;
}

class BoxesAfterLock::Seam : public ui::UiSeam {
 public:
  struct Box {
    std::string prompt;
    int buttons;
    std::string title;
  };
  int MsgBox(const std::string& prompt, int buttons, const std::string& title) override {
    // The button set is the lowest digit of the flags' sum (below the icons).
    if (buttons % 16 != ui::vbOKOnly) return inner->MsgBox(prompt, buttons, title);
    kept.push_back({prompt, buttons, title});
    return ui::vbOK;
  }
  bool InputBox(const std::string& p, const std::string& t, std::string& v) override { return inner->InputBox(p, t, v); }
  std::string BrowseForFolder(long id) override { return inner->BrowseForFolder(id); }
  // The offered names and the owner window are ignored, so no chooser opens under the lock.
  bool ChooseProfile(const std::vector<std::string>&, long, std::string& chosen) override {
    if (!profile || !profile->chosen) return false;
    chosen = profile->profile;
    return true;
  }
  bool Unattended() const override { return inner->Unattended(); }
  bool PrinterSetup(ui::PrinterSettings& settings, long id) override { return inner->PrinterSetup(settings, id); }
  std::string SaveFileName(ui::SaveFileRequest& request, long id) override { return inner->SaveFileName(request, id); }

  std::vector<Box> kept;
  std::optional<ProfileChoice> profile;
  std::shared_ptr<ui::UiSeam> inner;  // the seam replaced
};

BoxesAfterLock::BoxesAfterLock(std::optional<ProfileChoice> profile) {
  // A nested one leaves outermost_ false and seam_ null, so its Show() and destructor do nothing.
  if (gOutermost) return;
  outermost_ = true;
  gOutermost = this;
  seam_ = std::make_shared<Seam>();
  seam_->profile = std::move(profile);
  // SetUi hands back the seam it replaces; that seam takes the questions now and the kept boxes
  // later.
  seam_->inner = ui::SetUi(seam_);
}

BoxesAfterLock::~BoxesAfterLock() { Show(); }

void BoxesAfterLock::Show() {
  if (!outermost_) return;
  outermost_ = false;
  gOutermost = nullptr;
  // The seam is put back before the replay, so the replayed boxes are shown and not kept again.
  ui::SetUi(seam_->inner);
  for (const Seam::Box& box : seam_->kept) seam_->inner->MsgBox(box.prompt, box.buttons, box.title);
  seam_->kept.clear();
}

bool BoxesAfterLock::Held() { return gOutermost != nullptr; }
