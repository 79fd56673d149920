// Pictures loaded by address into image views: the placeholder meanwhile, the picture once
// it has come, and only the view's latest request ever setting it.
#include <gtest/gtest.h>

#include <map>

#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/RemoteImage.h"

namespace platform::ui {
namespace {

// Answers only when the test says so; cancelled requests are counted.
class HeldSource : public ImageSource {
 public:
  Cancel fetch(const std::string& address, Completion done) override {
    waiting.emplace(address, std::move(done));
    return [this, address] { cancelled.push_back(address); };
  }
  void answer(const std::string& address, std::shared_ptr<UiImage> picture) {
    auto it = waiting.find(address);
    ASSERT_NE(it, waiting.end()) << address;
    auto done = std::move(it->second);
    waiting.erase(it);
    done(std::move(picture));
  }
  std::multimap<std::string, Completion> waiting;
  std::vector<std::string> cancelled;
};

TEST(UiRemoteImage, OnlyTheLatestRequestOfAViewSetsItsPicture) {
  testing::UiTestDriver ui;
  auto source = std::make_shared<HeldSource>();
  auto view = std::make_shared<ImageView>(Rect{0, 0, 40, 40});
  auto placeholder = UiImage::solid({4, 4}, Color::black());
  auto first = UiImage::solid({4, 4}, Color::white());
  auto second = UiImage::solid({4, 4}, Color::rgb(255, 0, 0));

  setImageWithUrl(view, "http://a/1", placeholder, source);
  EXPECT_EQ(view->image(), placeholder);
  // The view is reused for another address before the first answer.
  setImageWithUrl(view, "http://a/2", placeholder, source);
  EXPECT_EQ(source->cancelled, std::vector<std::string>{"http://a/1"});
  source->answer("http://a/1", first);
  EXPECT_EQ(view->image(), placeholder);
  source->answer("http://a/2", second);
  EXPECT_EQ(view->image(), second);
  EXPECT_EQ(pendingImageLoads(), 0u);

  // A failed load keeps what shows; a cancelled one never calls back into the view.
  setImageWithUrl(view, "http://a/3", nullptr, source);
  source->answer("http://a/3", nullptr);
  EXPECT_EQ(view->image(), second);
  setImageWithUrl(view, "http://a/4", nullptr, source);
  cancelImageLoad(*view);
  source->answer("http://a/4", first);
  EXPECT_EQ(view->image(), second);

  // Without a source, or for no address, only the placeholder shows.
  setImageWithUrl(view, "http://a/5", placeholder, nullptr);
  setImageWithUrl(view, "", placeholder, source);
  EXPECT_EQ(view->image(), placeholder);
  EXPECT_TRUE(source->waiting.empty());
  EXPECT_EQ(pendingImageLoads(), 0u);
}

}  // namespace
}  // namespace platform::ui
