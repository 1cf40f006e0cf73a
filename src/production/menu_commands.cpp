#include "production/menu_commands.h"

namespace qv {

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;

// Scratch register the page programs test before looping: buttons set it before leaving.
constexpr u8 LeavingReg = 6;
// Link sub-instruction: go to the end of the current PGC (its post-commands).
constexpr u8 LinkTailPgc = 0x0D;
// Sub-picture stream 62 with the display flag off: no subtitle.
constexpr int SubtitlesOff = 62;
constexpr int SubtitleShown = 0x40;
// The PGC of a title set's menu domain that starts or resumes the title.
constexpr int ResumePgc = 2;

TNavCommand Link(int pgc)
{
  TNavCommand c{};
  CmdSetRegValueLinkPgc(c, 1, LeavingReg, SET_MOV, u16(pgc));
  return c;
}

TNavCommand Highlight(int button, int pgc)
{
  TNavCommand c{};
  CmdSetButtonLinkPgc(c, u8(button), u16(pgc));
  return c;
}

TNavCommand SetAudio(int stream, int pgc)
{
  TNavCommand c{};
  CmdSetStreamsLinkPgc(c, true, false, false, u8(stream), 0, 0, u16(pgc));
  return c;
}

TNavCommand SetSub(int value, int pgc)
{
  TNavCommand c{};
  CmdSetStreamsLinkPgc(c, false, true, false, 0, u8(value), 0, u16(pgc));
  return c;
}

TNavCommand SetAudioTail(int stream, int button)
{
  TNavCommand c{};
  CmdSetStreamsLink(c, true, false, false, u8(stream), 0, 0, LinkTailPgc, u8(button));
  return c;
}

TNavCommand SetSubTail(int value, int button)
{
  TNavCommand c{};
  CmdSetStreamsLink(c, false, true, false, 0, u8(value), 0, LinkTailPgc, u8(button));
  return c;
}

TNavCommand Chapter(int chapter)
{
  TNavCommand c{};
  CmdJumpVtsPart(c, u16(chapter), 1);
  return c;
}

TNavCommand Exit()
{
  TNavCommand c{};
  CmdExit(c);
  return c;
}

TNavCommand TitleMenu()
{
  TNavCommand c{};
  CmdJumpVmgmTitleMenu(c);
  return c;
}

TNavCommand Nop()
{
  TNavCommand c{};
  CmdNop(c);
  return c;
}

// The first PGC a page is entered at: its intro, else its first one.
int EntryPgc(const TMenu_Scene* page)
{
  if (!page) return 0;
  int p = page->PGC_List.Get_PGC_Number(MNUP_INTRO);
  return p ? p : page->PGC_List.Get_PGC_Number(MNUP_MAIN);
}

int MainPgc(const TMenu_Scene* page)
{
  return page ? page->PGC_List.Get_PGC_Number(MNUP_MAIN) : 0;
}

// Wires one button: its page, the domain's pages and the PGC counter.
class ButtonWiring
{
public:
  ButtonWiring(TMenu_Scenes& scenes, TMenu_Scene& page, TMenu_Button& button, int& counter)
      : scenes_(scenes), page_(page), button_(button), counter_(counter)
  {
  }

  TNavCommand Command();

private:
  // A command-only PGC of the button's own page.
  int Action(EPGCAction x, int target)
  {
    return page_.PGC_List.Get_Link_PGC(MNUP_NONE, x, target, counter_)->PGC_Number;
  }
  // The own page's outro, which then does x to target.
  int Outro(EPGCAction x, int target)
  {
    return page_.PGC_List.Get_Link_PGC(MNUP_OUTRO, x, target, counter_)->PGC_Number;
  }
  TMenu_Scene* Transition() const { return scenes_.get_page(MNUS_TRANSITION, button_.tx_index); }
  int Through(TMenu_Scene& tx, EPGCAction x, int target);
  // The detour of the button's transition to x target, 0 when there is none.
  int Detour(EPGCAction x, int target)
  {
    if (button_.tx_type == TX_SCENE_OUTRO) return Outro(x, target);
    if (button_.tx_type != TX_CUSTOM) return 0;
    TMenu_Scene* tx = Transition();
    return tx ? Through(*tx, x, target) : 0;
  }

  TNavCommand PlayEpisode();
  TNavCommand Streams(bool audio, int value);
  TNavCommand ToPage(TMenu_Scene* target);
  TNavCommand ToMenu(int p);
  TNavCommand Back();
  TNavCommand LinkOrHighlight(int p, int b);

  TMenu_Scenes& scenes_;
  TMenu_Scene& page_;
  TMenu_Button& button_;
  int& counter_;
};

// A transition plays its main part, then does x to target. Buttons going the same way share
// its PGC; a button going elsewhere gets its own PGC over the same cells, so that it still
// arrives where it leads.
int ButtonWiring::Through(TMenu_Scene& tx, EPGCAction x, int target)
{
  if (tx.main_duration <= 0) return 0;
  TInternal_PGCS& list = tx.PGC_List;
  const TInternal_PGC* main = nullptr;
  for (int i = 0; i < list.Count(); ++i) {
    const TInternal_PGC* p = list.PGC(i);
    if (p->Menu_Part != MNUP_MAIN) continue;
    if (p->Action == x && p->Linked_PGC_Number == target) {
      tx.AddRef();
      return p->PGC_Number;
    }
    if (!main) main = p;
  }
  TInternal_PGC* made = nullptr;
  if (!main) {
    made = list.Get_Link_PGC(MNUP_MAIN, x, target, counter_);
  } else {
    made = static_cast<TInternal_PGC*>(list.Add());
    made->cells = main->cells;
    made->Menu_Part = MNUP_MAIN;
    made->Action = x;
    made->Linked_PGC_Number = target;
    made->PGC_Number = counter_++;
  }
  tx.AddRef();
  return made->PGC_Number;
}

// Straight to p (highlighting b), or through the transition or outro when there is one.
TNavCommand ButtonWiring::LinkOrHighlight(int p, int b)
{
  int o = Detour(PGCA_LINKPGC, p);
  if (button_.tx_type == TX_CUSTOM) {
    // A transition does not carry a highlight.
    if (o) return Link(o);
    return p ? Link(p) : Exit();
  }
  int to = o ? o : p;
  if (!to) return Exit();
  return b ? Highlight(b, to) : Link(to);
}

TNavCommand ButtonWiring::PlayEpisode()
{
  int title = button_.param + 1;
  if (button_.tx_type == TX_CUSTOM && !Transition()) return Nop();
  if (int o = Detour(PGCA_LINKTITLE, title)) return Link(o);
  return Link(Action(PGCA_LINKTITLE, title));
}

// Sets an audio or sub-picture stream, then shows the settings again.
TNavCommand ButtonWiring::Streams(bool audio, int value)
{
  int resumeButton = page_.buttons.Button_Index({ML_RESUME, ML_BACK});
  auto tail = [&] { return audio ? SetAudioTail(value, resumeButton) : SetSubTail(value, resumeButton); };
  auto set = [&](int pgc) { return audio ? SetAudio(value, pgc) : SetSub(value, pgc); };
  // After an audio choice the subtitle settings come next, when the domain has them.
  int next = audio ? scenes_.stt_settings_PGC : 0;
  if (button_.tx_type != TX_NONE) {
    if (int o = Detour(PGCA_LINKPGC, next ? next : MainPgc(&page_))) return set(o);
  }
  return next ? set(next) : tail();
}

TNavCommand ButtonWiring::ToPage(TMenu_Scene* target)
{
  int p = MainPgc(target);
  if (!p) return Nop();
  int b =
      target->buttons.Button_Index({ML_PLAY_EPISODE, ML_PLAY_CHAPTER, ML_SET_AUD, ML_SET_STT, ML_RESET_STT});
  int o = Detour(PGCA_LINKPGC, p);
  return Highlight(b, o ? o : p);
}

TNavCommand ButtonWiring::ToMenu(int p)
{
  int o = Detour(PGCA_LINKPGC, p);
  return Link(o ? o : p);
}

TNavCommand ButtonWiring::Back()
{
  int p = 0, b = 0;
  if (page_.style == MNUS_ROOT) {
    p = Action(PGCA_JUMPTOTITLEMENU, 0);
  } else if (page_.style == MNUS_TITLE) {
    p = MainPgc(&page_);
  } else if (const TMenu_Scene* root = scenes_.get_page(MNUS_ROOT, 0)) {
    p = MainPgc(root);
    b = root->buttons.Button_Index({ML_RESUME, ML_PLAY_CHAPTER});
  } else {
    p = 1, b = 1;
  }
  // With nowhere to go back to, stay on this page rather than end playback.
  if (!p) p = MainPgc(&page_), b = 0;
  if (!p) return Nop();
  return LinkOrHighlight(p, b);
}

TNavCommand ButtonWiring::Command()
{
  if (button_.tx_type != TX_NONE && button_.tx_type != TX_SCENE_OUTRO && button_.tx_type != TX_CUSTOM)
    return Nop();
  switch (button_.location) {
  case ML_PLAY_EPISODE:
    return PlayEpisode();
  case ML_PLAY_CHAPTER: {
    int chapter = button_.param + 1;
    int o = Detour(PGCA_LINKCHAPTER, chapter);
    return o ? Link(o) : Chapter(chapter);
  }
  case ML_SET_AUD:
    return Streams(true, button_.param);
  case ML_SET_STT:
    return Streams(false, button_.param + SubtitleShown);
  case ML_RESET_STT:
    return Streams(false, SubtitlesOff);
  case ML_RESUME:
    return ToMenu(ResumePgc);
  case ML_BACK:
    return Back();
  case ML_NEXT:
    return ToPage(page_.next_page());
  case ML_PREV:
    return ToPage(page_.prev_page());
  case ML_GO_CHAPTER_MENU: {
    int p = EntryPgc(scenes_.get_page(MNUS_CHAPTER, 0));
    return ToMenu(p ? p : 1);
  }
  case ML_GO_SETTINGS_MENU: {
    int p = scenes_.aud_settings_PGC;
    if (!p) p = scenes_.stt_settings_PGC;
    if (!p) p = EntryPgc(scenes_.get_page(MNUS_SETTINGS, 0));
    return ToMenu(p ? p : 1);
  }
  case ML_PLAY_ALL:
    return LinkOrHighlight(Action(PGCA_PLAYALL, 0), 0);
  case ML_LOOP_PLAY_ALL:
    return LinkOrHighlight(Action(PGCA_LOOP_PLAY_ALL, 0), 0);
  case ML_GO_TITLE_MENU: {
    int p = page_.style == MNUS_TITLE ? MainPgc(&page_) : Action(PGCA_JUMPTOTITLEMENU, 0);
    if (!p && button_.tx_type == TX_NONE) return TitleMenu();
    return LinkOrHighlight(p, 0);
  }
  default:
    return Nop();
  }
}

} // namespace

void Assign_PGC_Numbers(TMenu_Scenes& scenes, int firstVobId, int& counter)
{
  for (int i = 0; i < scenes.Count(); ++i) {
    TMenu_Scene& s = *scenes.scenes(i);
    s.PGC_List.Clear();
    s.Ref_count = 0;
    s.Base_VobID = firstVobId + i;
    // Transitions get their PGCs from the buttons that lead through them.
    if (s.style == MNUS_TRANSITION) continue;
    TInternal_PGC* intro = s.PGC_List.Get_Link_PGC(MNUP_INTRO, PGCA_LINKPGC, counter + 1, counter);
    s.PGC_List.Get_Link_PGC(MNUP_MAIN, PGCA_LINKPGC, counter, counter);
    // An intro without a main part to go on to plays again, as a main part would.
    if (s.main_duration <= 0 && s.intro_duration > 0) intro->Linked_PGC_Number = intro->PGC_Number;
  }
  for (int i = 0; i < scenes.Count(); ++i) {
    TMenu_Scene& s = *scenes.scenes(i);
    for (int b = 0; b < s.buttons.Count(); ++b)
      SetCommand(*s.buttons.Scene_Buttons(b), counter);
  }
}

void SetCommand(TMenu_Button& button, int& counter)
{
  TMenu_Scene* page = button.parent_video_scene();
  auto* scenes = page ? dynamic_cast<TMenu_Scenes*>(page->GetCollection()) : nullptr;
  button.Command = PackCommand(scenes ? ButtonWiring(*scenes, *page, button, counter).Command() : Nop());
}

} // namespace qv
