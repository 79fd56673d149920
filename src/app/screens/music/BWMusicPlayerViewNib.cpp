// The panel's interface file: its views, outlets and actions. Positions come from the panel's
// bounds at every layout (BWMusicPlayerView::layoutSubviews).
#include <algorithm>
#include <utility>

#include "app/screens/music/BWMusicPlayerView.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

constexpr double kTopReserve = 110;  // the owner's bar and song labels lie above the disc
constexpr double kButtonRow = 64;
constexpr double kBottomMargin = 16;
constexpr double kProgressRow = 34;
constexpr double kTimeWidth = 64;
constexpr double kVolumeHeight = 50;

// The parent's subview list keeps the view alive. Callers store the returned pointer in weak
// outlets, so a view without a parent would vanish once the builder returns.
template <class T>
std::shared_ptr<T> add(ui::View& parent, const std::string& outlet) {
  auto view = std::make_shared<T>();
  view->setOutlet(outlet);
  parent.addSubview(view);
  return view;
}

std::shared_ptr<ui::Label> timeLabel(ui::View& parent, const std::string& outlet,
                                     ui::TextAlignment alignment) {
  auto label = add<ui::Label>(parent, outlet);
  label->setTextColor(ui::Color::white());
  label->setFont(platform::Font{"Sans", 13, false});
  label->setTextAlignment(alignment);
  label->setText("00:00");
  return label;
}

}  // namespace

void BWBuildMusicPlayerControls(const std::shared_ptr<BWMusicPlayerView>& panel, ui::View& host) {
  // The host holds the controls and the controls hold their actions, so a strong pointer to the
  // panel here would close a ring of ownership and the panel would never be freed. With the weak
  // one, an action that fires after the panel is gone does nothing.
  std::weak_ptr<ui::View> weak = panel;
  auto on = [weak](void (BWMusicPlayerView::*action)()) {
    return [weak, action](ui::Control&) {
      if (auto self = std::static_pointer_cast<BWMusicPlayerView>(weak.lock())) ((*self).*action)();
    };
  };

  auto cover = add<ui::ImageView>(host, "imgCover");
  cover->setContentMode(ui::ContentMode::AspectFit);
  // The disc is round: whatever the artwork, it turns as a circle.
  cover->setClipsToBounds(true);
  // It turns twenty times a second: the masked disc is drawn once and its picture turned.
  cover->setRasterizesWhenTurned(true);
  panel->imgCover = cover;
  panel->lblCurrentTime = timeLabel(host, "lblCurrentTime", ui::TextAlignment::Right);
  panel->lblEndTime = timeLabel(host, "lblEndTime", ui::TextAlignment::Left);
  auto progress = add<ui::Slider>(host, "sliderProgress");
  progress->addAction(ui::ValueChanged, on(&BWMusicPlayerView::changeProgress));
  panel->sliderProgress = progress;

  // slot names the outlet member to fill, so one loop can create, connect and store the buttons.
  // The order of the specs does not place them on screen: layoutControls has its own row, and a
  // new button must be added there too.
  struct ButtonSpec {
    const char* outlet;
    void (BWMusicPlayerView::*action)();
    std::weak_ptr<ui::Button> BWMusicPlayerView::*slot;
  };
  for (const ButtonSpec& b :
       {ButtonSpec{"btnCycle", &BWMusicPlayerView::clickCycleMode, &BWMusicPlayerView::btnCycle},
        ButtonSpec{"btnBack", &BWMusicPlayerView::clickPlayBack, &BWMusicPlayerView::btnBack},
        ButtonSpec{"btnPlay", &BWMusicPlayerView::clickPlayAction, &BWMusicPlayerView::btnPlay},
        ButtonSpec{"btnForward", &BWMusicPlayerView::clickPlayNext, &BWMusicPlayerView::btnForward},
        ButtonSpec{"btnVolume", &BWMusicPlayerView::clickVolume, &BWMusicPlayerView::btnVolume}}) {
    auto button = add<ui::Button>(host, b.outlet);
    button->addAction(ui::TouchUpInside, on(b.action));
    (*panel).*b.slot = button;
  }
  // Back, forward and volume have no pictures of their own: plain signs.
  for (auto [slot, sign] : {std::pair{&BWMusicPlayerView::btnBack, "\u25C0\u25C0"},
                            std::pair{&BWMusicPlayerView::btnForward, "\u25B6\u25B6"},
                            std::pair{&BWMusicPlayerView::btnVolume, "\u266A"}}) {
    if (auto button = ((*panel).*slot).lock()) {
      button->setTitle(sign);
      button->setTitleColor(ui::Color::white());
    }
  }

  // Added after the buttons so that it lies over them: when shown it covers the bottom 50 points,
  // while the button row reaches from 80 to 16 points above the edge.
  auto volume = add<ui::View>(host, "pannelVolume");
  volume->setBackgroundColor(ui::Color::rgb(20, 22, 28));
  panel->pannelVolume = volume;
  panel->imgVolume = add<ui::ImageView>(*volume, "imgVolume");
  auto marker = add<ui::View>(*volume, "sliderVolume");
  marker->setFrame({50, 10, 200, 30});
  panel->sliderVolume = marker;
}

namespace {

std::vector<std::shared_ptr<ui::View>> buildPanel(bool pad) {
  auto panel = std::make_shared<BWMusicPlayerView>();
  panel->setFrame({0, 0, pad ? 768.0 : 320.0, pad ? 1024.0 : 568.0});
  panel->setBackgroundColor(ui::Color::rgb(34, 38, 46));
  // A hidden volume panel rests just below the bottom edge, at y equal to the height; clipping
  // keeps it out of sight there.
  panel->setClipsToBounds(true);
  BWBuildMusicPlayerControls(panel, *panel);
  return {panel};
}

}  // namespace

// The preview overrides this to pass its card's size and a smaller reserve to the same
// layoutControls.
void BWMusicPlayerView::layoutSubviews() { layoutControls(bounds().size, kTopReserve); }

ui::View& BWMusicPlayerView::controlsHost() { return *this; }

// Works upwards from the bottom edge and gives the disc what is left. For 320 by 568 with a
// reserve of 110, the buttons start at 488 and the progress row at 448; the disc has 328 points of
// room, a side of 256 and its centre at y 274.
void BWMusicPlayerView::layoutControls(ui::Size area, double topReserve) {
  const double w = area.width, h = area.height;
  const double buttonsY = std::max(0.0, h - kBottomMargin - kButtonRow);
  const double progressY = std::max(0.0, buttonsY - kProgressRow - 6);
  if (auto label = lblCurrentTime.lock()) label->setFrame({0, progressY, kTimeWidth, kProgressRow});
  if (auto slider = sliderProgress.lock()) {
    slider->setFrame(
        {kTimeWidth + 8, progressY, std::max(0.0, w - 2 * (kTimeWidth + 8)), kProgressRow});
  }
  if (auto label = lblEndTime.lock())
    label->setFrame({w - kTimeWidth, progressY, kTimeWidth, kProgressRow});
  if (auto cover = imgCover.lock()) {
    const double room = std::max(0.0, progressY - topReserve - 10);
    // The smallest limit wins: w - 60 below a width of 300, 80 percent of the width above it, or
    // the room in a low, wide area. Below a width of 60 the first is negative, hence the clamp to
    // zero.
    const double side = std::max(0.0, std::min({w - 60, w * 0.8, room}));
    // The disc turns by its transform: only its centre and size are set here.
    cover->setBounds({0, 0, side, side});
    // Half the side makes the clipped square a circle, so the radius has to be set again whenever
    // the side changes.
    cover->setCornerRadius(side / 2);
    cover->setCenter({w / 2, topReserve + room / 2});
  }
  // Left to right on screen. An empty outlet leaves a gap, since cells go by index.
  const std::shared_ptr<ui::Button> row[] = {btnCycle.lock(), btnBack.lock(), btnPlay.lock(),
                                             btnForward.lock(), btnVolume.lock()};
  const double cell = w / 5;
  for (std::size_t i = 0; i < 5; ++i) {
    if (row[i]) row[i]->setFrame({cell * double(i), buttonsY, cell, kButtonRow});
  }
  if (auto panel = pannelVolume.lock()) {
    // An animation in flight owns the frame; a new size keeps the shown or hidden state.
    panel->setFrame({0, mVolumeShown ? h - kVolumeHeight : h, w, kVolumeHeight});
    if (auto icon = imgVolume.lock()) icon->setFrame({12, 10, 30, 30});
    // Starts 12 points right of the icon, which ends at 42, and stops 18 short of the right edge.
    // The outlet is empty until set-up has put the gain slider in place of the marker.
    if (auto gain = volumeView.lock()) gain->setFrame({54, 10, std::max(0.0, w - 72), 30});
  }
}

void BWRegisterMusicPlayerViewNib() {
  auto& board = ui::Storyboard::shared();
  board.registerNib(BWMusicPlayerView::kNibName, [](void*) { return buildPanel(false); });
  board.registerNib(std::string(BWMusicPlayerView::kNibName) + "_ipad",
                    [](void*) { return buildPanel(true); });
}
