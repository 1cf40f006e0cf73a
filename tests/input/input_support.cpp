/*
 * Prepares media and sources for the input tests. File names resolve to one shared folder under
 * the build directory, and a source is a cluster filled in the order given. ChainFirstPicture goes
 * through open, re_open and open_decoders in that order, decodes until one picture appears, and
 * only then sets up the picture chain.
 */
#include "input_support.h"

#include "common/media_fixture.h"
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
  return MakeMediaFile(std::string(QV_TEST_BUILD_DIR) + "/input_media", name, args);
}

std::unique_ptr<TAv_input_file> SourceOf(const std::vector<std::string>& files)
{
  auto f = std::make_unique<TAv_input_file>(nullptr);
  // file_size throws when a file is missing, so each file must exist by now.
  for (const auto& name : files)
    f->File_Cluster.AddFile(name, std::int64_t(std::filesystem::file_size(name)));
  return f;
}

std::vector<std::uint8_t> ChainFirstPicture(const std::string& path, TImageProcessing& vp, bool& ok)
{
  // Cleared first, so every early return below reports failure along with its empty result.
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
