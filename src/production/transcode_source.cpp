#include "production/transcode_source.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "picture/rotate.h"
#include "production/video_frame_encoder.h"

#include <algorithm>

namespace qv {

TTranscodeSource::TTranscodeSource() = default;

TTranscodeSource::~TTranscodeSource()
{
  Close();
}

TAV_Input_Stream* TTranscodeSource::video() const
{
  return file_ ? file_->av_input_stream(file_->video_stream_index()) : nullptr;
}

bool TTranscodeSource::Open(TAv_input_file& file, std::optional<TDecoderThreadRule> threads,
                            bool report_threads, const TTypeSettingList* textStyles)
{
  Close();
  file_ = &file;
  file_->decoder_threads = threads;
  file_->report_decoder_threads = report_threads;
  if (!(file_->open() && file_->re_open())) return false;
  // The text decoders take the styles as they open.
  if (textStyles) file_->TypeSettings.Assign(*textStyles);
  file_->open_decoders();
  if (without_video()) return false; // the caller judges a file without pictures
  if (!video()->st || !video()->codec()) {
    LogAdd(LK_ERROR, "No decodable video stream found. Can't convert.");
    return false;
  }
  // The video stream goes to the title's video: the reader's queue of the file ends with it.
  video()->dest_stream_index = 1;
  rotation_ = DisplayRotation(video()->st);
  rotation_failed_ = false;
  if (rotation_) LogAddFmt(LK_INFO, "The pictures are turned by %d degrees to stand upright", {rotation_});
  return true;
}

bool TTranscodeSource::OpenAudio(TAv_input_file& file)
{
  Close();
  file_ = &file;
  return file_->open() && file_->re_open() && file_->open_decoders() && !audio_streams().empty();
}

void TTranscodeSource::Close()
{
  if (file_) file_->close();
  file_ = nullptr;
  shifts_.reset();
}

double TTranscodeSource::frame_rate() const
{
  auto* v = video();
  if (!v || !v->st) return 0;
  // A cover picture (a sound file's album art) is one still picture whatever rate its
  // container makes up for it: the title takes the disc's own rate.
  if (v->st->disposition & AV_DISPOSITION_ATTACHED_PIC) return 0;
  // Soft pulldown: the stream declares the field rate it is shown at (29.97), the probe found
  // the film rate its pictures are coded at.
  if (v->pulldown_rate > 0 && v->frame_rate > 0) return v->frame_rate;
  AVRational r = v->st->avg_frame_rate.num > 0 ? v->st->avg_frame_rate : v->st->r_frame_rate;
  return r.num > 0 && r.den > 0 ? av_q2d(r) : 0;
}

bool TTranscodeSource::interlaced() const
{
  return file_ && file_->interlaced_video();
}

void TTranscodeSource::set_frame_divisor(int divisor)
{
  if (auto* v = video()) v->frame_divisor = divisor;
}

bool TTranscodeSource::InitPictureChain(const TImageProcessing* settings, int width, int height, bool wide,
                                        bool withLog)
{
  has_settings_ = settings != nullptr;
  if (settings) settings->CopyTo(settings_);
  out_width_ = width;
  out_height_ = height;
  wide_ = wide;
  return buildChain(nullptr, withLog);
}

bool TTranscodeSource::buildChain(const AVFrame* like, bool withLog)
{
  auto* v = video();
  if (!v) return false;
  // The chain fits its own copy to the source, so the project's settings keep what the user
  // chose, and every file of the title set starts from them.
  if (has_settings_) {
    settings_.CopyTo(vp_);
  } else {
    TImageProcessing().CopyTo(vp_);
    vp_.padding_method = IPM_AUTO;
  }
  // A template's automatic choice that reached the conversion unresolved.
  if (vp_.deinterleave_method == IDM_AUTOMATIC)
    vp_.deinterleave_method = interlaced() ? IDM_FFMPEG : IDM_NONE;
  vp_.set_output_resolution(out_width_, out_height_);
  // Before the first picture the chain takes the decoder's size: turned, for turned pictures.
  const AVCodecContext* c = v->codec();
  if (!like && (rotation_ == 90 || rotation_ == 270) && c && c->width > 0 && c->height > 0) {
    shape_->width = c->height;
    shape_->height = c->width;
    shape_->format = c->pix_fmt;
    like = shape_.get();
  }
  if (!v->init_video_processing(vp_, wide_, withLog, false, like)) return false;
  chain_width_ = v->Width;
  chain_height_ = v->Height;
  return true;
}

void TTranscodeSource::followPicture(TAV_Input_Stream& v, const AVFrame& picture)
{
  if (report_changes_)
    LogAddFmt(LK_INFO, "Resolution changed: (%dx%d) -> (%dx%d)",
              {chain_width_, chain_height_, picture.width, picture.height});
  // The new pictures are fitted to the display with their own shape, unless the container
  // gives the stream's.
  const bool container_shape = v.st && v.st->sample_aspect_ratio.num > 0 && v.st->sample_aspect_ratio.den > 0;
  if (!container_shape && picture.sample_aspect_ratio.num > 0 && picture.sample_aspect_ratio.den > 0) {
    v.Aspect_width = picture.sample_aspect_ratio.num;
    v.Aspect_height = picture.sample_aspect_ratio.den;
  }
  if (!buildChain(&picture, false))
    throw EVideoEncodeError(
        SafeFormat(LocalisedText("Video processing failed to init on stream #%d"), {v.Index() + 1}));
}

bool TTranscodeSource::deinterlaces() const
{
  auto* v = video();
  return v && v->deinterlace;
}

std::int64_t TTranscodeSource::start_us() const
{
  AVFormatContext* c = file_ ? file_->context() : nullptr;
  return c && c->start_time != AV_NOPTS_VALUE ? c->start_time : 0;
}

std::vector<int> TTranscodeSource::audio_streams() const
{
  std::vector<int> out;
  if (!file_) return out;
  for (int i = 0; i < file_->av_stream_count(); ++i)
    if (auto* s = file_->av_input_stream(i); s && s->st && s->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      out.push_back(i);
  return out;
}

std::vector<int> TTranscodeSource::subtitle_streams() const
{
  std::vector<int> out;
  if (!file_) return out;
  for (int i = 0; i < file_->av_stream_count(); ++i)
    if (auto* s = file_->av_input_stream(i);
        s && s->st && s->st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
      out.push_back(i);
  return out;
}

TAV_Input_Stream* TTranscodeSource::stream(int streamIndex) const
{
  if (!file_ || streamIndex < 0 || streamIndex >= file_->av_stream_count()) return nullptr;
  return file_->av_input_stream(streamIndex);
}

int TTranscodeSource::video_width() const
{
  auto* v = video();
  return v && v->st ? v->st->codecpar->width : 0;
}

int TTranscodeSource::video_height() const
{
  auto* v = video();
  return v && v->st ? v->st->codecpar->height : 0;
}

bool TTranscodeSource::DecodeSubtitle(AVPacket* pkt, int streamIndex, AVSubtitle& sub, bool& got)
{
  got = false;
  auto* s = stream(streamIndex);
  if (!s || !s->codec() || !pkt) return false;
  int gotSub = 0;
  if (s->decode_subtitle(&sub, &gotSub, pkt) < 0) return false;
  got = gotSub != 0;
  return true;
}

int TTranscodeSource::codec_id(int streamIndex) const
{
  if (!file_ || streamIndex < 0 || streamIndex >= file_->av_stream_count()) return 0;
  auto* s = file_->av_input_stream(streamIndex);
  return s && s->st ? int(s->st->codecpar->codec_id) : 0;
}

std::int64_t TTranscodeSource::io_position() const
{
  return file_ ? file_->io_position() : 0;
}

void TTranscodeSource::Took(const AVPacket& pkt, const TAV_Input_Stream& s)
{
  shifts_ = currentShifts();
  const int streamIndex = s.stream_index;
  if (!s.st || s.st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || streamIndex < 0) return;
  const std::int64_t stamp = pkt.pts != AV_NOPTS_VALUE ? pkt.pts : pkt.dts;
  if (stamp == AV_NOPTS_VALUE) return;
  std::int64_t t = av_rescale_q(stamp, s.st->time_base, AVRational{1, 1000000});
  if (shifts_) t += shifts_->Of(streamIndex, t);
  if (pkt.duration > 0) t += av_rescale_q(pkt.duration, s.st->time_base, AVRational{1, 1000000});
  t -= start_us();
  if (sound_end_.size() <= std::size_t(streamIndex))
    sound_end_.resize(std::size_t(streamIndex) + 1, AV_NOPTS_VALUE);
  std::int64_t& end = sound_end_[std::size_t(streamIndex)];
  end = end == AV_NOPTS_VALUE ? t : std::max(end, t);
}

std::int64_t TTranscodeSource::sound_end_us(int streamIndex) const
{
  return streamIndex >= 0 && std::size_t(streamIndex) < sound_end_.size()
             ? sound_end_[std::size_t(streamIndex)]
             : AV_NOPTS_VALUE;
}

std::int64_t TTranscodeSource::stated_duration_us() const
{
  return file_ && file_->duration_from_file > 0 ? file_->duration_from_file : 0;
}

bool TTranscodeSource::IsVideo(int streamIndex) const
{
  return file_ && streamIndex == file_->video_stream_index();
}

bool TTranscodeSource::IsSubtitle(int streamIndex) const
{
  auto* s = stream(streamIndex);
  return s && s->st && s->st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
}

bool TTranscodeSource::DecodeVideo(const AVPacket* pkt, const std::function<void(const Picture&)>& onPicture)
{
  auto* v = video();
  if (!v) return false;
  bool got = false, changed = false;
  do {
    if (!file_->decode_video(pkt, frame_.get(), got, changed)) return false;
    if (!got) break;
    ++v->nb_frames_decoded;
    std::int64_t t = frame_->best_effort_timestamp;
    bool timed = t != AV_NOPTS_VALUE;
    if (timed) {
      t = av_rescale_q(t, v->st->time_base, AVRational{1, 1000000});
      // This thread reads the packets too: the shifts of the last read are the sections as
      // they stand.
      if (shifts_) t += shifts_->Of(v->stream_index, t);
      t -= start_us();
    } else {
      t = 0;
    }
    AVFrame* picture = frame_.get();
    if (rotation_ && !rotation_failed_) {
      if (RotatePicture(*frame_, rotation_, *upright_)) {
        picture = upright_.get();
      } else {
        rotation_failed_ = true;
        LogAdd(LK_WARNING, "The pictures can't be turned upright and are shown as they are stored");
      }
    }
    if (!v->fits_video_processing(*picture)) followPicture(*v, *picture);
    // A timed picture is kept or left out by its time, the one nearest each output frame
    // being kept; the divisor's count, blind to times, leaves out only untimed ones.
    onPicture({picture, t, timed, !timed && v->drop_frame()});
    av_frame_unref(frame_.get());
    av_frame_unref(upright_.get());
  } while (!pkt); // draining: every held picture
  return true;
}

const AVFrame* TTranscodeSource::Process(const AVFrame& decoded)
{
  auto* v = video();
  return v && v->process_video(&decoded, out_.get()) ? out_.get() : nullptr;
}

std::shared_ptr<const TTranscodeSource::SectionShifts> TTranscodeSource::currentShifts() const
{
  const int n = file_ ? file_->section_count() : 0;
  if (n <= 1) return nullptr;
  auto shifts = std::make_shared<SectionShifts>();
  const TSection_Global_Information& first = file_->section(0);
  const std::int64_t firstOffset = first.DTS_Offset - first.base_DTS;
  shifts->later.reserve(std::size_t(n - 1));
  for (int i = 1; i < n; ++i) {
    const TSection_Global_Information& sec = file_->section(i);
    SectionShifts::Section& out = shifts->later.emplace_back();
    out.shift = (sec.DTS_Offset - sec.base_DTS) - firstOffset;
    out.streams.reserve(sec.streams.size());
    for (const TSection_Stream_Information& e : sec.streams)
      out.streams.push_back({e.initialized, e.First_DTS, e.Last_DTS});
  }
  return shifts;
}

std::int64_t TTranscodeSource::SectionShifts::Of(int streamIndex, std::int64_t time_us) const
{
  if (streamIndex < 0) return 0;
  // The latest section whose times of the stream take this one in. A decoded frame's packet
  // has been read, so its time lies within what the section has seen, give or take the
  // reordering of pictures: a section does not reach further ahead than that. Frames of the
  // section before, which a decoder gives out only after the next section has begun, keep
  // their own shift, also where the source's times restart at a time they had before.
  constexpr std::int64_t kMargin = 3LL * AV_TIME_BASE;
  for (auto sec = later.rbegin(); sec != later.rend(); ++sec) {
    if (std::size_t(streamIndex) >= sec->streams.size()) continue;
    const Window& e = sec->streams[std::size_t(streamIndex)];
    if (e.initialized && time_us > e.first_dts - kMargin && time_us < e.last_dts + kMargin) return sec->shift;
  }
  return 0;
}

bool TTranscodeSource::DecodeAudio(const AVPacket* pkt, int streamIndex, const SectionShifts* shifts,
                                   const std::function<void(const AVFrame&, AVRational)>& onFrame)
{
  auto* s = file_ ? file_->av_input_stream(streamIndex) : nullptr;
  if (!s || !s->codec()) return false;
  if (s->send_packet(pkt) < 0 && pkt) return false;
  while (s->receive_frame(audio_.get()) >= 0) {
    AVFrame& f = *audio_;
    if (shifts && f.best_effort_timestamp != AV_NOPTS_VALUE)
      if (const std::int64_t shift = shifts->Of(
              streamIndex, av_rescale_q(f.best_effort_timestamp, s->st->time_base, AVRational{1, 1000000}))) {
        const std::int64_t by = av_rescale_q(shift, AVRational{1, 1000000}, s->st->time_base);
        f.best_effort_timestamp += by;
        if (f.pts != AV_NOPTS_VALUE) f.pts += by;
      }
    onFrame(f, s->st->time_base);
    av_frame_unref(audio_.get());
  }
  return true;
}

} // namespace qv
