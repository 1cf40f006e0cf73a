// Times one image write of a DVD folder and prints the seconds and the peak memory.
//   image_write_timer writer FOLDER IMAGE    the image writer alone (written and synced)
//   image_write_timer backend FOLDER IMAGE   the image destination as a burn uses it: the
//                                            image written, read back and compared
// Output: "seconds=<s> peak_kb=<kB> sectors=<n>"; exit status 1 on failure.
#include "burn/dvd_image_writer.h"
#include "burn/image_backend.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/resource.h>

namespace {

long PeakKb()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool WriteWithWriter(const std::string& folder, const std::string& image, std::int64_t& sectors)
{
  try {
    qv::TDvdImageWriter writer(folder, "BENCH");
    sectors = writer.TotalSectors();
    writer.WriteToFile(image);
    return true;
  } catch (const qv::TDvdImageError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
}

bool WriteWithBackend(const std::string& folder, const std::string& image, std::int64_t& sectors)
{
  sectors = qv::DvdImageSectors(folder);
  qv::TImageBackend backend;
  std::mutex lock;
  std::condition_variable ended;
  std::uint32_t result = ~0u;
  backend.RegisterCallback([&](const qv::TBurnEvent& e) {
    if (e.Type == qv::BE_LOG && e.Text.rfind("Error", 0) == 0) std::fprintf(stderr, "%s\n", e.Text.c_str());
    if (e.Type != qv::BE_DONE) return;
    std::lock_guard guard(lock);
    result = e.Data;
    ended.notify_all();
  });
  backend.Init("");
  backend.SetIsoPath(image);
  backend.StartWriting(folder, "BENCH");
  std::unique_lock wait(lock);
  ended.wait(wait, [&] { return result != ~0u; });
  wait.unlock();
  backend.Free();
  if (result != qv::BR_SUCCESS) std::fprintf(stderr, "the write ended with result %u\n", result);
  return result == qv::BR_SUCCESS;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s writer|backend FOLDER IMAGE\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  std::int64_t sectors = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = mode == "backend" ? WriteWithBackend(argv[2], argv[3], sectors)
                                    : WriteWithWriter(argv[2], argv[3], sectors);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("seconds=%.3f peak_kb=%ld sectors=%lld\n", seconds, PeakKb(), static_cast<long long>(sectors));
  return ok ? 0 : 1;
}
