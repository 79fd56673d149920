// The about screen: the application's name and version in a header, rows leading to the store
// page (to update, marked "NEW" while a newer version is known, or to rate, offered only when
// a store page is set), for readers of Chinese the forum, and two actions: the web site in the
// browser and a mail to support. A page that cannot be handed over is said in a toast.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ui/base/BWViewController.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/TableView.h"

class BWAboutHeader;

// Told when the header's button is tapped.
class BWAboutHeaderDelegate {
 public:
  virtual ~BWAboutHeaderDelegate() = default;
  virtual void aboutHeaderClicked(BWAboutHeader& header) = 0;
};

class BWAboutHeader : public platform::ui::View {
 public:
  explicit BWAboutHeader(platform::ui::Rect frame);
  const char* className() const override { return "BWAboutHeader"; }
  // The name and "v <version>".
  void setupUi();
  void clickSystemSettings();
  void layoutSubviews() override;
  void draw(platform::ui::Painter& painter, const platform::ui::Rect& bounds) override;

  std::shared_ptr<platform::ui::Label> lblAppName, lblAppVersion;
  std::weak_ptr<BWAboutHeaderDelegate> delegate;

 private:
  std::shared_ptr<platform::ui::ImageView> mIcon;
  std::shared_ptr<platform::ui::Button> mButton;
};

class BWAboutController : public BWViewController,
                          public platform::ui::TableViewDataSource,
                          public platform::ui::TableViewDelegate,
                          public BWAboutHeaderDelegate {
 public:
  static constexpr const char* kSceneId = "aboutController";
  // The forum's row, in the words of its readers.
  static constexpr const char* kForumTitle = "更多精彩，尽在Pomba论坛";
  static constexpr int kRedDotTag = 200;

  BWAboutController();
  ~BWAboutController() override;
  const char* className() const override { return "BWAboutController"; }
  static void registerScene();
  // Whether the forum's row may exist: the first preferred language is a Chinese one (and the
  // forum's address is set: an address not set is not offered, nor the web site's or the
  // support mail's buttons).
  static bool needShowBBS();

  void loadView() override;
  void viewDidLoad() override;
  void discoverNewVersion();
  void clickBack();
  void clickWebSite();
  void clickEmail();

  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath ip) override;
  std::optional<platform::ui::IndexPath> tableViewWillSelectRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath ip) override;
  double tableViewHeightForHeaderInSection(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::View> tableViewViewForHeaderInSection(platform::ui::TableView&,
                                                                     int section) override;
  void aboutHeaderClicked(BWAboutHeader&) override {}

  const std::vector<std::string>& titles() const { return mTitles; }
  std::shared_ptr<platform::ui::TableView> tableView;

 private:
  void layoutScreen();
  // The setting of the web site's edition in the user's language.
  static const char* siteKey();
  // Hands the page over, or says in a short toast that no address is set or that no program
  // took it.
  void openPage(const std::string& key);
  void toast(const std::string& text);
  enum class Row { CheckVersion, Rate, Forum };
  std::vector<std::string> mTitles;
  std::vector<Row> mRows;  // what each of mTitles leads to
  std::shared_ptr<BWAboutHeader> mHeader;
  std::shared_ptr<platform::ui::View> mBanner, mButtonBar;
  std::shared_ptr<platform::ui::Button> mBtnBack, mBtnWebSite, mBtnEmail;
  std::shared_ptr<platform::ui::Label> mLblTitle;
  platform::notify::Registration mVersionObserver;
};
