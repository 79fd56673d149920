// The placeholder a list screen shows over its empty list: one line of text (none until
// set). Loaded from the interface file "BWNoDataView".
#pragma once

#include <memory>
#include <string>

#include "platform/ui/text/Label.h"

class BWNoDataView : public platform::ui::View {
 public:
  static constexpr const char* kNibName = "BWNoDataView";
  using View::View;
  const char* className() const override { return "BWNoDataView"; }

  // Clears the label's text (the interface file's sample text never shows).
  void awakeFromNib() override;
  std::string text() const;
  void setText(const std::string& text);

  std::weak_ptr<platform::ui::Label> lblDetail;
};

// Registers the interface file: a 280 x 120 view with its grey picture mark and the label.
void BWRegisterNoDataViewNib();
