// Connect to computer: the address to type on a computer ("http://" and this device's address,
// with the port the web server bound when it is not 80), the network's name, and one of two
// ways in: WebDAV, mounted as a network drive (a Mac's Finder, or a Linux file manager's
// "Connect to Server" with the address as dav://), or the browser page (Windows or any
// browser). The
// switch changes between them through the web server manager's switch (the one that stops
// goes first), which opens the chosen service to a computer; the screen keeps exactly that one
// running while it is shown; the computer does not sleep meanwhile; closing stops both.
//
// While this device shares (a transfer runs under the menu), the browser-upload server serves
// the peers' downloads: the screen then offers the browser page only, and closing closes the
// page but leaves that server running for the peers.
#pragma once

#include <memory>
#include <mutex>

#include "app/ui/base/BWViewController.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ImageView.h"

class BWConnectPCViewController : public BWViewController {
 public:
  static constexpr const char* kSceneId = "connectPCController";
  static constexpr double kSwitchBusySeconds = 1.0;

  BWConnectPCViewController();
  const char* className() const override { return "BWConnectPCViewController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool backAction() override;

  void back();
  void clickConnectTypeSwitch();
  void updateWebserverAddress();
  void connectMAC();
  void connectWindows();
  bool isConnectMAC() const { return mIsConnectMAC; }
  // A transfer was running when the screen appeared.
  bool duringTransfer() const { return mDuringTransfer; }

  std::shared_ptr<platform::ui::View> naviBar, contentView;
  std::shared_ptr<platform::ui::Label> lblHttpServer, lblCurrentNetwork, lblPCType,
      lblConnectMethod, lblTitle, lblStayPage, lblComments;
  std::shared_ptr<platform::ui::ImageView> imgConnectCase;
  std::shared_ptr<platform::ui::Button> btnConnectTypeSwitch, btnBack;

  static void registerScene();

 private:
  void layoutScreen();
  void showMode(bool mac);
  // How to connect in the mode shown, with the address when there is one.
  void showMethod(const std::string& httpAddress);

  std::mutex mLock;
  bool mIsConnectMAC = true;
  bool mShownMac = true;  // the mode the labels show
  bool mDuringTransfer = false;
  platform::notify::Registration mNetworkObserver;
  std::shared_ptr<platform::ui::Toast> mBusy;
};
