/*
 * Adapts the preview box to the interface through which converted subtitles are posted. Each one
 * is wrapped in a preview parameter, with its start time shifted by the stream's delay.
 */
#include "production/subtitle_preview_post.h"

#include "input/preview_param.h"
#include "production/encoder_post_box.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qv {

namespace {

class TSubtitlePreviewPost : public ISubtitlePostBox
{
public:
  TSubtitlePreviewPost(IPreviewPostBox& box, std::int64_t delay_us) : box_(box), delay_us_(delay_us) {}
  bool Enabled() const override { return box_.GetEnabled(); }
  void PostSubtitle(const TAVSubtitle& subtitle, int stream_id, std::int64_t from_ms) override
  {
    TPreviewParam param;
    param.Init(kPreviewSubtitle);
    param.codec_id = AV_CODEC_ID_DVD_SUBTITLE;
    param.stream_id = stream_id;
    // A start of 2000 ms with a delay of 500000 us gives 25000000, or 2.5 seconds.
    param.source_ts.init();
    // The preview's clock counts 100 ns, as the pictures' times do.
    param.source_ts.value = (from_ms * 1000 + delay_us_) * 10;
    param.duration = 10000000; // one second
    // Only the address goes in, so the subtitle must live as long as the box uses it.
    param.subtitle = &subtitle;
    param.subtitle_format = 30;
    box_.Post(param, false);
  }

private:
  IPreviewPostBox& box_;
  std::int64_t delay_us_;
};

} // namespace

ISubtitlePostBoxPtr MakeSubtitlePostBox(IPreviewPostBox* box, std::int64_t delay_us)
{
  return box ? std::make_shared<TSubtitlePreviewPost>(*box, delay_us) : nullptr;
}

} // namespace qv
