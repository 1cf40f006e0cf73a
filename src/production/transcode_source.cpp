#include "production/transcode_source.h"

#include "input/av_input_file.h"
#include "project/image_processing.h"

#include <filesystem>

namespace qv {

struct TTranscodeSource::Impl
{
  std::unique_ptr<TAv_input_file> file;
  TImageProcessing vp;
  AvFramePtr frame{av_frame_alloc()}, out{av_frame_alloc()}, audio{av_frame_alloc()};
  TAV_Input_Stream* video() const
  {
    return file ? file->av_input_stream(file->video_stream_index()) : nullptr;
  }
};

TTranscodeSource::TTranscodeSource() : d(std::make_unique<Impl>()) {}
TTranscodeSource::~TTranscodeSource()
{
  Close();
}

bool TTranscodeSource::Open(const std::vector<std::string>& files)
{
  Close();
  d->file = std::make_unique<TAv_input_file>(nullptr);
  std::error_code ec;
  for (const auto& name : files) {
    auto size = std::filesystem::file_size(name, ec);
    if (ec) return false;
    d->file->File_Cluster.AddFile(name, static_cast<std::int64_t>(size));
  }
  return d->file->open() && d->file->re_open() && d->file->open_decoders() && d->video() && d->video()->st;
}

void TTranscodeSource::Close()
{
  if (d->file) d->file->close();
  d->file.reset();
}

double TTranscodeSource::frame_rate() const
{
  auto* v = d->video();
  if (!v || !v->st) return 0;
  AVRational r = v->st->avg_frame_rate.num > 0 ? v->st->avg_frame_rate : v->st->r_frame_rate;
  return r.num > 0 && r.den > 0 ? av_q2d(r) : 0;
}

bool TTranscodeSource::interlaced() const
{
  return d->file && d->file->interlaced_video();
}

void TTranscodeSource::set_frame_divisor(int divisor)
{
  if (auto* v = d->video()) v->frame_divisor = divisor;
}

bool TTranscodeSource::InitPictureChain(int width, int height, bool wide, bool withLog)
{
  auto* v = d->video();
  if (!v) return false;
  d->vp.padding_method = IPM_AUTO;
  d->vp.set_output_resolution(width, height);
  return v->init_video_processing(d->vp, wide, withLog, false);
}

std::int64_t TTranscodeSource::start_us() const
{
  AVFormatContext* c = d->file ? d->file->context() : nullptr;
  return c && c->start_time != AV_NOPTS_VALUE ? c->start_time : 0;
}

std::vector<int> TTranscodeSource::audio_streams() const
{
  std::vector<int> out;
  if (!d->file) return out;
  for (int i = 0; i < d->file->av_stream_count(); ++i)
    if (auto* s = d->file->av_input_stream(i);
        s && s->st && s->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      out.push_back(i);
  return out;
}

std::int64_t TTranscodeSource::io_position() const
{
  return d->file ? d->file->io_position() : 0;
}

bool TTranscodeSource::Read(AVPacket* pkt, int& streamIndex)
{
  TAV_Input_Stream* s = nullptr;
  if (!d->file || !d->file->read_frame(pkt, s)) return false;
  streamIndex = s ? s->stream_index : -1;
  return true;
}

bool TTranscodeSource::IsVideo(int streamIndex) const
{
  return d->file && streamIndex == d->file->video_stream_index();
}

bool TTranscodeSource::DecodeVideo(const AVPacket* pkt, const std::function<void(const Picture&)>& onPicture)
{
  auto* v = d->video();
  if (!v) return false;
  bool got = false, changed = false;
  do {
    if (!d->file->decode_video(pkt, d->frame.get(), got, changed)) return false;
    if (!got) break;
    ++v->nb_frames_decoded;
    std::int64_t t = d->frame->best_effort_timestamp;
    bool timed = t != AV_NOPTS_VALUE;
    t = timed ? av_rescale_q(t, v->st->time_base, AVRational{1, 1000000}) - start_us() : 0;
    onPicture({d->frame.get(), t, timed, v->drop_frame()});
    av_frame_unref(d->frame.get());
  } while (!pkt); // draining: every held picture
  return true;
}

const AVFrame* TTranscodeSource::Process(const AVFrame& decoded)
{
  auto* v = d->video();
  return v && v->process_video(&decoded, d->out.get()) ? d->out.get() : nullptr;
}

bool TTranscodeSource::DecodeAudio(const AVPacket* pkt, int streamIndex,
                                   const std::function<void(const AVFrame&, AVRational)>& onFrame)
{
  auto* s = d->file ? d->file->av_input_stream(streamIndex) : nullptr;
  if (!s || !s->codec()) return false;
  if (avcodec_send_packet(s->codec(), pkt) < 0 && pkt) return false;
  while (avcodec_receive_frame(s->codec(), d->audio.get()) >= 0) {
    onFrame(*d->audio, s->st->time_base);
    av_frame_unref(d->audio.get());
  }
  return true;
}

} // namespace qv
