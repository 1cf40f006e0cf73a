// A check of the race detector's suppressions: races of the program's own code that Qt calls
// or that sit beside Qt's calls are reported, while the same code with its data handed over
// (through the program's posted calls, or by an order the detector sees) is not.
//   tsan_slot_race <shape> race|handover
// shape: "slot", a call posted to the application's thread racing its poster; "cast", a
// qobject_cast on another thread racing the object's deletion; "direct", a functor that
// invokeMethod runs at once racing another thread; "capture", the destructor of a posted
// call's capture racing its poster.
#include "app/posted_call.h"

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

int shared = 0;
// Relaxed: it orders nothing for the detector, so a race stays one.
std::atomic<bool> ran{false};
// Release and acquire: what the detector sees as a hand-over between two threads.
std::atomic<bool> handed{false};

class TWatched : public QObject
{
  Q_OBJECT
};

// Runs the main thread's event loop until the flag is set.
void WaitRunning(QCoreApplication& app, const std::atomic<bool>& flag)
{
  while (!flag.load(std::memory_order_relaxed))
    app.processEvents(QEventLoop::AllEvents, 1);
}

// A capture whose destructor writes what its poster writes too.
struct TTouchOnDestroy
{
  ~TTouchOnDestroy() { ++shared; }
};

void Slot(QCoreApplication& app, QObject& context, bool race)
{
  std::thread poster([&] {
    if (!race) ++shared; // before the call is posted: handed over with it
    const std::string text(40, 'x');
    qv::PostCall(&context, [text] {
      shared += int(text.size());
      ran.store(true, std::memory_order_relaxed);
    });
    if (race) ++shared;
  });
  WaitRunning(app, ran);
  poster.join();
}

void Capture(QCoreApplication& app, QObject& context, bool race)
{
  std::thread poster([&] {
    if (!race) ++shared;
    // The posted call holds the only reference: its capture goes with the call, on the
    // application's thread.
    qv::PostCall(&context, [touch = std::make_shared<TTouchOnDestroy>()] {
      ran.store(true, std::memory_order_relaxed);
    });
    if (race) ++shared;
  });
  WaitRunning(app, ran);
  poster.join();
}

// Waits for the other thread's step: seen through a relaxed flag when racing (no hand-over the
// race detector can see), through an acquire of its release otherwise.
void AwaitOther(bool race)
{
  if (race) {
    while (!ran.load(std::memory_order_relaxed))
      std::this_thread::yield();
  } else {
    while (!handed.load(std::memory_order_acquire))
      std::this_thread::yield();
  }
}

void Cast(bool race)
{
  auto* watched = new TWatched;
  std::thread reader([&] {
    QObject* object = watched;
    if (qobject_cast<TWatched*>(object)) ran.store(true, std::memory_order_relaxed);
    handed.store(true, std::memory_order_release);
  });
  AwaitOther(race);
  delete watched;
  reader.join();
}

void Direct(QObject& context, bool race)
{
  std::thread caller([&] {
    QMetaObject::invokeMethod(
        &context, [] { ++shared; }, Qt::DirectConnection);
    ran.store(true, std::memory_order_relaxed);
    handed.store(true, std::memory_order_release);
  });
  AwaitOther(race);
  ++shared;
  caller.join();
}

} // namespace

int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  const std::string shape = argv[1];
  const bool race = std::strcmp(argv[2], "race") == 0;
  QObject context;
  if (shape == "slot")
    Slot(app, context, race);
  else if (shape == "capture")
    Capture(app, context, race);
  else if (shape == "cast")
    Cast(race);
  else if (shape == "direct")
    Direct(context, race);
  else
    return 2;
  return 0;
}

#include "slot_race.moc"
