#pragma once
// The user's application settings, stored in full under the product key of the settings
// store, and the remembered folders per purpose.
#include "audio/audio_file_player.h"
#include "audio/audio_format.h"
#include "foundation/guarded_event.h"
#include "project/disc_room.h"
#include "project/image_processing.h"
#include "project/registry_storage.h"
#include "project/stream_base.h"
#include "project/type_settings.h"

#include <functional>
#include <string>
#include <vector>

namespace qv {

class ISettingsStore;
class TCmdLine;

inline constexpr const char* kProductKey = "Software\\qel\\QuivandaDvd\\4.0";

enum TMenuTextRedux : int
{
  MTR_ASK,
  MTR_REDUCE,
  MTR_CROP,
  MTR_IGNORE,
  MTR_FAIL
};
enum TThreadPriority : int
{
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};
enum TVoicePromptEvent : int
{
  VPE_OnCompletion,
  VPE_OnQuestion,
  VPE_OnMediaRequired,
  VPE_OnProblemDetected,
  VPE_OnUpdateAvailable
};

// Key/value store of the current user in the platform settings store.
class PlatformKeyValueStore : public KeyValueStore
{
public:
  explicit PlatformKeyValueStore(ISettingsStore& store) : store_(store) {}
  std::optional<StoredValue> Get(const std::string& key, const std::string& name) const override;
  bool Put(const std::string& key, const std::string& name, const StoredValue& v) override;
  void DeleteKey(const std::string& key) override;
  bool KeyExists(const std::string& key) const override;

private:
  ISettingsStore& store_;
};

class TLumveroSettings;

class TMRUPathEntry : public CollectionItem
{
public:
  using CollectionItem::CollectionItem;
  const PropTable& Props() const override;
  void AssignTo(CollectionItem& dest) const override;
  std::string GetExistingPath() const;
  void SetExistingPath(const std::string& v);

  std::string path, description;
};

class TMRUPathList : public Collection
{
public:
  explicit TMRUPathList(TLumveroSettings* owner);
  TMRUPathEntry* Pathes(int i) const { return ItemAs<TMRUPathEntry>(i); }
  // The entry of a purpose; a new one (at DefaultPath) is added and the settings saved.
  TMRUPathEntry* GetPathEntryOf(const std::string& description);

  std::string DefaultPath;

protected:
  std::unique_ptr<CollectionItem> NewItem() override { return std::make_unique<TMRUPathEntry>(this); }

private:
  TLumveroSettings* settings_;
};

class TLumveroSettings : public Persistent
{
public:
  // key_values: where Load and Save go (the platform store of the current user).
  TLumveroSettings(std::string app_path, KeyValueStore& key_values);
  const PropTable& Props() const override;

  void SetDefaults();
  void Load();
  void Save();
  void CmdLine_Override(const TCmdLine& cmd);
  void Set_Menu_Defaults(bool clear_all);
  std::string Burn_SAO_Options_name() const;
  std::string Getenc_target_size_as_text() const;
  void Setenc_target_size_as_text(const std::string& v);
  bool Changed() const { return changed_; }
  // Sound file of an event, as the settings hold it; playing is the audio player's job.
  std::string SoundEventFile(TVoicePromptEvent e) const;
  // Plays the sound of an event when event sounds are on.
  void PlaySoundEvent(TVoicePromptEvent Event, bool WaitUntilFinishes);
  // Plays a sound file from its start; a name starting with '.' may be relative to the program.
  void PlayAudioFile(bool WaitUntilFinishes, const std::string& Filename);
  // Raised when a sound ends, or at once when its file is missing. May come from the play
  // thread; may be replaced while a sound plays.
  TGuardedEvent<> OnSoundPlayFinished;
  TAVAudioFile& SoundPlayer() { return sound_queue_->Player(); }
  // The store and program folder the object was made with: a second object made over them
  // (a working copy, say) finds the same sound folder and defaults.
  KeyValueStore& KeyValues() const { return key_values_; }
  const std::string& AppPath() const { return app_path_; }

  // Values that read differently while Silent is on.
  bool Gen_BypassPromptForUpdateDialog() const { return silent_ || gen_bypass_; }
  bool Burn_Always_Erase_RW() const { return silent_ || burn_erase_rw_; }
  bool Burn_Dont_Warn_On_RW() const { return silent_ || burn_no_warn_rw_; }
  bool Burn_Dont_Warn_On_DVD9() const { return silent_ || burn_no_warn_dvd9_; }
  bool Burn_No_Failure_Warning() const { return silent_ || burn_no_failure_; }
  bool Burn_Add_Iso_Destination() const { return burn_add_iso_ || Burn_Writer == '@'; }
  TMenuTextRedux menu_text_reduction() const
  {
    return silent_ && menu_text_reduction_ == MTR_ASK ? MTR_REDUCE : menu_text_reduction_;
  }
  bool Silent() const { return silent_; }
  void SetSilent(bool v) { silent_ = v; }
  std::int64_t Chap_Duration_Ms() const { return chap_duration_ms_; }
  void SetChap_Duration_Ms(std::int64_t v) { Store(chap_duration_ms_, std::max<std::int64_t>(v, 15000)); }
  int Aud_boost() const { return aud_boost_; }
  void SetAud_boost(int v) { Store(aud_boost_, std::max(v, -300)); }
  std::string Gen_Workingfolder() const { return working_folder_; }
  void SetGen_Workingfolder(std::string v);
  std::string menu_defaults_asString() const;
  void Setmenu_defaults_asString(const std::string& v);
  void Setimg_processing(const TImageProcessing& v);

  template <class V> void Store(V& field, const V& v)
  {
    if (field != v) {
      field = v;
      changed_ = true;
    }
  }

  // Published values without side effects.
  TMRUPathList Gen_MRU_Pathes;
  bool Gen_CheckForUpdate = true;
  std::string Gen_Theme = "Default";
  bool Gen_FlipPreview = false;
  bool Gen_RememberLastOpenedFolder = true;
  std::string Gen_Default_Project_Name = "My DVD";
  bool Chap_AutoInsertChapter = true;
  bool Chap_dont_insert_in_small_segments = true;
  std::int64_t Chap_Minimum_Segment_Duration_Ms = 900000;
  std::string Chap_name_format = "Chapter #<c>";
  bool Auth_Auto_Start = false, Auth_Integrate_Menu = true, Auth_Sequential_Playback = false;
  bool Auth_Loop_Playback = false, Auth_direct_tt_play = true, Auth_title_menu_return = true;
  bool Auth_title_menu_if_needed = true;
  std::string menu_template_name = "Black Mirror";
  std::vector<std::string> menu_defaults;
  e_video_standard TvFmt_Video_Standard = vs_automatic;
  e_tv_screen TvFmt_TV_Screen = tvs_automatic;
  bool TvFmt_Constant_video_Standard = true, TvFmt_Constant_TV_Screen = false;
  bool Burn_On_Dvd = true;
  char Burn_Writer = 0;
  // A drive named by its device path or libburn address on the command line ("writer=/dev/sr1",
  // "writer=stdio:/path/disc.iso"); lasts for the run only and is never stored.
  std::string Burn_Drive_Address;
  std::string Burn_Speed = "x8";
  bool Burn_delete_files = true, Burn_Send_Stats = true, Burn_Dont_Eject_At_Completion = false;
  int Burn_SAO_Options = 0;
  std::string Stt_default_language;
  bool Stt_auto_select_on_dvd = true;
  TTypeSettingList Stt_TypeSettings{TSU_SUBTITLE, this};
  std::string Aud_default_language;
  e_audio_format Aud_out_format = af_automatic;
  bool Aud_auto_select_on_dvd = true, Aud_no_fix_gaps = false, Aud_no_DTS_output = true;
  int Enc_target_size = kDvd5TargetMb;
  TThreadPriority Enc_Conversion_priority = tpNormal;
  TVideoEncoderPreset Enc_video_preset = VEP_AUTOMATIC;
  bool enc_Log_Engine_Messages = false, enc_twopass = false;
  bool Vp_PlaySoundEvents = true;
  std::string Vp_OnCompletion, Vp_OnQuestion, Vp_OnMediaRequired, Vp_OnProblemDetected, Vp_OnUpdateAvailable;
  TImageProcessing img_processing;
  EOutputResolutionMode img_output_resolution = ORM_FULL_D1;
  bool mt_mpeg2dec = false;
  int mt_min_dec_slice = 60;

private:
  friend class TMRUPathList;
  std::string SoundFolder() const;
  std::string app_path_;
  // Sounds play on the queue's thread: asking for one never holds up the caller.
  std::unique_ptr<TSoundQueue> sound_queue_;
  KeyValueStore& key_values_;
  bool changed_ = false;
  bool silent_ = false;
  std::string working_folder_;
  bool gen_bypass_ = false;
  std::int64_t chap_duration_ms_ = 300000;
  TMenuTextRedux menu_text_reduction_ = MTR_REDUCE;
  bool burn_erase_rw_ = false, burn_no_warn_rw_ = false, burn_no_warn_dvd9_ = false, burn_no_failure_ = false;
  bool burn_add_iso_ = false;
  int aud_boost_ = 0;
};

const std::vector<std::string>& MenuTextReduxNames();

} // namespace qv
