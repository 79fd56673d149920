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
