// libFuzzer entry over what the text-style preview reads: the stored test background
// ("qel_ts_preview.xml": XML holding a zlib-packed BMP in Base64) and the tagged sample
// text, drawn in a video style and as a DVD sub-picture. The first byte picks the usage,
// the aspect and the safe-area marks; the rest is the stored file, then, after a zero byte,
// the sample lines (without one the rest is both; the sample's first 160 bytes are drawn).
// Built by tests/app/CMakeLists.txt when the compiler is clang; run it as
//   app_style_preview_fuzzer -max_len=4096 <work folder> tests/app/fuzz/corpus_style_preview
#include "app/style_preview_store.h"
#include "common/fuzz_font_configuration.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The picture the preview is drawn into, a quarter of the preview's own size.
constexpr int kWidth = 90, kHeight = 72;
constexpr std::size_t kSampleBytes = 160;

// The stored file lives in memory, named by its descriptor's entry in /proc: the reader opens
// it by name as it would the user's file, and nothing is left on disk when the process ends,
// however it ends.
struct StateFile
{
  int fd = -1;
  std::string path;
};

const StateFile& State()
{
  static const StateFile file = [] {
    StateFile f;
    f.fd = ::memfd_create("qel_ts_preview.xml", MFD_CLOEXEC);
    if (f.fd < 0) std::abort();
    f.path = "/proc/self/fd/" + std::to_string(f.fd);
    return f;
  }();
  return file;
}

bool WriteState(std::string_view bytes)
{
  const int fd = State().fd;
  if (::ftruncate(fd, 0) != 0) return false;
  return bytes.empty() || ::pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
}

std::vector<std::string> SampleLines(std::string_view text)
{
  std::vector<std::string> lines;
  for (std::size_t pos = 0;;) {
    const std::size_t end = text.find('\n', pos);
    lines.emplace_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return lines;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  qv::test::LoadFontConfiguration();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.find('\0');
  const std::string_view stored = rest.substr(0, split);
  // The sample is a line or two; a longer one wraps into a frame full of lines, which the
  // subtitle picture carries at DVD size, and holds no more markup than the first lines.
  const std::string_view sample =
      (split == std::string_view::npos ? rest : rest.substr(split + 1)).substr(0, kSampleBytes);

  // One state, set back for each input to what a new one holds but for its picture: a new
  // one paints its default background first. A file that leaves the picture out gets back
  // the one the state holds, through its stored form: a small picture, as if the user had
  // picked one, keeps that round trip short.
  static qv::TBgState_saver state;
  state.Bitmap = qv::Bitmap32(16, 12);
  state.Bitmap.Clear(0xFF406080);
  state.WideScreen = false;
  if (WriteState(stored)) qv::LoadBgState(State().path, state);
  // The background's data alone, without the XML around it. Nothing draws this one, so it is
  // kept: a new one would paint its default background first for each input.
  static qv::TBgState_saver direct;
  direct.SetData(stored);

  qv::TTypeSettingList list(flags & 1 ? qv::TSU_SUBTITLE : qv::TSU_VIDEO);
  auto* style = static_cast<qv::TTypeSettingEntry*>(list.Add());
  style->SetDefaults();
  // Drawn small: a text block is drawn through a frame-sized scratch picture, so the work
  // grows with the pixels and a larger picture reads nothing more.
  style->ScaleRenderResolution(kWidth, kHeight);
  qv::TStylePreviewScene scene;
  scene.style = style;
  scene.usage = list.Usage;
  scene.wide = flags & 2;
  scene.safe_area = flags & 4;
  scene.lines = SampleLines(sample);
  qv::Bitmap32 ctx(kWidth, kHeight);
  if (!qv::RenderStylePreview(ctx, state.Bitmap, scene)) std::abort();
  return 0;
}
