// A tip: white centred text on a coral label with a white border and fully rounded ends.
#pragma once

#include "platform/ui/text/Label.h"

class BWTipsLabel : public platform::ui::Label {
 public:
  explicit BWTipsLabel(platform::ui::Rect frame) : Label(frame) { setupUi(); }
  const char* className() const override { return "BWTipsLabel"; }
  void awakeFromNib() override {
    Label::awakeFromNib();
    setupUi();
  }
  void setupUi();
  void layoutSubviews() override;
};
