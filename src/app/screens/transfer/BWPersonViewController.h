// The person view of one address-book contact (a received contact once imported): its picture,
// name, organisation, numbers, e-mail addresses and postal addresses, presented over the screen
// that asked, closed by its button or Escape.
#pragma once

#include <memory>

#include "app/library/BWAddressBook.h"
#include "app/ui/base/BWViewController.h"
#include "platform/ui/text/Label.h"

class BWPersonViewController : public BWViewController {
 public:
  explicit BWPersonViewController(BWAddressBook person);
  const char* className() const override { return "BWPersonViewController"; }

  // Presents the contact with that record id over the screen: false when the address book has
  // no such contact; true, showing nothing, when the address book cannot be opened at all.
  static bool viewForRecordIdForViewController(int32_t recordId,
                                               platform::ui::ViewController& controller);

  void loadView() override;
  void viewDidLoad() override;
  const BWAddressBook& person() const { return mPerson; }

 private:
  void layoutScreen();
  BWAddressBook mPerson;
  std::vector<std::shared_ptr<platform::ui::Label>> mLines;
};
