// The small panel the history screen shows while it deletes records and their files: how
// many files are still to go of how many, and the name of the one going now. Loaded from the
// interface file "BWDeletingView".
#pragma once

#include <memory>
#include <string>

#include "platform/ui/text/Label.h"
#include "platform/ui/view/View.h"

class BWDeletingView : public platform::ui::View {
 public:
  static constexpr const char* kNibName = "BWDeletingView";
  using View::View;
  const char* className() const override { return "BWDeletingView"; }

  // Subviews of the panel, so not owned here.
  std::weak_ptr<platform::ui::Label> num;
  std::weak_ptr<platform::ui::Label> fileName;

  // "left/total" in num and the file's name (escaped for display) in fileName.
  void setProgress(int left, int total, const std::string& name);
};

// Registers the interface file: a dark rounded 240 x 96 panel with the two labels.
void BWRegisterDeletingViewNib();
