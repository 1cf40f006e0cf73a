// The picture chain of a source's video stream: range, matrix and HDR conversion to DVD
// colours, then scaling (by frames or by fields) and padding to the output picture.
#include "foundation/log.h"
#include "foundation/thread_pool.h"
#include "input/av_input_file.h"
#include "input/deinterlace.h"
#include "picture/scaler.h"
#include "picture/yuv_to_yuv.h"

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <optional>

namespace qv {

namespace {

// Only the plane pointers and strides are taken over, no pixels. The view is therefore good only
// as long as the frame's own buffers are.
PlaneView FrameView(const AVFrame* f)
{
  PlaneView v;
  for (int i = 0; i < 4; ++i) {
    v.data[i] = f->data[i];
    v.linesize[i] = f->linesize[i];
  }
  return v;
}

// A scaler into planar YUV 4:2:0 for one fixed geometry. Formats the picture engine has no
// table row for go through libswscale.
std::unique_ptr<TQelScaler> MakeChainScaler(int src_w, int src_h, int src_format, int dst_w, int dst_h,
                                            EScaler mode, int threads)
{
  // A mode outside the known scalers falls back to the fast linear one instead of reaching the
  // scaler's constructor.
  if (mode >= SCALER_COUNT) mode = SCALER_QEL_FASTLINEAR;
  const auto src = static_cast<AVPixelFormat>(src_format);
  const EPixelFormat own = AvToPixelFormat(src);
  std::unique_ptr<TQelScaler> scaler;
  if (own != PFMT_UNKNOWN)
    scaler = std::make_unique<TQelScaler>(src_w, src_h, own, dst_w, dst_h, PFMT_YUV420P, mode, threads,
                                          GlobalMP());
  else
    scaler = std::make_unique<TQelScaler>(src_w, src_h, src, dst_w, dst_h, AV_PIX_FMT_YUV420P, mode, threads,
                                          GlobalMP());
  // The result is never null, but setting it up may have failed, so callers test Initialized()
  // before they use it.
  if (!scaler->Initialized()) scaler->Init();
  return scaler;
}

// An owned planar YUV 4:2:0 picture of the chain; an empty size is refused.
bool AllocYuv420(TQelPicture& picture, int w, int h)
{
  // The old buffer goes first, so a refused size or a failed allocation doesn't leave a picture of
  // the former geometry behind.
  picture.unalloc();
  return w > 0 && h > 0 && picture.alloc(w, h, PFMT_YUV420P, false, false);
}

// Strides may differ between the two sides; bytes is the visible row only and must fit in both.
// The offsets are computed as ptrdiff_t so that row times stride isn't cut to int on 64-bit
// builds.
void CopyRows(std::uint8_t* dst, int dst_stride, const std::uint8_t* src, int src_stride, int bytes, int rows)
{
  for (int y = 0; y < rows; ++y)
    std::memcpy(dst + std::ptrdiff_t(y) * dst_stride, src + std::ptrdiff_t(y) * src_stride,
                std::size_t(bytes));
}

// Only the first bytes of each row are set; the stride's remainder is left as it was.
void FillRows(std::uint8_t* dst, int stride, int bytes, int rows, std::uint8_t value)
{
  for (int y = 0; y < rows; ++y)
    std::memset(dst + std::ptrdiff_t(y) * stride, value, std::size_t(bytes));
}

// DVD players decode with the BT.601 matrix. A frame tagged BT.709, or an untagged HD frame
// (the usual convention), needs its colours re-matrixed.
bool NeedsRematrix(const AVFrame* f, int source_height)
{
  // An untagged 1280x720 frame counts as BT.709, an untagged 720x576 one does not. The BT.709 tag
  // decides at any height.
  return f->colorspace == AVCOL_SPC_BT709 || (f->colorspace == AVCOL_SPC_UNSPECIFIED && source_height > 576);
}

// Field by field, like the scalers of interlaced pictures: half the height, twice the strides.
PlaneView FieldView(const PlaneView& v, int field)
{
  PlaneView f = v;
  for (int p = 0; p < 4; ++p) {
    if (f.data[p]) f.data[p] += std::ptrdiff_t(field) * f.linesize[p];
    f.linesize[p] *= 2;
  }
  return f;
}

// Whole pictures, or each field on its own: the even lines into the even lines, the odd
// lines into the odd lines (the scaler was made for half the heights).
void ScalePicture(TQelScaler& scaler, const PlaneView& src, const PlaneView& dst, bool by_fields)
{
  // by_fields must be the same choice the scaler was made with: one built for whole heights would
  // run past the end of a field view.
  if (!by_fields) {
    scaler.scale(&src, &dst);
    return;
  }
  for (int field = 0; field < 2; ++field) {
    const PlaneView s = FieldView(src, field), d = FieldView(dst, field);
    scaler.scale(&s, &d);
  }
}

// No value means that the picture isn't HDR as far as this chain is concerned, and it takes the
// plain format conversion.
std::optional<EHdrTransfer> HdrTransferOf(int trc)
{
  if (trc == AVCOL_TRC_SMPTE2084) return EHdrTransfer::Pq;
  if (trc == AVCOL_TRC_ARIB_STD_B67) return EHdrTransfer::Hlg;
  return std::nullopt;
}

// The brightest light the content reaches, as its light levels tell it: the content's own
// maximum, else the mastering display's peak; 0 when neither is told.
double LightLevel(const AVContentLightMetadata* content, const AVMasteringDisplayMetadata* mastering)
{
  // PQ is defined up to 10000 cd/m2, so larger values are taken as not told. A mastering peak
  // stored as 10000000/10000 gives 1000; a zero denominator is ruled out before the division.
  if (content && content->MaxCLL > 0 && content->MaxCLL <= 10000) return double(content->MaxCLL);
  if (mastering && mastering->has_luminance && mastering->max_luminance.den > 0) {
    const double peak = av_q2d(mastering->max_luminance);
    if (peak > 0 && peak <= 10000) return peak;
  }
  return 0;
}

// Side data shorter than the structure is treated as absent, since reading it through the cast
// pointer would go past its end.
double FrameLightLevel(const AVFrame& f)
{
  const AVFrameSideData* c = av_frame_get_side_data(&f, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
  const AVFrameSideData* m = av_frame_get_side_data(&f, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
  return LightLevel(c && c->size >= sizeof(AVContentLightMetadata)
                        ? reinterpret_cast<const AVContentLightMetadata*>(c->data)
                        : nullptr,
                    m && m->size >= sizeof(AVMasteringDisplayMetadata)
                        ? reinterpret_cast<const AVMasteringDisplayMetadata*>(m->data)
                        : nullptr);
}

// The same lookup for what the container tells of the whole stream. init_video_processing uses it
// as the starting level, and a level found on a frame later replaces it.
double StreamLightLevel(const AVStream* st)
{
  if (!st) return 0;
  std::size_t cs = 0, ms = 0;
  const std::uint8_t* c = av_stream_get_side_data(st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &cs);
  const std::uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &ms);
  return LightLevel(
      c && cs >= sizeof(AVContentLightMetadata) ? reinterpret_cast<const AVContentLightMetadata*>(c)
                                                : nullptr,
      m && ms >= sizeof(AVMasteringDisplayMetadata) ? reinterpret_cast<const AVMasteringDisplayMetadata*>(m)
                                                    : nullptr);
}

// HLG is a relative curve, so no peak is reported for it. For PQ, told says whether the number
// came from the source or is the nominal one HdrSourceOf put in.
void LogHdrSource(const THdrSource& s, bool told)
{
  if (s.transfer == EHdrTransfer::Hlg)
    LogAdd(LK_INFO, "Video processing: HDR (HLG) to standard range");
  else
    LogAddFmt(LK_INFO, "Video processing: HDR (PQ, %d cd/m2 peak%s) to standard range",
              {int(s.peak_nits), told ? "" : " assumed"});
}

// What the HDR conversion needs to know of a picture; peak_nits 0: the source told none.
THdrSource HdrSourceOf(const AVFrame& frame, EHdrTransfer transfer, double peak_nits)
{
  THdrSource s;
  s.transfer = transfer;
  s.format = static_cast<AVPixelFormat>(frame.format);
  s.primaries = frame.color_primaries;
  s.matrix = frame.colorspace;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(s.format);
  // FFmpeg's older yuvj formats carry full range in their name, so yuvj420p counts as full range
  // even when the frame's range tag says nothing.
  s.full_range = frame.color_range == AVCOL_RANGE_JPEG || (desc && std::strncmp(desc->name, "yuvj", 4) == 0);
  s.peak_nits = peak_nits > 0 ? peak_nits : hdr::kNominalPeakNits;
  return s;
}

// The name lookups return null for values FFmpeg doesn't know, and a std::string can't be built
// from null, hence the question mark.
void LogHdrRefused(const THdrSource& s)
{
  auto text = [](const char* name) { return std::string(name ? name : "?"); };
  LogAddFmt(LK_WARNING,
            "HDR pictures (%s, %s, %s) can't be brought to standard range; they are shown as they are",
            {text(av_get_pix_fmt_name(s.format)), text(av_color_primaries_name(s.primaries)),
             text(av_color_space_name(s.matrix))});
}

// Built on the first call and shared from then on; C++ makes that first construction safe between
// threads.
const TYUVtoYUVConverter& Bt709ToDvd()
{
  static const TYUVtoYUVConverter converter(PFMT_YUV420P, PFMT_YUV420P, YUVSTD_ITU_709);
  return converter;
}

} // namespace

// Builds the stages in the order process_video runs them, each with its own output buffer. A like
// frame with a real size overrides the decoder context for size and format, which lets the chain
// be rebuilt from a picture that no longer fits. On false the chain is only partly built, and
// frames of a real size are refused until a later call succeeds.
bool TAV_Input_Stream::init_video_processing(TImageProcessing& vp, bool Wide, bool with_log,
                                             bool preview_mode, const AVFrame* like)
{
  // Only the address is kept, and process_video reads crop, size and padding through it. vp has to
  // outlive the chain, and changing its geometry means running this again.
  FVP = &vp;
  if (like && like->width > 0 && like->height > 0) {
    Width = like->width;
    Height = like->height;
    pix_fmt = like->format;
  } else if (ctx_ && ctx_->width > 0 && ctx_->height > 0) {
    Width = ctx_->width;
    Height = ctx_->height;
    pix_fmt = ctx_->pix_fmt;
  }
  // The recorded geometry is cleared now and set again only at the very end, so an early return
  // can't leave a half-built chain that accepts frames.
  chain_width_ = chain_height_ = 0;
  chain_format_ = -1;
  vp.ComputeWithInput(Width, Height, Wide, pixel_aspect_ratio());
  const int threads = std::max(vp.Getmax_threads(), 1);

  // Deinterlacing asks for both sizes to be multiples of four; otherwise the picture stays
  // interlaced and the field rules below apply. A preview does neither.
  deinterlace = !preview_mode && vp.width_before_resize % 4 == 0 && vp.height_before_resize % 4 == 0 &&
                vp.FFMpeg_deinterlace();
  // Pictures that stay interlaced are coded as two fields: a scaler that changes their height
  // works on each field alone, so that no line of one field blends into the other.
  const bool keep_fields = !preview_mode && Interlaced && !deinterlace;
  pix_convert_fields_ = resample_fields_ = false;
  // Each field of a 4:2:0 picture needs an even number of lines to have whole chroma lines. 480
  // gives fields of 240 luma and 120 chroma lines; 482 would give 241 and a half chroma line, so
  // such a height is scaled as a whole picture.
  auto by_fields = [keep_fields](int src_h, int dst_h) {
    return keep_fields && src_h % 4 == 0 && dst_h % 4 == 0;
  };

  pix_cnv_ctx_.reset();
  yuv420_pict_.unalloc();
  hdr_pict_.unalloc();
  hdr_fields_ = by_fields(Height, Height);
  // A level the pictures told stays through a rebuilt chain, unless the stream tells one.
  if (const double told = StreamLightLevel(st); told > 0) hdr_peak_nits_ = told;
  // A new chain gets a new try at HDR, even if the former one had given up on it.
  hdr_refused_ = false;
  hdr_log_ = with_log;
  pix_convert = pix_fmt != AV_PIX_FMT_YUV420P;
  if (pix_convert) {
    // 4:2:0 halves both directions, so the buffer is rounded up to even sizes: 853 becomes 854,
    // 480 stays.
    const int W = (Width + 1) & ~1, H = (Height + 1) & ~1;
    pix_convert_fields_ = by_fields(H, H);
    const int scaled_h = pix_convert_fields_ ? H / 2 : H;
    // Source and target sizes are equal here, so only the pixel format changes. In field mode the
    // scaler is made for half the height and ScalePicture runs it twice.
    pix_cnv_ctx_ = MakeChainScaler(W, scaled_h, pix_fmt, W, scaled_h, vp.scaler, threads);
    if (!pix_cnv_ctx_->Initialized() || !AllocYuv420(yuv420_pict_, W, H)) return false;
    if (with_log) {
      const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(pix_fmt));
      LogAddFmt(LK_INFO, "Video processing: convert format %s->%s", {name ? name : "none", "yuv420p"});
    }
  }

  cropped_pict_.unalloc();
  video_crop = vp.crop();
  if (video_crop) {
    // Sized as the picture left after cropping, which is also the input size of the deinterlacer
    // and the resampler.
    if (!AllocYuv420(cropped_pict_, vp.width_before_resize, vp.height_before_resize)) return false;
    if (with_log)
      LogAddFmt(LK_INFO, "Video processing: Crop (Left:%d - Top:%d - Right:%d - Bottom:%d)",
                {vp.crop_left, vp.crop_top, vp.crop_right, vp.crop_bottom});
  }

  deinterlaced_pict_.unalloc();
  if (deinterlace) {
    if (!AllocYuv420(deinterlaced_pict_, vp.width_before_resize, vp.height_before_resize)) return false;
    if (with_log)
      LogAddFmt(LK_INFO, "Video processing: deinterlace (width: %d - height: %d)",
                {vp.width_before_resize, vp.height_before_resize});
  }

  resample_pict_.unalloc();
  swscale_ctx_.reset();
  video_resample = vp.resize_needed();
  if (video_resample) {
    // Both heights must divide by four, since source and target are each split into fields. 576 to
    // 480 is scaled as 288 to 240, twice.
    resample_fields_ = by_fields(vp.height_before_resize, vp.height_after_resize());
    const int fields = resample_fields_ ? 2 : 1;
    swscale_ctx_ = MakeChainScaler(vp.width_before_resize, vp.height_before_resize / fields, AV_PIX_FMT_YUV420P,
                                   vp.width_after_resize(), vp.height_after_resize() / fields, vp.scaler,
                                   threads);
    if (!swscale_ctx_->Initialized()) {
      if (with_log)
        LogAddFmt(LK_ERROR, "Cannot allocate image rescaler from (%dx%d) to (%dx%d) flags 0x%08X",
                  {vp.width_before_resize, vp.height_before_resize, vp.width_after_resize(),
                   vp.height_after_resize(), unsigned(vp.soft_scaler_flags(true))});
      return false;
    }
    // The target holds the full height even in field mode, because the two passes write alternate
    // lines of the same buffer.
    if (!AllocYuv420(resample_pict_, vp.width_after_resize(), vp.height_after_resize())) return false;
    if (with_log)
      LogAddFmt(LK_INFO, "Video processing: %s resampler (%d*%d)->(%d*%d)%s%s",
                {LocalisedText(vp.Friendly_resampler_string()), vp.width_before_resize,
                 vp.height_before_resize, vp.width_after_resize(), vp.height_after_resize(),
                 threads >= 2 ? SafeFormat(LocalisedText(" %d threads"), {threads}) : std::string(),
                 resample_fields_ ? LocalisedText(" field by field") : std::string()});
  }

  padded_pict_.unalloc();
  video_pad = vp.pad();
  if (video_pad) {
    if (!AllocYuv420(padded_pict_, vp.final_width, vp.final_height)) return false;
    if (with_log)
      LogAddFmt(LK_INFO, "Video processing: Pad (Left:%d - Top:%d - Right:%d - Bottom:%d)",
                {vp.pad_left, vp.pad_top, vp.pad_right, vp.pad_bottom});
  }
  // From here on process_video accepts frames, and only those of exactly this size and format.
  chain_width_ = Width;
  chain_height_ = Height;
  chain_format_ = pix_fmt;
  return true;
}

// HDR pictures are brought to standard range from the decoder's planes, in place of the
// plain format conversion; false (nothing done) for other pictures.
bool TAV_Input_Stream::to_standard_range(const AVFrame& frame, PlaneView& cur)
{
  // The transfer curve is looked up on each frame, so HDR and standard pictures may alternate
  // within one stream without rebuilding the chain.
  const auto transfer = HdrTransferOf(frame.color_trc);
  if (!transfer || hdr_refused_) return false;
  // A level told by one frame is kept for later frames that carry none.
  if (const double told = FrameLightLevel(frame); told > 0) hdr_peak_nits_ = told;
  const THdrSource source = HdrSourceOf(frame, *transfer, hdr_peak_nits_);
  if (!hdr_) hdr_ = std::make_unique<THdrToSdr>();
  const int W = (Width + 1) & ~1, H = (Height + 1) & ~1;
  // The buffer is allocated with the first HDR picture, so standard sources never pay for it. If
  // preparing or allocating fails, HDR is given up until the chain is rebuilt, which also keeps
  // the warning from repeating per frame. cur is untouched then, and the caller goes on with the
  // plain conversion.
  if (!hdr_->Prepare(source) || (!hdr_pict_.FPicture.data[0] && !AllocYuv420(hdr_pict_, W, H))) {
    hdr_refused_ = true;
    LogHdrRefused(source);
    return false;
  }
  if (hdr_log_) LogHdrSource(source, hdr_peak_nits_ > 0);
  // The source is logged once per built chain, not once per picture.
  hdr_log_ = false;
  const PlaneView dst = hdr_pict_.FPicture.Planes();
  const int threads = FVP ? std::max(FVP->Getmax_threads(), 1) : 1;
  // The two fields are converted separately, so chroma of one field isn't mixed into the other;
  // each pass covers half the lines.
  if (hdr_fields_) {
    for (int field = 0; field < 2; ++field)
      hdr_->Convert(FieldView(cur, field), FieldView(dst, field), Width, Height / 2, GlobalMP().get(),
                    threads);
  } else {
    hdr_->Convert(cur, dst, Width, Height, GlobalMP().get(), threads);
  }
  cur = dst;
  return true;
}

// Formats are compared too, because a scaler made for one pixel layout would misread the planes of
// another at the same size.
bool TAV_Input_Stream::fits_video_processing(const AVFrame& frame) const
{
  return frame.width == chain_width_ && frame.height == chain_height_ && frame.format == chain_format_;
}

// Runs HDR or format conversion, crop, deinterlacing, scaling, matrix correction and padding. cur
// is the newest result: each stage reads it, writes its own buffer and then points cur there, so
// skipped stages cost nothing. Deinterlacing comes before scaling because scaling would blend the
// lines of both fields; padding comes last so that the border colour is not re-matrixed.
bool TAV_Input_Stream::process_video(const AVFrame* in_frame, AVFrame* out_frame)
{
  if (!in_frame || !out_frame || !FVP) return false;
  // The scalers and buffers hold the geometry they were made for; a picture of another size
  // would be read or copied out of bounds.
  if (!fits_video_processing(*in_frame)) return false;
  const TImageProcessing& vp = *FVP;
  bool ok = true;
  PlaneView cur = FrameView(in_frame);
  const bool standard_range = to_standard_range(*in_frame, cur);
  // The HDR conversion already delivers 4:2:0, so this conversion would be a second one on the
  // wrong kind of input.
  if (pix_convert && pix_cnv_ctx_ && !standard_range) {
    const PlaneView dst = yuv420_pict_.FPicture.Planes();
    ScalePicture(*pix_cnv_ctx_, cur, dst, pix_convert_fields_);
    cur = dst;
  }
  if (video_crop) {
    const PlaneView dst = cropped_pict_.FPicture.Planes();
    const int w = vp.width_before_resize, h = vp.height_before_resize;
    // One byte per luma sample, so the left crop is a byte offset. Chroma has half the resolution
    // both ways: a crop of 8 lines and 16 columns skips 4 rows and 8 bytes there.
    CopyRows(dst.data[0], dst.linesize[0],
             cur.data[0] + std::ptrdiff_t(vp.crop_top) * cur.linesize[0] + vp.crop_left, cur.linesize[0], w,
             h);
    for (int p = 1; p < 3; ++p)
      CopyRows(dst.data[p], dst.linesize[p],
               cur.data[p] + std::ptrdiff_t(vp.crop_top / 2) * cur.linesize[p] + vp.crop_left / 2,
               cur.linesize[p], w / 2, h / 2);
    cur = dst;
  }
  if (deinterlace) {
    const PlaneView dst = deinterlaced_pict_.FPicture.Planes();
    // On failure cur stays at the interlaced picture and the remaining stages still run, so
    // out_frame is filled although the result is false.
    if (DeinterlaceYuv420(dst, cur, vp.width_before_resize, vp.height_before_resize))
      cur = dst;
    else
      ok = false;
  }
  // What came out of the HDR conversion is in the BT.709 matrix.
  const bool rematrix =
      standard_range || NeedsRematrix(in_frame, in_frame->height > 0 ? in_frame->height : Height);
  bool rematrixed = false;
  // The matrix is set for each frame, also back to BT.601, because the scaler is reused and would
  // keep the choice of an earlier BT.709 frame. rematrixed becomes true only if the scaler took
  // BT.709; otherwise the separate pass below does the work.
  if (video_resample && swscale_ctx_) {
    // The scaler re-matrixes the rows it writes, which saves a pass over the picture.
    rematrixed = swscale_ctx_->SetSourceMatrix(rematrix ? YUVSTD_ITU_709 : YUVSTD_SMPTE_170M) && rematrix;
    const PlaneView dst = resample_pict_.FPicture.Planes();
    ScalePicture(*swscale_ctx_, cur, dst, resample_fields_);
    cur = dst;
  }
  if (rematrix && !rematrixed) {
    const int w = vp.width_after_resize(), h = vp.height_after_resize();
    TQelPictureBase pic;
    // Correcting in place would alter the decoder's picture, which it may still need as a
    // reference for later frames. An equal first plane pointer means that no stage has produced a
    // copy yet, so yuv420_pict_ is free to hold one.
    if (cur.data[0] == in_frame->data[0]) {
      // Still the decoder's own planes: work on a copy kept by the chain.
      if ((yuv420_pict_.FPicture.width != w || yuv420_pict_.FPicture.height != h) &&
          !AllocYuv420(yuv420_pict_, w, h))
        return false;
      const PlaneView dst = yuv420_pict_.FPicture.Planes();
      for (int p = 0; p < 3; ++p)
        CopyRows(dst.data[p], dst.linesize[p], cur.data[p], cur.linesize[p], p ? (w + 1) / 2 : w,
                 p ? (h + 1) / 2 : h);
      cur = dst;
    }
    pic.MapAvPicture(cur, w, h, PFMT_YUV420P);
    Bt709ToDvd().RematrixInPlace(pic);
  }
  if (video_pad) {
    const PlaneView dst = padded_pict_.FPicture.Planes();
    const auto& block = vp.pad_color_block(); // Y, Cr, Cb
    // The block's order is Y, Cr, Cb while the planes are Y, Cb, Cr, so the last two entries
    // change places.
    const std::uint8_t colour[3] = {std::uint8_t(block[0]), std::uint8_t(block[2]), std::uint8_t(block[1])};
    const int inner_w = vp.width_after_resize(), inner_h = vp.height_after_resize();
    for (int p = 0; p < 3; ++p) {
      const int sh = p ? 1 : 0;
      const int fw = vp.final_width >> sh, fh = vp.final_height >> sh;
      const int left = vp.pad_left >> sh, top = vp.pad_top >> sh;
      // The picture is clamped to the space right of and below its corner, so it can't run over
      // the frame. With a final height of 576, a top pad of 72 and an inner height of 432, chroma
      // gets min(216, 288 - 36) = 216 rows from row 36.
      const int w = std::min(inner_w >> sh, fw - left), h = std::min(inner_h >> sh, fh - top);
      FillRows(dst.data[p], dst.linesize[p], fw, fh, colour[p]);
      if (w > 0 && h > 0)
        CopyRows(dst.data[p] + std::ptrdiff_t(top) * dst.linesize[p] + left, dst.linesize[p], cur.data[p],
                 cur.linesize[p], w, h);
    }
    cur = dst;
  }
  // Only pointers and strides are handed out. They refer to a chain buffer, or to in_frame itself
  // if no stage ran, so the pixels last until the next call, a rebuild or Free_video_processing.
  // Size and format of out_frame are not set here.
  for (int i = 0; i < 4; ++i) {
    out_frame->data[i] = cur.data[i];
    out_frame->linesize[i] = cur.linesize[i];
  }
  return ok;
}

// True means that there was something to free; other stream kinds return false at once. The answer
// is gathered before the resets, which would turn it false. The told light level survives, and
// init_video_processing has to run before pictures are processed again.
bool TAV_Input_Stream::Free_video_processing()
{
  if (st_stream_type != AVMEDIA_TYPE_VIDEO) return false;
  const bool any =
      pix_cnv_ctx_ || swscale_ctx_ || pix_convert || video_resample || deinterlace || video_crop || video_pad;
  pix_cnv_ctx_.reset();
  swscale_ctx_.reset();
  yuv420_pict_.unalloc();
  hdr_pict_.unalloc();
  hdr_.reset();
  resample_pict_.unalloc();
  deinterlaced_pict_.unalloc();
  cropped_pict_.unalloc();
  padded_pict_.unalloc();
  pix_convert = video_resample = deinterlace = video_crop = video_pad = false;
  pix_convert_fields_ = resample_fields_ = false;
  chain_width_ = chain_height_ = 0;
  chain_format_ = -1;
  return any;
}

} // namespace qv
