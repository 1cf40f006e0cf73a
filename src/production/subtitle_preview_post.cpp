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
  explicit TSubtitlePreviewPost(IPreviewPostBox& box) : box_(box) {}
  bool Enabled() const override { return box_.GetEnabled(); }
  void PostSubtitle(const TAVSubtitle& subtitle, int stream_id, std::int64_t from_ms) override
  {
    TPreviewParam param;
    param.Init(kPreviewSubtitle);
    param.codec_id = AV_CODEC_ID_DVD_SUBTITLE;
    param.stream_id = stream_id;
    param.source_ts.init();
    param.source_ts.value = from_ms * 1000;
    param.duration = 10000000; // one second
    param.subtitle = &subtitle;
    param.subtitle_format = 30;
    box_.Post(param, false);
  }

private:
  IPreviewPostBox& box_;
};

} // namespace

ISubtitlePostBoxPtr MakeSubtitlePostBox(IPreviewPostBox* box)
{
  return box ? std::make_shared<TSubtitlePreviewPost>(*box) : nullptr;
}

} // namespace qv
