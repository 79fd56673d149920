// The panel above the receive screen's rows when eight or more contacts arrived: how many
// received contacts wait, and one button that imports them all into the address book. It
// lists only contacts that arrived whole, and reports the number actually added.
#pragma once

#include <memory>
#include <vector>

#include "app/library/BWRecord.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/TableView.h"

class BWReceiveImportView : public platform::ui::View {
 public:
  static constexpr double kHeight = 50;
  // Made by the interface file "BWReceiveImportView".
  BWReceiveImportView();
  const char* className() const override { return "BWReceiveImportView"; }

  // The receive screen's table, reloaded after a batch import.
  std::weak_ptr<platform::ui::TableView> tableView;
  void initlize();
  void addShareRecord(const BWRecordPtr& record);
  void removeShareRecord(const BWRecordPtr& record);
  void batchImport();
  const std::vector<BWRecordPtr>& contacts() const { return mContacts; }
  bool buttonHidden() const { return mHideButton; }

  void layoutSubviews() override;

  std::shared_ptr<platform::ui::Label> label;
  std::shared_ptr<platform::ui::Button> button;

 private:
  std::vector<BWRecordPtr> mContacts;
  bool mHideButton = false;
};

void BWRegisterReceiveImportViewNib();
