/*
 * Decodes the picture at a slider position on a worker thread and posts it to a preview box. The
 * stack turns each queue position into a preview file with its own range of seconds. The main
 * thread only stores a position or a force flag and wakes the worker, which picks the file under
 * the position and has it seek, decode, scale and post. Picture settings cross over as copies
 * under a lock, and the worker adopts them at its next frame. InitPreview has to come before
 * Start, and ClosePreview joins the worker before the files go.
 */
#include "preview/preview_stack.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "production/encoder_post_box.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace qv {

namespace {

// Frames are handed over as four plane pointers and four line sizes.
struct TPostedPlanes
{
  std::uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  std::int32_t linesize[4] = {0, 0, 0, 0};
};

// Packets of the shown stream that Render reads without getting a picture before it gives up with
// a card. H.264 gets the larger limit after a seek, because packets ahead of the first key frame
// are counted although they are dropped.
constexpr int kDefaultPacketLimit = 200;
constexpr int kH264PacketLimit = 400;
// Pictures decoded between the key frame a seek lands on and the slider's time; past this
// the closest one reached is shown.
constexpr int kPicturesToTargetLimit = 3000;

// The name list is wrapped in commas so that only whole aliases match: "mov,mp4,m4a" becomes
// ",mov,mp4,m4a,", which holds ",mp4,", while "mpeg" does not match "mpegts".
bool FormatIs(const TAv_input_file& f, const char* name)
{
  const AVInputFormat* fmt = f.file_iformat();
  if (!fmt && f.context()) fmt = f.context()->iformat;
  if (!fmt || !fmt->name) return false;
  // FFmpeg lists aliases separated by commas.
  const std::string names = std::string(",") + fmt->name + ",";
  return names.find(std::string(",") + name + ",") != std::string::npos;
}

} // namespace

TColor32 CardStatusColor(const std::string& status)
{
  // ARGB words, opaque.
  if (status == kCardNoPicture) return 0xFFFF9E64;
  if (status == kCardEndOfFile) return 0xFF64FFCA;
  if (status == kCardDecoderFail) return 0xFFFF0000;
  return 0xFFFFFFFF;
}

// A title of 0 seconds still gets a top of 1, so the slider's range is never empty;
// PreviewSliderEnabled works on the unclamped value and keeps such a slider still.
int PreviewSliderMax(int slider_max)
{
  return std::max(1, slider_max);
}

bool PreviewSliderEnabled(int slider_max)
{
  return slider_max > 1;
}

// Start times are in microseconds and are cut, not rounded: 90,500,000 gives the mark 90.
std::vector<int> ChapterMarkSeconds(const TChapter_collection& chapters)
{
  std::vector<int> marks;
  for (int i = 0; i < chapters.Count(); ++i)
    marks.push_back(int(chapters.Chapter(i)->start_pts() / 1000000));
  return marks;
}

std::string PreviewDetailsText(int position, bool seek_disabled)
{
  // Negative positions read as zero. 3725 gives 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so
  // 01:02:05.
  const int p = std::max(position, 0);
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", p / 3600, p / 60 % 60, p % 60);
  std::string text = SafeFormat(LocalisedText("Time at cursor: %s"), {std::string(clock)});
  if (seek_disabled) text += " " + LocalisedText("(Cannot seek - image out of sync.)");
  return text;
}

void PreviewPictureSize(bool wide, int& width, int& height)
{
  // A throwaway processor does the sum with the same width of 720 that Push_frame uses, so the
  // size told here follows the same rule as the pictures posted.
  TImageProcessing p;
  height = p.set_output_resolution_for_preview(720, wide);
  width = p.final_width;
}

// ---------------------------------------------------------------------------------------

TPreview_file::TPreview_file(TPreview_stack* stack, const Tinput_file& file, const TImageProcessing* settings)
    : av(std::make_unique<TAv_input_file>(nullptr)), FStack(stack), FFrame(av_frame_alloc()),
      FOut(av_frame_alloc())
{
  // The worker reads through this object's own input file, so its seeking and decoding do not go
  // through the project's.
  file.AssignTo(*av);
  av->With_Log = false;
  SetSettings(settings);
}

TPreview_file::~TPreview_file()
{
  if (av) av->close();
}

void TPreview_file::SetSettings(const TImageProcessing* settings)
{
  // Called on the main thread while the worker may be in Push_frame, so the settings are only
  // parked here and FProc is left to the worker. With null, the next Push_frame drops FProc and
  // posts no picture until settings come again.
  std::lock_guard lock(FSettingsLock);
  if (!settings) {
    FPendingProc.reset();
    FHaveSettings = false;
    return;
  }
  FPendingProc = std::make_unique<TImageProcessing>();
  settings->CopyTo(*FPendingProc);
  FHaveSettings = true;
}

std::string TPreview_file::last_card() const
{
  std::lock_guard lock(FSettingsLock);
  return FLastCard;
}

bool TPreview_file::Init()
{
  // Can be called again: an open file answers true at once, and a file that failed once stays
  // marked unavailable and is not tried again.
  if (Fopen) return true;
  if (preview_unavailable || video_stream_index < 0) return false;
  if (!av->re_open()) {
    preview_unavailable = true;
    return false;
  }
  if (!av->open_decoders()) {
    preview_unavailable = true;
    av->close();
    return false;
  }
  visu = av->av_input_stream(video_stream_index);
  if (!visu || !visu->st || !visu->codec()) {
    preview_unavailable = true;
    av->close();
    return false;
  }
  const AVInputFormat* fmt = av->context() ? av->context()->iformat : nullptr;
  // Own demuxers seek through their own reader.
  do_not_seek = !av->own_demuxer() && fmt && !fmt->read_seek && !fmt->read_seek2 && !fmt->read_timestamp;
  // The first frame builds the picture chain.
  visu->Width = visu->Height = 0;
  visu->pix_fmt = -1;
  Fopen = true;
  return true;
}

bool TPreview_file::reopen_decoder()
{
  // Gives the stream a fresh decoder after a decoding error, so that the next Render does not
  // start from the broken state. The stream's own codec id is tried first, then the one in the
  // container's parameters.
  if (!visu) return false;
  visu->close_decoder();
  const AVCodec* dec = avcodec_find_decoder(AVCodecID(visu->st_codec_id));
  if (!dec && visu->st) dec = avcodec_find_decoder(visu->st->codecpar->codec_id);
  return dec && visu->open_decoder(dec, false);
}

bool TPreview_file::seek_to(std::int64_t T, int& max_packets, bool& any_start, std::int64_t& wanted)
{
  // Seeks the file to T seconds. False comes back only when the seek fails with end of file. A
  // stream that needs no seek, or a reader that refuses one, gives true with wanted untouched, and
  // Render then shows the next picture it decodes from where the file stands.
  const AVStream* st = visu->st;
  const AVRational tb = st->time_base;
  // Seconds to stream ticks: 10 s on a 1/90000 time base is 10 * 90000 / 1 = 900000. An unset time
  // base gives -1, which means no seek.
  const auto ticks = [&](std::int64_t t) { return tb.num > 0 ? av_rescale(t, tb.den, tb.num) : -1; };
  const std::int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
  std::int64_t target = -1;
  switch (visu->codec() ? visu->codec()->codec_id : AV_CODEC_ID_NONE) {
  case AV_CODEC_ID_MPEG1VIDEO:
  case AV_CODEC_ID_MPEG2VIDEO:
    // MPEG-1 and MPEG-2 seek only if a key packet has been read since the last seek; otherwise the
    // target stays -1 and reading goes on from the present place.
    if (i_frame_passed) target = ticks(T) + start;
    i_frame_passed = false;
    break;
  case AV_CODEC_ID_WMV1:
  case AV_CODEC_ID_WMV2:
    target = tb.den > 0 ? T * 1000000 * tb.num / tb.den : -1;
    break;
  case AV_CODEC_ID_H264:
    target = ticks(T);
    max_packets = kH264PacketLimit;
    // Decoding must start at a key frame here: Render drops this stream's packets until one
    // flagged as key sets i_frame_passed again.
    any_start = false;
    i_frame_passed = false;
    break;
  default:
    target = ticks(T);
    if (st->start_time != AV_NOPTS_VALUE && !av->mpeg_ts() && !FormatIs(*av, "mpegts")) target += start;
    break;
  }
  if (target < 0) return true;
  // The reader seeks on the common time base: the stream's target is carried over to it. It
  // lands on the key frame at or before the target; decoding goes on to the slider's time.
  if (av->seek(av_rescale_q(target, tb, AV_TIME_BASE_Q), AVSEEK_FLAG_BACKWARD)) {
    // Decoders still hold pictures from the old position; without the flush they would come out
    // first and be taken for pictures of the new one.
    for (int i = 0; i < av->av_stream_count(); ++i)
      if (auto* s = av->av_input_stream(i); s && s->codec()) avcodec_flush_buffers(s->codec());
    // Decoded timestamps count from the stream's start, so it is added even where the seek target
    // went without it. With a start of 126000 on a 1/90000 base, 10 s gives 900000 + 126000 =
    // 1026000.
    wanted = ticks(T);
    if (wanted >= 0) wanted += start;
    return true;
  }
  if (av->last_error() == AVERROR_EOF) return false;
  // Any other failure turns seeking off for this file from now on. Execute copies the flag to
  // FSeek_disabled after the rendering, which makes it visible outside the worker.
  do_not_seek = true;
  return true;
}

bool TPreview_file::Render(std::int64_t TimeStamp, bool Force_Init)
{
  // New settings need no decoding: the kept source frame goes through the rebuilt chain again,
  // without a seek.
  if (Fgot_picture && Force_Init) {
    Push_frame(FFrame.get(), true);
    return true;
  }
  if (!Fopen || !visu) return false;
  if (FormatIs(*av, "nsv")) i_frame_passed = do_not_seek = true;

  bool any_start = true;
  int max_packets = kDefaultPacketLimit;
  std::int64_t wanted = -1; // the slider's time in stream ticks, after a seek
  if (TimeStamp >= 0 && !do_not_seek && !seek_to(TimeStamp, max_packets, any_start, wanted)) return false;

  // One frame of rounding still counts as the slider's picture.
  const AVRational tb = visu->st->time_base;
  // The tolerance is one millisecond in stream ticks: 90 on a 1/90000 base, 0 on a coarse base
  // such as 1/25.
  const std::int64_t slack = tb.num > 0 ? av_rescale_q(1, AVRational{1, 1000}, tb) : 0;
  AvFramePtr decoded(av_frame_alloc());
  bool have_earlier = false; // FFrame holds a picture before the slider's time
  int earlier = 0;
  // Takes the decoder's pictures; true when the one to show was pushed.
  auto take = [&](int& r) {
    // Each picture moves into FFrame before it is judged, so FFrame holds the latest one whichever
    // way the search ends. Without a seek wanted is -1 and the first picture is shown. On false, r
    // keeps the decoder's last answer for the caller to examine.
    while ((r = visu->receive_frame(decoded.get())) >= 0) {
      const std::int64_t ts = decoded->best_effort_timestamp;
      av_frame_unref(FFrame.get());
      av_frame_move_ref(FFrame.get(), decoded.get());
      Fgot_picture = true;
      if (wanted >= 0 && ts != AV_NOPTS_VALUE && ts + slack < wanted && ++earlier < kPicturesToTargetLimit) {
        have_earlier = true;
        continue;
      }
      Push_frame(FFrame.get(), true);
      return true;
    }
    return false;
  };

  AvPacketPtr pkt(av_packet_alloc());
  int count = 0;
  while (count < max_packets) {
    // Checked for every packet, so that ClosePreview does not wait in its join for a long search
    // to finish.
    if (FStack && FStack->FTerminated.load()) return false;
    if (!av->read_packet(pkt.get())) {
      if (have_earlier) {
        // The slider's time is past the last picture: show the last one.
        int r = visu->send_packet(nullptr);
        if (r >= 0 || r == AVERROR_EOF) take(r);
        Push_frame(FFrame.get(), true);
        avcodec_flush_buffers(visu->codec()); // a drained decoder takes packets again after this
        return true;
      }
      Push_card(kCardEndOfFile);
      return false;
    }
    // Packets of other streams are dropped before the count, so the limit measures the shown
    // stream alone.
    if (pkt->stream_index != visu->st->index) {
      av_packet_unref(pkt.get());
      continue;
    }
    // Packets on the way to the slider's time do not use up the limit.
    if (!have_earlier) ++count;
    if (pkt->flags & AV_PKT_FLAG_KEY) i_frame_passed = true;
    if (!(i_frame_passed || any_start)) {
      av_packet_unref(pkt.get());
      continue;
    }
    int r = visu->send_packet(pkt.get());
    av_packet_unref(pkt.get());
    // EAGAIN and end of file are no failures here: the decoder may have pictures waiting, which
    // take fetches next.
    if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
      reopen_decoder();
      Push_card(kCardDecoderFail);
      return false;
    }
    if (take(r)) return true;
    // After take, EAGAIN only means that the decoder wants another packet; any other error ends
    // this rendering.
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
      reopen_decoder();
      Push_card(kCardDecoderFail);
      return false;
    }
  }
  // Reached when the first early picture came out of the very packet that used up the limit; that
  // picture is shown rather than a card.
  if (have_earlier) {
    Push_frame(FFrame.get(), true);
    return true;
  }
  Push_card(kCardNoPicture);
  return false;
}

void TPreview_file::Push_frame(const AVFrame* frame, bool Force_Init)
{
  if (!frame || !visu) return;
  {
    // The lock covers only the handover. Once moved, FProc belongs to the worker alone and the
    // slow scaling runs unlocked. New settings force a rebuild even if the frame's size and format
    // are unchanged.
    std::lock_guard lock(FSettingsLock);
    if (FPendingProc) {
      FProc = std::move(FPendingProc);
      Force_Init = true;
    } else if (!FHaveSettings) {
      FProc.reset();
    }
  }
  const bool changed =
      frame->width != visu->Width || frame->height != visu->Height || frame->format != visu->pix_fmt;
  if ((Force_Init || changed) && FProc && frame->width > 0 && frame->height > 0) {
    FWide = FStack && FStack->FWideTitleset.load();
    visu->Width = frame->width;
    visu->Height = frame->height;
    // Only a valid aspect in the frame replaces the stream's own, which otherwise stays in force
    // for pixel_aspect_ratio below.
    if (frame->sample_aspect_ratio.num > 0 && frame->sample_aspect_ratio.den > 0) {
      visu->Aspect_width = frame->sample_aspect_ratio.num;
      visu->Aspect_height = frame->sample_aspect_ratio.den;
    }
    FProc->set_input_size(frame->width, frame->height, visu->pixel_aspect_ratio());
    FProc->set_output_resolution_for_preview(720, FWide);
    std::uint8_t fps = 15;
    if (FStack && FStack->OnInitImageProcessor) FStack->OnInitImageProcessor(*FStack, *this, *FProc, fps);
    Fpreview_fps = fps > 0 ? fps : 15;
    // Read again after the event, since the handler gets the processor to change and may have
    // altered its shape.
    FWide = FProc->Getwide() || (FStack && FStack->FWideTitleset);
    if (!visu->init_video_processing(*FProc, FWide, false, true, frame)) return;
    FScaledHeight = FProc->final_height;
  }
  // Handlers get the source frame before scaling, even when there are no settings and nothing is
  // posted.
  if (FStack && FStack->OnDecodeImageEvent) FStack->OnDecodeImageEvent(*FStack, *this, *frame);
  if (!FProc || !visu->process_video(frame, FOut.get())) return;
  IPreviewPostBox* box = FStack ? FStack->FPostBox : nullptr;
  {
    // Cleared before the box is tested, so last_card is right even when there is no box or it is
    // disabled.
    std::lock_guard lock(FSettingsLock);
    FLastCard.clear();
  }
  if (!box || !box->GetEnabled()) return;
  // This struct ends with the call and points into FOut, which the next picture reuses, so the
  // pointer handed to Post does not outlive this call.
  TPostedPlanes planes;
  for (int p = 0; p < 4; ++p) {
    planes.data[p] = FOut->data[p];
    planes.linesize[p] = FOut->linesize[p];
  }
  TPreviewParam param;
  param.Init(kPreviewVideo);
  param.source_ts.value = 0;
  // Every picture shows for one preview frame.
  param.duration = 10000000 / Fpreview_fps;
  param.vid_pixel_format = AV_PIX_FMT_YUV420P;
  param.vid_width = FProc->final_width;
  param.vid_height = FProc->final_height;
  // The display size is a ratio, not pixels: the picture is to be shown at 16:9 or 4:3 whatever
  // its stored size.
  param.vid_display_width = FWide ? 16 : 4;
  param.vid_display_height = FWide ? 9 : 3;
  param.picture = &planes;
  param.picture_format = kPictureFormatFrame;
  box->Post(param, false);
}

void TPreview_file::Push_Bmp(const TQelPictureBase& Bmp)
{
  IPreviewPostBox* box = FStack ? FStack->FPostBox : nullptr;
  if (!box || !box->GetEnabled()) return;
  TPreviewParam param;
  param.Init(kPreviewVideo);
  param.source_ts.value = 0;
  // 400000 of 10,000,000 units is 1/25 second. The display size equals the pixel size, so a bitmap
  // is shown with square pixels.
  param.duration = 400000;
  param.vid_pixel_format = Bmp.GetFFPixFmt();
  param.vid_width = param.vid_display_width = Bmp.width;
  param.vid_height = param.vid_display_height = Bmp.height;
  param.picture = &Bmp;
  param.picture_format = kPictureFormatQel;
  box->Post(param, false);
}

void TPreview_file::Push_card(const std::string& status)
{
  {
    std::lock_guard lock(FSettingsLock);
    FLastCard = status;
  }
  // A plain card: dark grey, a white box where the maker's mark sits and the status box in
  // the status colour, so the state reads at a glance.
  TQelPicture card(kCardWidth, kCardHeight, PFMT_BGRA32, true);
  card.FPicture.FillRGB(64, 64, 64);
  card.FPicture.FillRGB(TRect{276, 56, 276 + 172, 56 + 42}, 255, 255, 255);
  const TColor32 c = CardStatusColor(status);
  // The ARGB word is cut into bytes: 0xFFFF9E64 gives red 255, green 158 and blue 100, and the
  // alpha byte is dropped.
  card.FPicture.FillRGB(kCardStatusBox, std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c));
  Push_Bmp(card.FPicture);
}

// ---------------------------------------------------------------------------------------

TPreview_stack::TPreview_stack(IPreviewPostBox* PostBox) : FPostBox(PostBox) {}

TPreview_stack::~TPreview_stack()
{
  // A std::thread destroyed while still joinable ends the program, so the worker has to be joined
  // here.
  ClosePreview();
}

void TPreview_stack::SetState(EPreview_state s)
{
  if (FState.load() == s) return;
  // The event comes before the state is stored: a handler that asks Preview_state still gets the
  // old state and must use its argument for the new one.
  if (OnPreviewStateChange) OnPreviewStateChange(*this, s);
  FState = s;
}

void TPreview_stack::settingsFor(int pos, const Tinput_stream& video, TImageProcessing& out,
                                 bool& found) const
{
  found = false;
  // The settings source, when set, stands in for the titleset's settings. A match by stream uid
  // wins; the queue position is the fallback. If neither fits, out is left as it was and found
  // stays false.
  const TImageProcessings& procs = FSettingsSource ? *FSettingsSource : FTitleset->img_processings;
  TImageProcessing* p = nullptr;
  if (video.stream_uid != 0 && procs.Find(video.stream_uid, p) && p) {
    p->CopyTo(out);
    found = true;
    return;
  }
  for (int i = 0; i < procs.Count(); ++i)
    if (procs.processors(i)->Queue_Pos == pos) {
      procs.processors(i)->CopyTo(out);
      found = true;
      return;
    }
}

bool TPreview_stack::InitPreview(const Tinput_titleset* Titleset)
{
  // Null does not stop here: it closes the running preview and then gives false. A titleset that
  // is already open is left undisturbed.
  if (Titleset && Titleset == FTitleset && FState.load() != PS_CLOSED) return false;
  ClosePreview();
  if (!Titleset) return false;
  FTitleset = Titleset;
  FChapters = &Titleset->Chapters;
  FWideTitleset = FSettingsSource ? FSettingsSource->Wide() : Titleset->Wide();
  // The title alone: its menus add to the disc's time, not to what the slider can show.
  Fslider_max = int((Titleset->duration() - Titleset->menu_duration) / 1000000);
  FFiles.clear();
  std::vector<TBase_stream*> list;
  for (int p = 0; Titleset->FileSet.list_stream_at_pos(p, list) > 0; ++p) {
    for (TBase_stream* s : list) {
      // The first video stream with a non-zero dest_stream_index stands for its queue position;
      // the break after it keeps to one preview file per position.
      if (s->st_stream_type != AVMEDIA_TYPE_VIDEO || s->dest_stream_index == 0) continue;
      auto* file = dynamic_cast<Tinput_file*>(s->container());
      auto* video = dynamic_cast<Tinput_stream*>(s);
      if (!file || !video) break;
      TImageProcessing settings;
      bool found = false;
      settingsFor(p, *video, settings, found);
      auto pf = std::make_unique<TPreview_file>(this, *file, found ? &settings : nullptr);
      pf->video_stream_index = s->stream_index;
      // Start and length are cut to seconds separately: a file starting at 65.4 s and lasting 30.9
      // s covers 65 to 65 + 30 = 95.
      pf->slider_start = file->pos_start_time() / 1000000;
      pf->slider_end = pf->slider_start + file->duration_from_user() / 1000000;
      FFiles.push_back(std::move(pf));
      break;
    }
    list.clear();
  }
  SetState(PS_INITIALIZED);
  return true;
}

void TPreview_stack::Start()
{
  // PS_STARTED may arrive later through the main thread, so the state alone would let a second
  // Start through; the joinable test stops it.
  if (FState.load() != PS_INITIALIZED || FWorker.joinable()) return;
  Fslider_pos = 0;
  FTerminated = false;
  Fforce_init = false;
  // Each worker gets a new flag. A start call left over from an earlier worker still holds the old
  // one, which stays false.
  FAlive = std::make_shared<std::atomic<bool>>(true);
  FWorker = std::thread([this] { Execute(); });
}

void TPreview_stack::Setslider_pos(int seconds)
{
  // The position is stored before the wake-up, so the woken worker reads the new one. FWoken is
  // set under the lock so that a wake-up between the worker's test and its sleep is not lost.
  // ReInitPreview and ClosePreview call this with the unchanged position just to wake the worker.
  Fslider_pos = seconds;
  {
    std::lock_guard lock(FWakeLock);
    FWoken = true;
  }
  FWake.notify_all();
}

void TPreview_stack::ReInitPreview()
{
  if (!FTitleset) return;
  // The worker's copies are refreshed here, on the main thread, where the project lives.
  std::vector<TBase_stream*> list;
  // Counts the positions that have such a video stream, and has to keep step with the order in
  // which InitPreview filled FFiles; change the two walks together.
  int index = 0;
  for (int p = 0; index < Count() && FTitleset->FileSet.list_stream_at_pos(p, list) > 0; ++p) {
    for (TBase_stream* s : list) {
      if (s->st_stream_type != AVMEDIA_TYPE_VIDEO || s->dest_stream_index == 0) continue;
      if (auto* video = dynamic_cast<Tinput_stream*>(s)) {
        TImageProcessing settings;
        bool found = false;
        settingsFor(p, *video, settings, found);
        FFiles[std::size_t(index)]->SetSettings(found ? &settings : nullptr);
      }
      ++index;
      break;
    }
    list.clear();
  }
  FWideTitleset = FSettingsSource ? FSettingsSource->Wide() : FTitleset->Wide();
  // Set after the copies are in place: a worker that saw the flag first could redraw with the old
  // settings.
  Fforce_init = true;
  Setslider_pos(Fslider_pos.load());
}

void TPreview_stack::ClosePreview()
{
  if (FState.load() == PS_CLOSED && !FWorker.joinable()) return;
  // The flags go first, then the wake-up, then the join. The worker uses the files until it ends,
  // so they may be cleared only after that.
  FTerminated = true;
  if (FAlive) FAlive->store(false);
  Setslider_pos(Fslider_pos.load());
  // The worker never waits for the main thread, so joining here cannot lock up.
  if (FWorker.joinable()) FWorker.join();
  FFiles.clear();
  FTitleset = nullptr;
  FChapters = nullptr;
  SetState(PS_CLOSED);
}

TPreview_file* TPreview_stack::FileAt(int position) const
{
  for (const auto& pf : FFiles)
    if (pf->slider_start <= position && position <= pf->slider_end) return pf.get();
  return nullptr;
}

std::vector<int> TPreview_stack::RenderedPositions() const
{
  std::lock_guard lock(FRenderedLock);
  return FRendered;
}

void TPreview_stack::Execute()
{
  {
    std::lock_guard lock(FRenderedLock);
    FRendered.clear();
  }
  // No slider position is -1 at the start, so the first round renders position 0 without being
  // forced.
  int Current_pos = -1;
  for (auto& pf : FFiles) {
    if (FTerminated.load()) break;
    pf->Init();
  }
  if (FPostBox) FPostBox->post_begin();
  if (!FTerminated.load()) {
    // The posted call holds its own reference to the flag and tests it before it touches the
    // stack, which may be closed or gone by the time the call runs.
    auto alive = FAlive;
    auto started = [this, alive] {
      if (alive->load()) SetState(PS_STARTED);
    };
    if (PostToMainThread)
      PostToMainThread(started);
    else
      started();
  }
  TPreview_file* last = nullptr;
  while (!FTerminated.load()) {
    const int pos = Fslider_pos.load();
    // Taking and clearing in one step keeps a request that arrives during the rendering for the
    // next round.
    const bool force = Fforce_init.exchange(false);
    if (force || pos != Current_pos) {
      Current_pos = pos;
      if (TPreview_file* pf = FileAt(pos)) {
        if (pf != last && OnPreviewFileChange) OnPreviewFileChange(*this, pf);
        last = pf;
        FSeek_disabled = pf->do_not_seek;
        // The file counts from its own start: slider second 70 in a file that begins at 65 is its
        // second 5. Under no file nothing is posted, and the last picture is left as it is.
        pf->Render(pos - pf->slider_start, force);
        FSeek_disabled = pf->do_not_seek;
        std::lock_guard lock(FRenderedLock);
        FRendered.push_back(pos);
      }
    }
    std::unique_lock lock(FWakeLock);
    // A wake-up during the rendering has left FWoken set, so the wait ends at once. Positions set
    // meanwhile overwrite each other: after 10, 20 and 30 only 30 is rendered. The half-second
    // limit merely repeats the tests.
    FWake.wait_for(lock, std::chrono::milliseconds(500), [this] { return FWoken; });
    FWoken = false;
  }
  // Pairs with post_begin, which runs even when termination was asked for during the opening of
  // the files.
  if (FPostBox) FPostBox->post_end(1);
}

} // namespace qv
