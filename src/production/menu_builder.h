#pragma once
// The menu builder: turns the menu template and the user's menu customizations into the menu
// scenes of one menu domain (a title set's menus or the disc's title menu), numbers their
// program chains, gives every button its command and encodes every scene into the domain's
// menu VOB. It also renders a still of one page for the menu preview.
#include "production/encoder_post_box.h"
#include "production/menu_renderers.h"
#include "project/chapters.h"
#include "project/menu_template.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class tmux_titleset;
class Tinput_titlesets;

class TAdvanced_menu_encoder;
// progress of total (65536) over all scenes of the domain.
using TMenuConversionProgressEvent = std::function<void(TAdvanced_menu_encoder& sender, TMenu_Scene* scene,
                                                        std::int64_t progress, std::int64_t total)>;

class TAdvanced_menu_encoder : public TMenu_Scenes, public IMenuRenderHost
{
public:
  TAdvanced_menu_encoder();
  ~TAdvanced_menu_encoder() override;

  TVideo_Scene_Renderer* Scene(int i) const { return ItemAs<TVideo_Scene_Renderer>(i); }

  // Removes every scene; the next PGC handed out is 1.
  void Clear();
  // May come from another thread: the next frame request stops the encoding.
  void Cancel() { Cancel_Requested = true; }
  bool SetPreviewPostBox(IPreviewPostBoxPtr box);

  int Starting_PGC() const { return FStarting_PGC; }
  void SetStarting_PGC(int v);
  int video_bit_rate() const { return Fvideo_bit_rate; }
  void Setvideo_bit_rate(int v);
  int video_rc_max_rate() const { return Fvideo_rc_max_rate; }
  void Setvideo_rc_max_rate(int v);
  int video_rc_min_rate() const { return Fvideo_rc_min_rate; }
  void Setvideo_rc_min_rate(int v);
  int video_qmin() const { return Fvideo_qmin; }
  void Setvideo_qmin(int v);

  // Each adds the scenes of one kind of page; false when nothing was added.
  bool BuildTransition(const TMenu_Template& aTemplate);
  // Audio_streams and Subtitle_streams: the thumbnail labels of the title set's DVD audio and
  // sub-picture streams, in stream order.
  bool BuildAudioSttMenu(const TMenu_Template& aTemplate, TMenu_Customizers& SnapList,
                         const std::vector<std::string>& Audio_streams,
                         const std::vector<std::string>& Subtitle_streams, bool Force_generate);
  // Pages for the chapters marked Active; nothing when fewer than two are.
  bool BuildChapterMenu(const TMenu_Template& aTemplate, TMenu_Customizers& SnapList,
                        TChapter_collection& Chapters);
  // Marks Active the chapters the encoder started in the title set's titles, and only those:
  // each has a part of title on the disc. Answers how many.
  static int MarkStartedChapters(TChapter_collection& Chapters, const tmux_titleset& titles);
  bool BuildRootMenu(const TMenu_Template& aTemplate, TMenu_Customizers& SnapList, bool NoTitleMenu);
  bool BuildTitleMenu(const TMenu_Template& aTemplate, TMenu_Customizers& Titles,
                      Tinput_titlesets& Input_TitleSets);

  // Numbers the PGCs, wires the buttons and encodes every scene into the domain's menu VOB.
  bool BuildVOBS();
  // One frame of the page that Cust belongs to (else of the first page) into the post box.
  bool Static_Preview(const TMenu_customizer* Cust, IPreviewPostBox* Pb);

  // A positive part duration rounded up to whole groups of pictures of the domain's standard.
  static std::int64_t RoundPartDuration(std::int64_t duration, bool pal);
  // Cell numbers of a scene's intro, main and outro parts, 0 for an absent part.
  static void NumberCells(const TMenu_Scene& scene, int& intro, int& loop, int& outro);
  // Highlight sub-picture streams a page needs for a display mode (one button group each).
  static int SubPictureStreams(EDVDDisplayMode mode);
  // A navigation pack holds 36 button entries, shared by the button groups.
  static int MaxButtonsPerPage(EDVDDisplayMode mode) { return 36 / SubPictureStreams(mode); }

  // IMenuRenderHost
  EScaler RenderScaler() const override { return Scaler_type; }
  int RenderThreads() const override { return Scaler_MaxThreads; }
  const TTypeSettingList* RenderTypeSettings() const override { return &TypeSettings; }

  std::string Path; // the folder that receives the menu VOB
  TTypeSettingList TypeSettings{TSU_VIDEO, this};
  tmux_titleset* mux = nullptr; // title set number 0 is the video manager
  TMenuConversionProgressEvent OnConversionProgress;
  TOnProgressEvent OnConversionDetails;
  std::int64_t generated_duration = 0;
  bool Remove_unused_entries = true;
  std::string default_video;
  // The codec of the titles' first audio track: menus carry one audio stream of it (silence
  // when the page has no sound). AV_CODEC_ID_NONE: the domain's titles have no audio.
  AVCodecID menu_audio_codec = AV_CODEC_ID_AC3;
  EScaler Scaler_type = SCALER_QEL_FASTLINEAR;
  int Scaler_MaxThreads = 1;
  bool Building_menu() const { return FBuilding_menu; }
  // The scene being encoded or previewed.
  TVideo_Scene_Renderer* Current_Scene() const { return FCurrent_Scene; }

private:
  struct PageWalk;
  using GraphicRule = std::function<bool(TMenu_Graphic& gfx)>;  // true: remove
  using ButtonRule = std::function<bool(TMenu_Button& button)>; // true: remove

  int titleset_number() const;
  bool video_manager_domain() const;
  int button_cap() const;
  PageWalk WalkTemplate(const TMenu_Template& aTemplate, EMenuStyle style,
                        const std::vector<std::pair<EMenuLocation, int>>& wanted);
  void ApplyAudioCustomizer(TMenu_Scene& page, const TMenu_Customizers& snaps);
  bool MapGraphic(TMenu_Graphic& gfx, EMenuStyle style, const TMenu_Customizers& snaps);
  bool MapItemPicture(TMenu_Graphic& gfx, const TChapter_customizer* item);
  void FitPage(TMenu_Scene& page, const GraphicRule& gfxRule, const ButtonRule& buttonRule);
  void TrimButtons(TMenu_Scene& page, const std::vector<EMenuLocation>& items);
  void DropUnusedTransitions(int firstVobId);
  void MapSubPictureStreams(TFFMpeg_encoder& enc, bool anyButton);
  void EncoderProgress(TFFMpeg_encoder& sender, std::int64_t progress, int current, int total, float fps,
                       float video_percent, float audio_percent);
  void GetVobCellId(std::int64_t pts, std::uint16_t& vob_id, std::uint8_t& cell_id);
  int RenderFrame(TQelPictureBase& picture, std::int64_t pts);
  int RenderAudio(std::int64_t pts, std::int16_t* buffer, int buffer_bytes);
  void RegisterFonts() const;

  std::atomic<bool> Cancel_Requested{false};
  bool FBuilding_menu = false;
  int Current_PGC = 1;
  int FStarting_PGC = 1;
  int Fvideo_bit_rate = 0, Fvideo_rc_max_rate = 8'652'000, Fvideo_rc_min_rate = 0, Fvideo_qmin = 2;
  int video_bit_rate_tolerance = 0, video_lmin = 236, video_mb_lmin = 236;
  IPreviewPostBoxPtr PostBox;
  TVideo_Scene_Renderer* FCurrent_Scene = nullptr;
  int Current_Scene_Index = 0;
  EMenuPart Current_Part = MNUP_NONE;
  int Intro_CellId = 0, Loop_CellId = 0, Outro_CellId = 0;
};

} // namespace qv
