// Encoding of the built scenes into the domain's menu VOB, and the still preview of one page.
#include "foundation/log.h"
#include "production/menu_builder.h"
#include "production/menu_commands.h"
#include "production/mux_title_set.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace qv {

namespace {

// The multiplexer reads an LPCM stream at its full rate.
constexpr int kLpcmStereoRate = 48'000 * 2 * 16;

// Title set 0 gives VIDEO_TS.VOB, title set 3 gives VTS_03_0.VOB.
std::string VobPath(const std::string& folder, int titleset)
{
  char name[32];
  if (titleset == 0)
    std::snprintf(name, sizeof name, "VIDEO_TS.VOB");
  else
    std::snprintf(name, sizeof name, "VTS_%.2d_0.VOB", titleset);
  return (std::filesystem::path(folder) / name).string();
}

// A scene is open for its encoding or preview, and closed whatever ends it.
class OpenedScene
{
public:
  explicit OpenedScene(TVideo_Scene_Renderer& scene) : scene_(scene) { scene_.Open(); }
  ~OpenedScene() { scene_.Close(); }
  OpenedScene(const OpenedScene&) = delete;
  OpenedScene& operator=(const OpenedScene&) = delete;

private:
  TVideo_Scene_Renderer& scene_;
};

struct OwnedPicture : TQelPictureBase
{
  OwnedPicture() = default;
  OwnedPicture(const OwnedPicture&) = delete;
  OwnedPicture& operator=(const OwnedPicture&) = delete;
  ~OwnedPicture() { free(); }
};

} // namespace

void TAdvanced_menu_encoder::RegisterFonts() const
{
  for (int i = 0; i < TypeSettings.Count(); ++i)
    TypeSettings.Settings(i)->Init_private_font();
}

// Runs after Assign_PGC_Numbers, whose ids and cells it corrects. Deleting moves the next scene to
// index i, which is why i advances only past a kept scene.
void TAdvanced_menu_encoder::DropUnusedTransitions(int firstVobId)
{
  for (int i = 0; i < Count();) {
    if (scenes(i)->style == MNUS_TRANSITION && scenes(i)->Ref_count == 0)
      Delete(i);
    else
      ++i;
  }
  // The cell address table counts the menu VOBs, so the kept scenes take consecutive ids; a
  // scene's program chains hold cells of its own VOB only.
  for (int i = 0; i < Count(); ++i) {
    TMenu_Scene& s = *scenes(i);
    const int id = firstVobId + i;
    // With first id 5 and scenes 5, 6 and 7, dropping scene 6 turns 7 into 6. Base_VobID changes
    // last because the cells are matched against the old id; cells naming another VOB are left
    // alone.
    if (s.Base_VobID == id) continue;
    for (int p = 0; p < s.PGC_List.Count(); ++p)
      for (TVobCellrecord& cell : s.PGC_List.PGC(p)->cells)
        if (cell.vob == s.Base_VobID) cell.vob = std::uint16_t(id);
    s.Base_VobID = id;
  }
}

// The number of entries has to agree with SubPictureStreams, from which button_cap takes the room
// per page: two streams leave 36 / 2 = 18 buttons, three leave 12. One encoder object serves all
// scenes, so the count is cleared first and a page without buttons does not inherit the previous
// page's.
void TAdvanced_menu_encoder::MapSubPictureStreams(TFFMpeg_encoder& enc, bool anyButton)
{
  enc.nb_stt_streams = 0;
  if (!anyButton) return;
  constexpr SUBT_USAGE all = 15;
  const SUBT_USAGE N = SubtUsage(SUBT_DISPLAY_NARROW), W = SubtUsage(SUBT_DISPLAY_WIDE),
                   L = SubtUsage(SUBT_DISPLAY_LETTERBOX), P = SubtUsage(SUBT_DISPLAY_PANSCAN);
  std::vector<SUBT_USAGE> usage;
  switch (mux->display_mode) {
  case DVDDM_WIDE_AUTO_LETTERBOXED:
    usage = {SUBT_USAGE(N | W | P), L};
    break;
  case DVDDM_WIDE_AUTO_PANSCAN:
    usage = {SUBT_USAGE(N | W | L), P};
    break;
  case DVDDM_WIDE_UNSPECIFIED:
    usage = {SUBT_USAGE(N | W), L, P};
    break;
  default:
    usage = {all};
    break;
  }
  for (std::size_t k = 0; k < usage.size(); ++k)
    mux->map_subt(0, int(k), "", usage[k]);
  enc.nb_stt_streams = int(usage.size());
}

// Sets up the encoder, trims buttons, numbers the chains, drops unused transitions, then encodes
// scene by scene. Returns false without a mux or while a build is already running, and stops at
// the first scene that fails. A Cancel made before the flag is cleared here is forgotten. With no
// scenes the result is true.
bool TAdvanced_menu_encoder::BuildVOBS()
{
  if (!mux || FBuilding_menu) return false;
  Cancel_Requested = false;
  generated_duration = 0;
  FBuilding_menu = true;

  auto enc = std::make_unique<TFFMpeg_encoder>();
  // Clears the building flag and the scene pointer on every exit, also when an exception leaves
  // the encoder, so a later build is not refused.
  struct Release
  {
    TAdvanced_menu_encoder& self;
    ~Release()
    {
      self.FBuilding_menu = false;
      self.FCurrent_Scene = nullptr;
    }
  } release{*this};

  enc->StretchToFit = true;
  enc->closed_gop = true;
  enc->encode_menu = true;
  // The scenes' pictures are drawn apart from their sound and highlights.
  enc->render_ahead = true;
  const bool withAudio = menu_audio_codec != AV_CODEC_ID_NONE;
  enc->audio_disable = !withAudio;
  if (withAudio) {
    enc->audio_codec = menu_audio_codec;
    enc->audio_channels = 2;
    enc->audio_sample_rate = 48'000;
    enc->set_nb_audio_streams(1);
  }
  // The audio stream's rate comes off the 9.8 Mbit/s the whole menu stream may take.
  const int audioRate = !withAudio                                  ? 0
                        : menu_audio_codec == AV_CODEC_ID_PCM_S16BE ? kLpcmStereoRate
                                                                    : enc->audio_bit_rate;
  // LPCM takes 48,000 * 2 * 16 = 1,536,000 bits per second, which leaves 8,264,000 for video,
  // below the default maximum of 8,652,000. The target, minimum and tolerance set below are held
  // to this limit too.
  const int maxRate = std::min(Fvideo_rc_max_rate, kMenuMaxRate - audioRate);
  if (Fvideo_bit_rate > 0) enc->set_video_bit_rate(std::min(Fvideo_bit_rate, maxRate));
  enc->video_rc_max_rate = maxRate;
  enc->video_rc_min_rate = std::min(Fvideo_rc_min_rate, maxRate);
  if (video_bit_rate_tolerance > 0)
    enc->video_bit_rate_tolerance = std::min(video_bit_rate_tolerance, maxRate);
  enc->video_qmin = Fvideo_qmin;
  enc->video_lmin = video_lmin;
  enc->video_mb_lmin = video_mb_lmin;
  enc->SetPreviewPostBox(PostBox);

  enc->OnProgress = [this](TFFMpeg_encoder& sender, std::int64_t progress, int current, int total, float fps,
                           float vp,
                           float ap) { EncoderProgress(sender, progress, current, total, fps, vp, ap); };
  enc->OnGetVobCellId = [this](TFFMpeg_encoder&, int, std::int64_t pts, std::uint16_t& vob,
                               std::uint8_t& cell) { GetVobCellId(pts, vob, cell); };
  enc->OnGetImage = [this](TFFMpeg_encoder&, TQelPictureBase& picture, int, std::int64_t pts, std::uint16_t&,
                           std::uint8_t&, int& ret) { ret = RenderFrame(picture, pts); };
  enc->OnGetAudio = [this](TFFMpeg_encoder&, int, std::int64_t pts, std::int16_t* buffer, int bytes,
                           int& received) { received = RenderAudio(pts, buffer, bytes); };
  // Highlights are drawn in the main part's cell only. Loop_CellId is 0 when the scene has no main
  // part, and the test for 0 keeps that from matching a cell numbered 0.
  enc->OnGetMenuSubt = [this](TFFMpeg_encoder&, int, int, int, int display, std::int64_t pts, std::uint16_t,
                              std::uint8_t cell, std::unique_ptr<TMenuSubPicture>& spu) {
    if (FCurrent_Scene && Loop_CellId != 0 && cell == Loop_CellId)
      FCurrent_Scene->Render_Subtitles(spu, SUBT_DISPLAY(display), pts, *mux);
  };

  enc->FileCluster.AddFileAtom(VobPath(Path, mux->titleset_number), 0x3FFF8000);
  enc->FileCluster.Delete();

  Current_PGC = FStarting_PGC;
  // The stream-setting chains take the first numbers, and 0 stands for none. Starting at 1 with
  // both kinds of button, audio gets 1, sub-pictures 2, and numbering goes on from 3.
  aud_settings_PGC = Getbutton_count(ML_SET_AUD) > 0 ? Current_PGC++ : 0;
  stt_settings_PGC = Getbutton_count(ML_SET_STT) > 0 ? Current_PGC++ : 0;

  // No page may carry more buttons than a navigation pack holds for the domain's display.
  for (int i = 0; i < Count(); ++i)
    TrimButtons(*scenes(i), {ML_PLAY_EPISODE, ML_PLAY_CHAPTER, ML_SET_AUD, ML_SET_STT});

  const int firstVobId = int(mux->vob_list.size()) + 1;
  Assign_PGC_Numbers(*this, firstVobId, Current_PGC);
  DropUnusedTransitions(firstVobId);
  // The pages are handed over before encoding and again after the loop, since GetVobCellId may
  // change the part lengths in between.
  mux->set_menu_pages(this);

  bool result = true;
  for (int i = 0; i < Count() && result; ++i) {
    TVideo_Scene_Renderer* scene = Scene(i);
    MapSubPictureStreams(*enc, scene->buttons.Count() > 0);
    scene->render_width = mux->video_width();
    scene->render_height = mux->video_height();
    scene->Setstt_render_width(mux->stt_width());
    scene->Setstt_render_height(mux->stt_height());
    if (scene->titleset_index != mux->titleset_number) continue;

    FCurrent_Scene = scene;
    Current_Scene_Index = i;
    // No part yet, so the scene's first timestamp counts as a change of part in GetVobCellId.
    Current_Part = MNUP_NONE;
    RegisterFonts();
    const OpenedScene opened(*scene);
    enc->input_width = scene->Width;
    enc->input_height = scene->Height;

    const bool pal = mux->Pal();
    // Rounding comes first because the total length and the cell numbers are taken from these
    // values. A part of length 0 stays at 0 and gets no cell.
    scene->intro_duration = RoundPartDuration(scene->intro_duration, pal);
    scene->main_duration = RoundPartDuration(scene->main_duration, pal);
    scene->outro_duration = RoundPartDuration(scene->outro_duration, pal);
    enc->set_av_duration(scene->total_duration());
    NumberCells(*scene, Intro_CellId, Loop_CellId, Outro_CellId);

    result = enc->av_encode_menu(mux);
    generated_duration += enc->av_duration();
    FCurrent_Scene = nullptr;
  }
  // The part lengths the encoding settled on are what the IFO tables describe.
  mux->set_menu_pages(this);
  return result;
}

void TAdvanced_menu_encoder::EncoderProgress(TFFMpeg_encoder& sender, std::int64_t progress, int current,
                                             int total, float fps, float video_percent, float audio_percent)
{
  // Each scene counts for an equal share, whatever its length: halfway through the second of four
  // scenes gives (65,536 + 32,768) / 4 = 24,576 of 65,536.
  if (OnConversionProgress && Count() > 0)
    OnConversionProgress(*this, FCurrent_Scene,
                         (std::int64_t(Current_Scene_Index) * 65536 + progress) / Count(), 65536);
  if (OnConversionDetails)
    OnConversionDetails(sender, progress, current, total, fps, video_percent, audio_percent);
}

// Finds the part a timestamp falls in and answers with its VOB and cell. It also sets
// Current_Part, which RenderFrame and RenderAudio read, and corrects part lengths on a change, so
// it relies on timestamps that rise within a scene.
void TAdvanced_menu_encoder::GetVobCellId(std::int64_t pts, std::uint16_t& vob_id, std::uint8_t& cell_id)
{
  TMenu_Scene* s = FCurrent_Scene;
  if (!s) return;
  const std::int64_t intro = s->intro_duration, main = s->main_duration, outro = s->outro_duration;
  const EMenuPart part = pts < intro                  ? MNUP_INTRO
                         : pts < intro + main         ? MNUP_MAIN
                         : pts < intro + main + outro ? MNUP_OUTRO
                                                      : MNUP_NONE;
  if (part != Current_Part) {
    Current_Part = part;
    // The part just finished takes the length it really had: parts change at group starts.
    if (part == MNUP_MAIN) s->intro_duration = pts;
    // pts counts from the start of the scene, so the intro comes off, at its corrected length. If
    // an intro planned as 480,000 really ends at 500,000, it is stored as 500,000 and the main
    // part is measured from there.
    if (part == MNUP_OUTRO) s->main_duration = pts - s->intro_duration;
    if (part == MNUP_NONE) s->outro_duration = pts - s->intro_duration - s->main_duration;
  }
  vob_id = std::uint16_t(s->Base_VobID);
  switch (part) {
  case MNUP_INTRO:
    cell_id = std::uint8_t(Intro_CellId);
    break;
  case MNUP_MAIN:
    cell_id = std::uint8_t(Loop_CellId);
    break;
  case MNUP_OUTRO:
    cell_id = std::uint8_t(Outro_CellId);
    break;
  default:
    // Past the end the highest cell number goes on: with intro 1, main 2 and no outro, cell 2.
    cell_id = std::uint8_t(std::max({Intro_CellId, Loop_CellId, Outro_CellId}));
    break;
  }
}

// Draws the frame at its time within the current part. A cancel is answered with -1 after the
// drawing.
int TAdvanced_menu_encoder::RenderFrame(TQelPictureBase& picture, std::int64_t pts)
{
  if (FCurrent_Scene)
    FCurrent_Scene->Render_video(picture, Current_Part,
                                 FCurrent_Scene->TimeStamp_Relative(pts, Current_Part));
  return Cancel_Requested ? -1 : 0;
}

int TAdvanced_menu_encoder::RenderAudio(std::int64_t pts, std::int16_t* buffer, int buffer_bytes)
{
  TVideo_Scene_Renderer* s = FCurrent_Scene;
  if (!s || !s->has_audio()) {
    // A page without sound still fills the domain's audio stream, with silence.
    std::memset(buffer, 0, std::size_t(std::max(buffer_bytes, 0)));
    return buffer_bytes;
  }
  EMenuPart origin = Current_Part;
  std::int64_t ts = s->TimeStamp_Relative(pts, origin);
  if (ts < 0) {
    // Sound may be asked for from before the point where the current part began. Its time is then
    // negative and is measured again from the part before: a request 20,000 microseconds ahead of
    // the main part is taken from the intro. Ahead of the intro no part is left, so MNUP_NONE goes
    // to the renderer.
    origin = origin == MNUP_MAIN ? MNUP_INTRO : origin == MNUP_OUTRO ? MNUP_MAIN : MNUP_NONE;
    ts = s->TimeStamp_Relative(pts, origin);
  }
  return s->Render_audio(buffer, buffer_bytes, origin, ts);
}

// Draws the first frame of the main part without an encoder or mux, at the scene's own size. It
// shares FCurrent_Scene and the cell numbers with BuildVOBS, so the two must not overlap.
bool TAdvanced_menu_encoder::Static_Preview(const TMenu_customizer* Cust, IPreviewPostBox* Pb)
{
  if (!Pb || Count() == 0) return false;
  auto* scene = dynamic_cast<TVideo_Scene_Renderer*>(Scene_of(Cust));
  if (!scene) scene = Scene(0);
  if (!scene) return false;

  scene->render_width = scene->Width;
  scene->render_height = scene->Height;
  scene->Setstt_render_width(scene->Width);
  scene->Setstt_render_height(scene->Height);
  RegisterFonts();
  FCurrent_Scene = scene;
  struct Release
  {
    TVideo_Scene_Renderer*& current;
    ~Release() { current = nullptr; }
  } release{FCurrent_Scene};
  const OpenedScene opened(*scene);
  NumberCells(*scene, Intro_CellId, Loop_CellId, Outro_CellId);

  OwnedPicture picture;
  int ret = 0;
  if (picture.alloc(scene->Width, scene->Height, PFMT_YUV420P)) {
    picture.main_alpha = 255;
    scene->Base_VobID = 1;
    // GetVobCellId does not run here, so the part is set by hand; intro_duration is then the
    // timestamp of the main part's first frame.
    Current_Part = MNUP_MAIN;
    ret = RenderFrame(picture, scene->intro_duration);
    Pb->post_begin();
    if (ret == 0 && Pb->GetEnabled()) {
      // The page takes the place of whatever the display still holds: a display that shows
      // pictures only as fast as it paints refuses a picture behind two unshown ones, and the
      // newest page must be the one left on screen.
      Pb->Flush(false);
      TPreviewParam param;
      param.Init(kPreviewVideo);
      param.stream_id = 0;
      param.source_ts.value = scene->intro_duration * 10;
      param.duration = 10'000'000;
      param.vid_pixel_format = 0; // planar YUV 4:2:0
      param.vid_width = scene->Width;
      param.vid_height = scene->Height;
      param.vid_display_width = 4;
      param.vid_display_height = 3;
      param.picture = static_cast<const TQelPictureBase*>(&picture);
      param.picture_format = kPictureFormatQel;
      Pb->Post(param, false);
    }
  } else {
    ret = -1;
    LogAddFmt(LK_WARNING, "Menu preview: no picture of %dx%d", {scene->Width, scene->Height});
  }
  // A disabled post box still counts as success, since the page was drawn.
  return ret == 0;
}

} // namespace qv
