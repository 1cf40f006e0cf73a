#include "input_support.h"

#include "common/picture_bytes.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace qv::test {

std::string MediaPath(const std::string& name)
{
  return std::string(QV_TEST_BUILD_DIR) + "/input_media/" + name;
}

std::string MakeMedia(const std::string& name, const std::string& args)
{
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const std::string path = MediaPath(name);
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return path;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Test programs run side by side: each makes its copy under a private name, then renames it.
  const std::string tmp = path + ".part" + std::to_string(::getpid()) + "." +
                          std::filesystem::path(path).extension().string().substr(1);
  int status = 0;
  RunCommand("ffmpeg -nostdin -y -v error " + args + " '" + tmp + "' 2>&1", &status);
  if (status != 0 || !std::filesystem::exists(tmp)) return {};
  std::filesystem::rename(tmp, path);
  return path;
}

std::unique_ptr<TAv_input_file> SourceOf(const std::vector<std::string>& files)
{
  auto f = std::make_unique<TAv_input_file>(nullptr);
  for (const auto& name : files)
    f->File_Cluster.AddFile(name, std::int64_t(std::filesystem::file_size(name)));
  return f;
}

std::vector<std::uint8_t> ChainFirstPicture(const std::string& path, TImageProcessing& vp, bool& ok)
{
  ok = false;
  auto f = SourceOf({path});
  if (!f->open() || !f->re_open() || !f->open_decoders()) return {};
  AvPacketPtr pkt(av_packet_alloc());
  AvFramePtr frame(av_frame_alloc()), out(av_frame_alloc());
  TAV_Input_Stream* s = nullptr;
  bool got = false, changed = false;
  while (!got && f->read_frame(pkt.get(), s))
    if (s->stream_index == f->video_stream_index()) f->decode_video(pkt.get(), frame.get(), got, changed);
  if (!got) return {};
  s = f->av_input_stream(f->video_stream_index());
  if (!s->init_video_processing(vp, false, true, false) || !s->process_video(frame.get(), out.get()))
    return {};
  ok = true;
  return PackedYuv420(*out, vp.final_width, vp.final_height);
}

} // namespace qv::test
