/*
 * Shows the station's videos and files when this device is on the station's network, and a panel
 * saying otherwise when it is not. viewDidLoad sets the callbacks, queues the start of sharing and
 * then the connect; remoteUserChanged hands the station's user to the service and loads rows and
 * banners. The rows land in two lists, and the chosen tab decides which one the table reads.
 * Start, connect and stop go through one serial queue, so they keep their order. Callbacks hold
 * the screen weakly and do nothing once it has gone.
 */
#include "app/screens/station/BWStationController.h"

#include "app/ui/base/BWBanner.h"
#include <algorithm>
#include <mutex>

#include "app/cloud/BWSharePeerEngine.h"
#include "app/screens/station/BWStationImageSource.h"
#include "app/cloud/BWStationService.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/network/BWNetworkManager.h"
#include "app/screens/main/BWMainController.h"
#include "app/screens/station/BWStationNibs.h"
#include "app/service/BWShareService.h"
#include "app/ui/base/BWScreenProfile.h"
#include "app/ui/base/BWScreenServices.h"
#include "core/common/DisplayText.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

BWScreenServices<BWStationController::Sharing> gSharing;

// The host part of the station's "host:port".
std::string stationHost() {
  std::string address = BWSharePeerEngine::configuredAddress();
  // Cuts at the last colon: "host:8080" gives "host", and text without a colon stays whole. An
  // empty result, as from ":8080", falls back to kStationHost.
  if (const auto colon = address.rfind(':'); colon != std::string::npos) address.resize(colon);
  return address.empty() ? std::string(BWStationController::kStationHost) : address;
}

}  // namespace

// ---------------------------------------------------------------------------- sharing

BWStationController::Sharing BWStationController::Sharing::standard() {
  // The functions look their service up when they are called, so making this struct starts
  // nothing.
  Sharing s;
  s.networkAddress = [] {
    auto manager = BWNetworkManager::defaultNetworkManager();
    auto info = manager ? manager->localNetworkInfo() : nullptr;
    // Without a manager or network information the address is empty, and viewDidLoad judges the
    // network by that.
    return info ? info->address() : std::string();
  };
  s.setReceiveDelegate = [](const std::shared_ptr<BWShareServiceReceiveDelegate>& receiver) {
    BWShareService::defaultShareService()->setReceiveDelegate(receiver);
  };
  s.start = [] { BWShareService::defaultShareService()->startService(); };
  s.connect = [](const BWUserInfoPtr& user) {
    auto service = BWShareService::defaultShareService();
    // The receiver's role is set before connecting, so the connection is made in that role.
    service->asReceiver();
    service->connectUser(user);
  };
  s.stop = [] { BWShareService::defaultShareService()->stopService(); };
  return s;
}

// viewDidLoad takes its start and connect steps from what is set at that moment, and
// viewWillUnload asks again for its stop step. A replacement made between the two therefore
// changes how a loaded screen stops.
void BWStationController::setSharing(Sharing sharing) { gSharing.set(std::move(sharing)); }

BWStationController::Sharing BWStationController::sharing() { return gSharing.get(); }

// ------------------------------------------------------------------------ the screen

BWStationController::BWStationController()
    : mSharingQueue(platform::dispatch::Dispatcher::shared()->serialQueue(
          BWMainController::kSharingQueueLabel)) {
  sceneId = kSceneId;
}

// The strip is held weakly here and may outlive the screen, so its timer is stopped explicitly.
// The indicator is hidden for a screen that goes before hideActivity has run.
BWStationController::~BWStationController() {
  if (auto pager = imagePager.lock()) pager->stopAnimation();
  if (mActivity) mActivity->hide();
}

void BWStationController::registerScene() {
  // The interface files have to be known before viewDidLoad loads the strip and the panel by name.
  BWRegisterStationNibs();
  ui::Storyboard::shared().registerScene(kSceneId,
                                         [] { return std::make_shared<BWStationController>(); });
}

void BWStationController::loadView() {
  auto root = makeRootView(&BWStationController::layoutScreen);
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  setView(root);

  const BWTitleBar bar = BWTitleBar::add(*root, "btnClose", "lblTitle", [weak] {
    if (auto self = weak.lock()) static_cast<BWStationController*>(self.get())->clickClose();
  });
  // The bar's parts are kept one by one because layoutScreen builds a BWTitleBar from them again
  // to lay it out.
  mTitleBar = bar.bar;
  mBtnClose = bar.back;
  mLblTitle = bar.title;
  mLblTitle->setText(BWLocalizedString("menu_station"));

  // This size is provisional; layoutScreen gives the table the room below the title bar.
  tableView = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 400});
  tableView->setOutlet("tableView");
  tableView->setBackgroundColor(ui::Color::clear());
  root->addSubview(tableView);
}

// May run before viewDidLoad has made the strip, the tabs or the panel, so each of them is tested
// first.
void BWStationController::layoutScreen() {
  const ui::Rect b = view()->bounds();
  const double listTop = BWTitleBar{mTitleBar, mBtnClose, mLblTitle}.layout(b.size.width, kTitleBarHeight);
  tableView->setFrame({0, listTop, b.size.width, std::max(0.0, b.size.height - listTop)});
  if (auto pager = imagePager.lock()) {
    // A wide screen shows the banners larger, in their own proportions; a short desktop window
    // keeps two thirds of its height for the list.
    double height = BWImagePager::kHeight;
    if (b.size.width >= 768) {
      // A 1024 x 768 view would give 384 points by proportion but is held to a third of its
      // height, 256. At 768 x 1024 the proportion, 288, is the smaller and is used. At 800 x 300 a
      // third is 100, so the limit rises to the designed 120.
      height = std::min(b.size.width * BWImagePager::kHeight / BWImagePager::kWidth,
                        std::max(BWImagePager::kHeight, b.size.height / 3));
    }
    // The reload is made for a changed height only; otherwise every layout pass would reload the
    // table.
    if (pager->frame().size.height != height) {
      pager->setFrame({0, 0, b.size.width, height});
      tableView->reloadData();  // the rows start below the strip's new height
    }
  }
  if (stationTabView)
    stationTabView->setFrame({0, stationTabView->frame().minY(), b.size.width, kTabHeight});
  if (noStationView) {
    noStationView->setFrame({0, noStationView->frame().minY(), b.size.width,
                             std::max(0.0, b.size.height - noStationView->frame().minY())});
  }
}

void BWStationController::viewDidLoad() {
  BWViewController::viewDidLoad();
  // Set before the table gets its data source, since shareRecords picks the list by it. It agrees
  // with tab 0 in selectTab.
  mStationItemType = BWStationItem::kTypeVideo;

  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto& station = BWStationServiceInUse();
  // Progress and failure both end in updateShareRecordError; an empty error means the record's own
  // status is to be shown. The service can outlive this screen, hence the weak pointer.
  station.setDownloadBlock([weak](const BWShareRecordPtr& record) {
    if (auto self = weak.lock())
      static_cast<BWStationController*>(self.get())->updateShareRecordError(record, std::nullopt);
  });
  station.setErrorBlock([weak](const BWShareRecordPtr& record, const BWError& error) {
    if (auto self = weak.lock())
      static_cast<BWStationController*>(self.get())->updateShareRecordError(record, error);
  });
  // The banners are the station's pictures: asked through the station's engine only.
  if (!ui::defaultImageSource()) BWStationImageSource::installAsDefault();

  showIOS7StatusBar();

  // An empty footer: no lines under the last row.
  auto self = std::static_pointer_cast<BWStationController>(shared_from_this());
  tableView->setTableDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  tableView->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));

  auto loaded = BWUtils::loadNibNamed(BWImagePager::kNibName, this);
  auto pager = std::dynamic_pointer_cast<BWImagePager>(loaded);
  const ui::Rect b = view()->bounds();
  if (pager) {
    pager->setImageNames({"im_st_banner01.jpg", "im_st_banner02.jpg"});
    // imagePager is weak, so the table has to be what keeps the strip once this method returns.
    tableView->setTableHeaderView(pager);
    imagePager = pager;
  }

  // Decided once for the life of the screen. Appearing, disappearing and unloading use this
  // answer, so sharing that was started is also stopped if the network changes in between.
  mShowStation = BWSharePeerEngine::isStationNetwork(sharing().networkAddress());
  if (mShowStation) {
    // Stays up until hideActivity, which runs on a user event or, failing that, kIndicatorDelay
    // after the connect step.
    mActivity = ui::Toast::show(view().get(), "", 0, true);
    auto s = sharing();
    // The receiver is set before the start is queued, so the first events of the service already
    // find this screen.
    if (s.setReceiveDelegate) s.setReceiveDelegate(self);
    if (s.start) mSharingQueue->async(s.start);
    auto* app = ui::Application::current();
    // Queue and connect step are copied in, so the closure needs nothing from the screen but the
    // check that it is still there. A screen closed during the delay does not connect.
    auto connectNow = [weak, queue = mSharingQueue, connect = s.connect] {
      if (!weak.lock()) return;
      auto user = std::make_shared<BWUserInfo>();
      user->setHostAddress(stationHost());
      // The connect runs on the sharing queue, after whatever sharing step was asked before.
      queue->async([weak, connect, user] {
        if (connect) connect(user);
        auto main = platform::dispatch::Dispatcher::shared();
        // Goes back to the main loop because hideActivity touches views. The delay is given in
        // seconds: 1.5 would become 1500 milliseconds.
        main->main().after(std::chrono::milliseconds(static_cast<int>(kIndicatorDelay * 1000)),
                           [weak] {
                             if (auto screen = weak.lock())
                               static_cast<BWStationController*>(screen.get())->hideActivity();
                           });
      });
    };
    if (app) {
      // The delay gives the service time to start. Without an application object the connect is
      // queued at once, and the serial queue still runs it after the start step.
      app->after(kConnectDelay, connectNow);
    } else {
      connectNow();
    }
  } else {
    auto panel = BWUtils::loadNibNamed(
        BWScreenProfile::isPad() ? "BWNoStaionView_ipad" : "BWNoStaionView", this);
    if (panel) {
      // From system version 7.0 the status bar lies over the view, so its height is added: a bar
      // of 20 points puts the panel at 61. layoutScreen keeps this y afterwards.
      const double y = BWScreenProfile::systemVersionAtLeast("7.0") ? statusBarHeight() + 41 : 41;
      panel->setFrame({0, y, b.size.width, std::max(0.0, b.size.height - y)});
      view()->addSubview(panel);
      noStationView = panel;
    }
  }
}

void BWStationController::viewDidAppear(bool animated) {
  BWViewController::viewDidAppear(animated);
  // Automatic paging belongs to the station's network; viewWillDisappear stops it under the same
  // condition.
  if (auto pager = imagePager.lock(); pager && mShowStation) pager->startAnimaiton();
}

void BWStationController::viewWillDisappear(bool animated) {
  if (auto pager = imagePager.lock(); pager && mShowStation) pager->stopAnimation();
  BWViewController::viewWillDisappear(animated);
}

void BWStationController::viewWillUnload() {
  // mUnloaded lets the stop be queued once. A second one could land on the shared queue after a
  // newer screen's start and end its sharing.
  if (!mShowStation || mUnloaded) return;
  mUnloaded = true;
  auto s = sharing();
  // The stop waits behind any start or connect still queued, while the receiver is taken away at
  // once, so events of the closing service no longer come here.
  if (s.stop) mSharingQueue->async(s.stop);
  if (s.setReceiveDelegate) s.setReceiveDelegate(nullptr);
}

bool BWStationController::backAction() {
  clickClose();
  return true;
}

void BWStationController::clickClose() { closeMe(); }

// Both the user event and the delayed step after connecting call this; whichever comes second
// finds no indicator and does nothing.
void BWStationController::hideActivity() {
  if (mActivity) mActivity->hide();
  mActivity = nullptr;
}

const std::vector<BWShareRecordPtr>& BWStationController::shareRecords() const {
  return mStationItemType == BWStationItem::kTypeVideo ? mVideoRecords : mFileRecords;
}

void BWStationController::remoteUserChanged(const BWUserInfoPtr& user, int32_t event) {
  // Online (1) or connected (4). Only the station itself is the station's user: another
  // phone on the same hotspot coming online does not take its place in the rows.
  if ((event == 1 || event == 4) && user && user->hostAddress() == stationHost()) {
    // The service gets the user before loadData asks it for rows, because the rows belong to that
    // user.
    BWStationServiceInUse().setRemoteUser(user);
    loadData();
  }
  if (auto pager = imagePager.lock()) pager->loadBanners();
  hideActivity();
}

// The two requests are independent and may answer in either order. An answer reloads the table if
// its tab is showing; otherwise it waits in its list until selectTab reloads. A failed request
// empties its list, so old rows do not stay.
void BWStationController::loadData() {
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto& station = BWStationServiceInUse();
  station.loadVideoShareRecords([weak](const BWStationService::Rows& rows) {
    auto self = std::static_pointer_cast<BWStationController>(weak.lock());
    if (!self) return;
    self->mVideoRecords = rows ? *rows : std::vector<BWShareRecordPtr>{};
    if (self->mStationItemType == BWStationItem::kTypeVideo) self->tableView->reloadData();
  });
  station.loadFileShareRecords([weak](const BWStationService::Rows& rows) {
    auto self = std::static_pointer_cast<BWStationController>(weak.lock());
    if (!self) return;
    self->mFileRecords = rows ? *rows : std::vector<BWShareRecordPtr>{};
    if (self->mStationItemType == BWStationItem::kTypeFile) self->tableView->reloadData();
  });
}

void BWStationController::selectTab(uint32_t index) {
  // Index 0 is the videos; any other index shows the files.
  mStationItemType = index == 0 ? BWStationItem::kTypeVideo : BWStationItem::kTypeFile;
  tableView->reloadData();
}

int BWStationController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(shareRecords().size());
}

std::shared_ptr<ui::TableViewCell> BWStationController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
  // Tries a reused row, then a new one from the interface file, then a plain cell, so the table
  // always gets something to show.
  auto cell = std::dynamic_pointer_cast<BWStationCell>(
      table.dequeueReusableCell(BWStationCell::kIdentifier));
  if (!cell) {
    cell = std::dynamic_pointer_cast<BWStationCell>(
        BWUtils::loadNibNamed(BWStationCell::kIdentifier, this));
  }
  if (!cell) return std::make_shared<ui::TableViewCell>();
  // The blocks take the record from the row they are given and capture nothing. A reused row
  // therefore acts on the record it has now, and no block keeps a row or the screen alive.
  cell->startDownloadBlock = [](BWStationCell& row) {
    if (row.shareRecord()) BWStationServiceInUse().downloadShareRecord(row.shareRecord());
  };
  // A running download cannot be stopped from here.
  cell->stopDownloadBlock = [](BWStationCell&) {};
  cell->openFileBlock = [](BWStationCell& row) {
    const auto& record = row.shareRecord();
    const auto item = record ? record->contentItem() : nullptr;
    if (item && item->filePath()) BWUtils::previewOrOpenFile(*item->filePath());
  };
  const auto& records = shareRecords();
  if (ip.row >= 0 && static_cast<std::size_t>(ip.row) < records.size())
    cell->setShareRecord(records[static_cast<std::size_t>(ip.row)]);
  return cell;
}

std::shared_ptr<ui::View> BWStationController::tableViewViewForHeaderInSection(ui::TableView&,
                                                                               int) {
  // Made once and returned again at every reload; a new one each time would lose the selected tab
  // while mStationItemType kept its value.
  if (stationTabView) return stationTabView;
  auto tabs =
      std::make_shared<BWStationTabView>(ui::Rect{0, 0, view()->bounds().size.width, kTabHeight});
  tabs->setOutlet("stationTabView");
  tabs->selectedBackgroundImage = ui::UiImage::named("bg_st_tab.png")->stretchable(4, 0);
  tabs->setTitles(
      {BWLocalizedString("content_type_video"), BWLocalizedString("content_type_file")});
  // The screen owns the tabs, so a strong pointer in their block would form a cycle and keep both
  // alive.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  tabs->selectedIndexBlock = [weak](uint32_t index) {
    if (auto self = weak.lock()) static_cast<BWStationController*>(self.get())->selectTab(index);
  };
  stationTabView = tabs;
  return tabs;
}

void BWStationController::updateShareRecordError(const BWShareRecordPtr& record,
                                                 const std::optional<BWError>& error) {
  if (!record || !tableView) return;
  std::shared_ptr<BWStationCell> row;
  // Compares history ids, not pointers, as loadData may have put new record objects in the rows
  // since the download began. A record without a visible row is passed over; setShareRecord reads
  // its state when its row is next shown.
  for (const auto& cell : tableView->visibleCells()) {
    auto station = std::dynamic_pointer_cast<BWStationCell>(cell);
    if (station && station->shareRecord() &&
        station->shareRecord()->historyId() == record->historyId()) {
      row = station;
      break;
    }
  }
  if (!row) return;
  if (error) {
    // A failed status shows the download button again, so the user can retry.
    row->updateStatus(sdk::channel::STATUS_FAILED);
    // The station's own failures carry no text: the user still hears that it failed.
    const std::string text = error->message().empty()
                                 ? BWLocalizedString("station_download_failed")
                                 : sdk::common::escapeForDisplay(error->message());
    ui::Toast::show(view().get(), text);
    return;
  }
  // The ring gets its value before updateStatus reveals it, so it does not appear with an old
  // fraction.
  if (record->status() == sdk::channel::STATUS_TRANSFERRING)
    row->updateProgress(record->progress());
  row->updateStatus(record->status());
}
