// The day heading of the transfer history: the date ("yyyy-MM-dd") centred between two dotted
// lines that end 10 points from it, equally long. Built by the interface file
// "BWHistorySection" (also its reuse identifier).
#pragma once

#include <memory>
#include <string>

#include "platform/ui/text/Label.h"
#include "platform/ui/view/TableView.h"

class BWHistorySection : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kIdentifier = "BWHistorySection";
  // Between the date and each line.
  static constexpr double kGap = 10;

  BWHistorySection() : TableViewCell(kIdentifier) { showsSelection = false; }
  const char* className() const override { return "BWHistorySection"; }

  void awakeFromNib() override;
  const std::string& title() const { return mTitle; }
  void setTitle(const std::string& title);

  std::weak_ptr<platform::ui::Label> lblTitle;
  std::weak_ptr<platform::ui::View> lineLeft;
  std::weak_ptr<platform::ui::View> lingRight;

  // A heading is no row to press: nothing drawn beneath it, no separator.
  void draw(platform::ui::Painter& painter, const platform::ui::Rect& bounds) override;

 protected:
  // The lines follow the row's width: they are placed at every layout.
  void layoutSubviews() override;

 private:
  std::string mTitle;
};
