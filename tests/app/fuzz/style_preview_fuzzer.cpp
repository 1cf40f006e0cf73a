// libFuzzer entry over what the text-style preview reads: the stored test background
// ("qel_ts_preview.xml": XML holding a zlib-packed BMP in Base64) and the tagged sample
// text, drawn in a video style and as a DVD sub-picture. The first byte picks the usage,
// the aspect and the safe-area marks; the rest is both the stored file and the sample lines.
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

#include <fcntl.h>
#include <unistd.h>

namespace {

const std::string& StatePath()
{
  static const std::string path = [] {
    char pattern[] = "/tmp/qv_preview_fuzz_XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    return std::string(pattern) + "/qel_ts_preview.xml";
  }();
  return path;
}

bool WriteFile(const std::string& path, std::string_view bytes)
{
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = bytes.empty() || ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  ::close(fd);
  return ok;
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

  qv::TBgState_saver state;
  if (WriteFile(StatePath(), rest)) qv::LoadBgState(StatePath(), state);
  // The background's data alone, without the XML around it.
  qv::TBgState_saver direct;
  direct.SetData(rest);

  qv::TTypeSettingList list(flags & 1 ? qv::TSU_SUBTITLE : qv::TSU_VIDEO);
  auto* style = static_cast<qv::TTypeSettingEntry*>(list.Add());
  style->SetDefaults();
  // Drawn at the preview's own size: a frame-sized picture per input is the same work over
  // sixteen times the pixels.
  style->ScaleRenderResolution(180, 144);
  qv::TStylePreviewScene scene;
  scene.style = style;
  scene.usage = list.Usage;
  scene.wide = flags & 2;
  scene.safe_area = flags & 4;
  scene.lines = SampleLines(rest);
  qv::Bitmap32 ctx(180, 144);
  if (!qv::RenderStylePreview(ctx, state.Bitmap, scene)) std::abort();
  return 0;
}
