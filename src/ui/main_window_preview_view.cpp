#include "ui/main_window_preview_view.h"

#include "preview/source_player.h"
#include "preview/wave_out.h"
#include "preview/widgets/adv_track_bar.h"
#include "preview/widgets/preview_display.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace qv {

namespace {

TQelPreviewWindow& DisplayOf(QWidget* w)
{
  return *static_cast<TQelPreviewWindow*>(w);
}

TQELAdvTrackBar& SliderOf(QSlider* s)
{
  return *static_cast<TQELAdvTrackBar*>(s);
}

} // namespace

TPreviewView::TPreviewView(QWidget* panel, std::shared_ptr<IPulseClock> clock)
{
  auto* display = new TQelPreviewWindow(panel, std::move(clock));
  display->setObjectName("PreviewWindow");
  display->setMinimumSize(160, 120);
  SetUpMainWindowPreview(display->Control(), nullptr);
  display->OnClick = [this](QMouseEvent*) {
    if (OnClick) OnClick();
  };
  FDisplay = display;
  auto* slider = new TQELAdvTrackBar(panel);
  slider->setObjectName("SlPreview");
  slider->setOrientation(Qt::Horizontal);
  FSlider = slider;
}

TPreviewView::~TPreviewView()
{
  // The player posts into the display's control: it ends first.
  if (FPlayer) FPlayer->Stop();
}

IPreviewPostBox* TPreviewView::PostBox() const
{
  return DisplayOf(FDisplay).Control().PostBoxIntf();
}

void TPreviewView::SetChapterMarks(const std::vector<int>& seconds)
{
  TQELTrackBarMarkItems marks;
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    TQELTrackBarMarkItem& m = marks.Add();
    m.SetPosition(seconds[i]);
    m.SetImageIndex(0);
    m.SetHotIndex(1);
    m.SetDownIndex(2);
    m.SetDisabledIndex(3);
    if (i == 0) m.SetEnabled(false);
  }
  SliderOf(FSlider).SetMarks(marks);
}

std::vector<int> TPreviewView::ChapterMarks() const
{
  std::vector<int> out;
  TQELTrackBarMarkItems& marks = SliderOf(FSlider).Marks();
  for (int i = 0; i < marks.Count(); ++i)
    out.push_back(marks.Marks(i).Position());
  return out;
}

bool TPreviewView::MarkEnabled(int i) const
{
  TQELTrackBarMarkItems& marks = SliderOf(FSlider).Marks();
  return i >= 0 && i < marks.Count() && marks.Marks(i).Enabled();
}

void TPreviewView::StopDisplay()
{
  DisplayOf(FDisplay).Control().Stop_Immediate();
}

} // namespace qv

namespace qv {

bool TPreviewView::StopAndSettle()
{
  TBaseQelPreviewWindow& c = DisplayOf(FDisplay).Control();
  c.Stop_Immediate();
  // The pulse ends on its next tick.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (c.Running() || c.PulseAlive()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool TPreviewView::PlayFile(const std::string& file, double start_s)
{
  StopFile();
  TSourcePlayer::TSourceInfo info;
  if (!TSourcePlayer::Probe(file, info)) return false;
  TBaseQelPreviewWindow& c = DisplayOf(FDisplay).Control();
  if (!StopAndSettle()) return false;
  // Sound only where a device answers: without one the pictures keep the control's own clock.
  const bool sound = info.has_audio && CreateWaveOutDevice()->Available();
  try {
    c.Setaudio_engine(sound ? AUDIO_ENGINE_MCI : AUDIO_ENGINE_NONE);
  } catch (const std::logic_error&) {
    return false;
  }
  const double fps = info.frame_rate > 0 ? info.frame_rate : 25.0;
  c.Setvideo_refresh_rate(PlayingRefreshRate(fps));
  c.SetReal_time(true);
  FPlayer = std::make_unique<TSourcePlayer>(c.PostBoxIntf());
  if (FPlayer->Play(file, start_s, sound)) return true;
  FPlayer.reset();
  StopFile();
  return false;
}

void TPreviewView::StopFile()
{
  TBaseQelPreviewWindow& c = DisplayOf(FDisplay).Control();
  if (FPlayer) {
    FPlayer->Stop();
    FPlayer.reset();
  }
  if (!c.Real_time()) return;
  StopAndSettle();
  // Back to the still pictures of the slider.
  c.SetReal_time(false);
  c.Setvideo_refresh_rate(12.0f);
  try {
    c.Setaudio_engine(AUDIO_ENGINE_NONE);
  } catch (const std::logic_error&) {
  }
}

bool TPreviewView::PlayingFile() const
{
  return FPlayer != nullptr;
}

} // namespace qv
