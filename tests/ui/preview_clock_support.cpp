// A fake pulse clock for the window's preview tests, kept in a file of its own: the preview
// control's headers and the project's cannot share one file.
#include "preview/widgets/preview_display.h"

#include <chrono>
#include <thread>

namespace qv::test {

std::shared_ptr<IPulseClock> NewFakePulseClock()
{
  return std::make_shared<TFakePulseClock>();
}

bool TickPreview(QWidget* display, IPulseClock& clock)
{
  auto& control = static_cast<TQelPreviewWindow*>(display)->Control();
  auto& fake = static_cast<TFakePulseClock&>(clock);
  const auto before = control.Ticks();
  fake.Advance(std::chrono::milliseconds(control.PulsePeriodMs()));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (control.Ticks() <= before && control.PulseAlive()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

} // namespace qv::test
