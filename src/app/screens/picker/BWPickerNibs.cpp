/*
 * Gathers the registration of the picker's interface files in one call and builds the round mark
 * shared by its rows. Pages and cells are loaded by name, so the registration has to run before
 * the first of them is loaded.
 */
#include "app/screens/picker/BWPickerNibs.h"

#include "app/screens/picker/BWMediaTypeBar.h"
#include "app/screens/picker/BWMusicPickerView.h"
#include "app/screens/picker/BWPickFileCell.h"
#include "app/screens/picker/BWPickMediaSectionView.h"
#include "app/screens/picker/BWPickMusicCell.h"
#include "app/screens/picker/BWPickerAssetCells.h"
#include "app/screens/picker/BWPickerAssetView.h"
#include "app/screens/picker/BWPickerContactView.h"
#include "app/screens/picker/BWPickerFileView.h"
#include "app/screens/picker/BWPickerMusicView.h"
#include "app/screens/picker/BWSelectedView.h"
#include "app/ui/views/BWNoDataView.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/draw/UiImage.h"

// Each call covers one view or a family of related cells. A new interface file of the picker needs
// its call added here.
void BWRegisterPickerNibs() {
  // The pages' placeholder is the shell's; registering it again changes nothing.
  BWRegisterNoDataViewNib();
  BWRegisterSelectedViewNibs();
  BWRegisterMediaTypeBarNib();
  BWRegisterPickMediaSectionViewNib();
  BWRegisterPickMusicCellNib();
  BWRegisterPickerMusicViewNib();
  BWRegisterMusicPickerViewNib();
  BWRegisterPickerContactViewNibs();
  BWRegisterPickFileCellNibs();
  BWRegisterPickerFileViewNib();
  BWRegisterPickerAssetCellNibs();
  BWRegisterPickerAssetViewNib();
}

// The button switches image by its selected state, so a row only has to call setSelected. Frame
// and touch action are not set here and are left to the caller.
std::shared_ptr<platform::ui::Button> BWMakePickerRadio(const char* outlet) {
  namespace ui = platform::ui;
  auto radio = std::make_shared<ui::Button>();
  radio->setOutlet(outlet);
  radio->setImage(ui::UiImage::named("ic_radio_normal"), ui::StateNormal);
  radio->setImage(ui::UiImage::named("ic_radio_checked"), ui::StateSelected);
  return radio;
}
