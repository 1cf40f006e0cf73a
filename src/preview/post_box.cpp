/*
 * Takes posted video, audio and subtitle data, keeps one record per stream and passes data of
 * accepted streams to a video or an audio engine. A post first finds or adds its stream record and
 * refreshes it, then passes the posting flag, the real-time gate and the seek state before an
 * engine sees it. Posting has to be opened with post_begin, or posts only update the records.
 * Seeking is a small state machine: a request from the playing side is picked up by Seek_pending,
 * answered by Seek_complete and rearmed by SeekDone. The stream list, each stream, the gate and
 * the seek state have separate locks, and engines and event handlers are called with none of them
 * held.
 */
#include "preview/post_box.h"
#include "foundation/utils.h"

#include "foundation/iso639.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qv {

namespace {

// The two kinds that move the selection mode; selecting a subtitle leaves it as it was.
bool IsVideoOrAudio(int kind)
{
  return kind == kPreviewVideo || kind == kPreviewAudio;
}

// The table row of a stream's three-letter code, or nothing.
PISO639_Table RowOf(const char iso[4])
{
  // Three bytes with no terminator, so the comparison below is a memcmp of exactly three.
  char code[3];
  for (int i = 0; i < 3; ++i)
    code[i] = AsciiLowerChar(iso[i]);
  // A stream without a language has a zeroed code; it gets no row and the language getters return
  // empty text.
  if (!code[0]) return nullptr;
  for (const TISO639_Table& row : Iso639Table())
    if (std::memcmp(row.Iso639_2, code, 3) == 0) return &row;
  return nullptr;
}

} // namespace

// Adds or removes one kind and keeps the other. From PBM_AUDIO, selecting video gives PBM_AV;
// deselecting audio from there gives PBM_VIDEO, and deselecting video as well gives PBM_NONE.
TPlaybackMode NextSelectionMode(TPlaybackMode mode, int data_type, bool selected)
{
  if (data_type == kPreviewVideo) {
    if (selected) return mode == PBM_AUDIO || mode == PBM_AV ? PBM_AV : PBM_VIDEO;
    return mode == PBM_AV || mode == PBM_AUDIO ? PBM_AUDIO : PBM_NONE;
  }
  if (data_type == kPreviewAudio) {
    if (selected) return mode == PBM_VIDEO || mode == PBM_AV ? PBM_AV : PBM_AUDIO;
    return mode == PBM_AV || mode == PBM_VIDEO ? PBM_VIDEO : PBM_NONE;
  }
  return mode;
}

// ---- received stream ----

TReceivedStream::TReceivedStream(TReceivedStreamList* list, IPreviewEngine* engine,
                                 const TPreviewParam& param)
    : Flist(list), FEngine(engine), FDataType(param.data_type), FStreamId(param.stream_id), FParam(param)
{
  FParam.picture = nullptr;
  FParam.samples = nullptr;
  FParam.subtitle = nullptr;
}

std::string TReceivedStream::Getdesc() const
{
  std::lock_guard lock(FCs);
  return FParam.getDescription();
}

IReceivedStreams* TReceivedStream::Getstreams() const
{
  return Flist.load();
}

// Returns a copy taken under the lock, so the table search in the language getters runs without
// holding it.
std::array<char, 4> TReceivedStream::code() const
{
  std::lock_guard lock(FCs);
  std::array<char, 4> c;
  std::memcpy(c.data(), FParam.iso639_2, 4);
  return c;
}

bool TReceivedStream::Getparam_changed() const
{
  std::lock_guard lock(FCs);
  return FParam_Changed;
}

void TReceivedStream::Setdiscontinuous(bool v)
{
  std::lock_guard lock(FCs);
  FParam.source_ts.discontinuous = v;
}

std::string TReceivedStream::Getlanguage() const
{
  const PISO639_Table row = RowOf(code().data());
  // A row with no lcid yields no language name here, though its ISO codes are still returned by
  // the two getters further down.
  return row && row->lcid != 0 ? row->Name : "";
}

std::string TReceivedStream::Getlanguage_latin() const
{
  const PISO639_Table row = RowOf(code().data());
  return row && row->lcid != 0 ? row->latin_name : "";
}

std::string TReceivedStream::Getlanguage_iso639_1() const
{
  const PISO639_Table row = RowOf(code().data());
  return row ? std::string(row->Iso639_1, 2) : "";
}

std::string TReceivedStream::Getlanguage_iso639_2() const
{
  const PISO639_Table row = RowOf(code().data());
  return row ? std::string(row->Iso639_2, 3) : "";
}

bool TReceivedStream::Gethave_data() const
{
  std::lock_guard lock(FCs);
  return FParam.have_data();
}

// The caller holds FCs. The whole field is zeroed first, so null leaves no language and a
// three-letter code stays terminated.
void TReceivedStream::setCode(const char* three)
{
  std::memset(FParam.iso639_2, 0, sizeof FParam.iso639_2);
  if (three) std::memcpy(FParam.iso639_2, three, 3);
}

void TReceivedStream::Setlanguage(const std::string& v)
{
  std::lock_guard lock(FCs);
  // Cleared before the search, so a name that is not in the table leaves the stream without a
  // language instead of with the old one.
  setCode(nullptr);
  const std::string want = AsciiLower(v);
  for (const TISO639_Table& row : Iso639Table())
    if (row.Name && AsciiLower(row.Name) == want) {
      setCode(row.Iso639_2);
      return;
    }
}

void TReceivedStream::Setlanguage_latin(const std::string& v)
{
  std::lock_guard lock(FCs);
  setCode(nullptr);
  const std::string want = AsciiLower(v);
  for (const TISO639_Table& row : Iso639Table())
    if (row.latin_name && AsciiLower(row.latin_name) == want) {
      setCode(row.Iso639_2);
      return;
    }
}

void TReceivedStream::Setlanguage_iso639_1(const std::string& v)
{
  std::lock_guard lock(FCs);
  char three[3];
  setCode(Iso639Code3(v, three) ? three : nullptr);
}

void TReceivedStream::Setlanguage_iso639_2(const std::string& v)
{
  // Both setters share one lookup. No lock is taken here because the called setter takes FCs
  // itself.
  Setlanguage_iso639_1(v);
}

void TReceivedStream::Setsource_ts(const TGroupTimeStamp& v)
{
  std::lock_guard lock(FCs);
  FParam.source_ts = v;
}

void TReceivedStream::Setoutput_ts(std::int64_t v)
{
  std::lock_guard lock(FCs);
  FParam.output_pts = v;
}

void TReceivedStream::Setcodec_id(int v)
{
  std::lock_guard lock(FCs);
  FParam.codec_id = v;
}

void TReceivedStream::Setraw_data(bool v)
{
  std::lock_guard lock(FCs);
  FParam.raw_data = v;
}

void TReceivedStream::SetTag(int v)
{
  std::lock_guard lock(FCs);
  FParam.tag = v;
}

// A listed stream is changed under the list's lock, since its neighbours and the selection mode
// may change too; one without a list only swaps its own flag. Setting the value it already has
// tells the engine nothing.
void TReceivedStream::Setselected(bool v)
{
  bool changed = false;
  if (TReceivedStreamList* list = Flist.load())
    changed = list->changeSelection(*this, v);
  else
    changed = FSelected.exchange(v) != v;
  // Told with no lock held: the engine may read the stream and the list back.
  if (changed && FEngine) FEngine->StreamChanged(*this);
}

void TReceivedStream::Read_Params(const TPreviewParam& in)
{
  std::lock_guard lock(FCs);
  // Must come before FParam is overwritten, as it compares the new parameters with the stored
  // ones.
  FParam_Changed = in.stream_changed(FParam);
  // A packet without a time keeps the last known one.
  TGroupTimeStamp ts = in.source_ts.GetIsNoPts() ? FParam.source_ts : in.source_ts;
  // A change of group counts as a break even if the producer did not flag it: stored group 1 and a
  // timed packet of group 2 give true. An untimed packet carries the stored group, so only its own
  // flag counts.
  ts.discontinuous = in.source_ts.discontinuous || ts.group != FParam.source_ts.group;
  FParam = in;
  FParam.source_ts = ts;
  // The identity stays what the constructor set, because the list finds streams by these two
  // values.
  FParam.data_type = FDataType;
  FParam.stream_id = FStreamId;
  // The data belongs to the producer and lives only during its post.
  FParam.picture = nullptr;
  FParam.samples = nullptr;
  FParam.subtitle = nullptr;
}

bool TReceivedStream::Write_Params(TPreviewParam& out) const
{
  std::lock_guard lock(FCs);
  out = FParam;
  return true;
}

// ---- list ----

int TReceivedStreamList::Count() const
{
  std::lock_guard lock(FLock);
  return int(FItems.size());
}

IReceivedStreamPtr TReceivedStreamList::Getstream(int index) const
{
  std::lock_guard lock(FLock);
  if (index < 0 || std::size_t(index) >= FItems.size()) return nullptr;
  return FItems[std::size_t(index)];
}

int TReceivedStreamList::GetSelected_id(int kind) const
{
  const IReceivedStreamPtr s = GetSelected(kind);
  return s ? s->Getstream_id() : -1;
}

// A negative id deselects whatever is selected of that kind. An id that matches no stream of the
// kind changes nothing, so the current selection stays.
void TReceivedStreamList::SetSelected_id(int kind, int id)
{
  // The streams are told after the list's lock is released (see Setselected).
  std::vector<std::shared_ptr<TReceivedStream>> targets;
  {
    std::lock_guard lock(FLock);
    for (const auto& s : FItems)
      if (s->FDataType == kind && (id < 0 ? s->FSelected.load() : s->FStreamId == id)) targets.push_back(s);
  }
  for (const auto& s : targets)
    s->Setselected(id >= 0);
}

IReceivedStreamPtr TReceivedStreamList::GetSelected(int kind) const
{
  std::lock_guard lock(FLock);
  for (const auto& s : FItems)
    if (s->Getdata_type() == kind && s->Getselected()) return s;
  return nullptr;
}

// With a stream given, kind is not looked at; the stream's own kind decides. Null deselects the
// kind.
void TReceivedStreamList::SetSelected(int kind, const IReceivedStreamPtr& stream)
{
  if (stream) {
    stream->Setselected(true);
    return;
  }
  SetSelected_id(kind, -1);
}

bool TReceivedStreamList::find(int data_type, int stream_id, IReceivedStreamPtr& stream) const
{
  std::lock_guard lock(FLock);
  for (const auto& s : FItems)
    if (s->Getdata_type() == data_type && s->Getstream_id() == stream_id) {
      stream = s;
      return true;
    }
  return false;
}

bool TReceivedStreamList::find(int stream_tag, IReceivedStreamPtr& stream) const
{
  std::lock_guard lock(FLock);
  for (const auto& s : FItems)
    if (s->GetTag() == stream_tag) {
      stream = s;
      return true;
    }
  return false;
}

void TReceivedStreamList::Clear()
{
  std::lock_guard lock(FLock);
  FSelectionMode = PBM_NONE;
  // Callers may still hold these streams, so the back pointer is cut before the list lets go of
  // them; from then on each one handles its selection alone.
  for (auto& s : FItems)
    s->Flist.store(nullptr);
  FItems.clear();
}

// Search and insertion happen under one lock, so two threads adding the same kind and id end up
// with the same stream, and only one of them sees added as true.
std::shared_ptr<TReceivedStream> TReceivedStreamList::Add(IPreviewEngine* engine, const TPreviewParam& param,
                                                          bool& added)
{
  std::lock_guard lock(FLock);
  added = false;
  for (const auto& s : FItems)
    if (s->Getdata_type() == param.data_type && s->Getstream_id() == param.stream_id) return s;
  auto s = std::make_shared<TReceivedStream>(this, engine, param);
  FItems.push_back(s);
  added = true;
  return s;
}

// Setselected reads the list pointer without the lock, so membership is checked again once the
// lock is held. The result tells whether the flag really changed.
bool TReceivedStreamList::changeSelection(TReceivedStream& stream, bool selected)
{
  std::lock_guard lock(FLock);
  // Cleared from the list meanwhile: the stream stands alone.
  if (stream.Flist.load() != this) return stream.FSelected.exchange(selected) != selected;
  if (stream.FSelected.load() == selected) return false;
  const int kind = stream.FDataType;
  // Without multiselect a kind has one selected stream at most. The others are switched off
  // silently: only the stream passed in is reported to its engine.
  if (selected && !FMultiselect)
    for (auto& s : FItems)
      if (s.get() != &stream && s->FDataType == kind) s->FSelected = false;
  if (IsVideoOrAudio(kind)) FSelectionMode = NextSelectionMode(FSelectionMode, kind, selected);
  stream.FSelected = selected;
  return true;
}

// ---- post box ----

TPostBox::TPostBox(IPreviewEngine* video_engine, IPreviewEngine* audio_engine)
    : FVideo(video_engine), FAudio(audio_engine)
{
}

TPostBox::~TPostBox()
{
  // Streams held elsewhere can outlive the box, so their pointers to the list are cleared first.
  FStreams.Clear();
}

void TPostBox::notify(TPostBoxEvent e, IReceivedStreamPtr s)
{
  if (OnEvent) OnEvent(e, std::move(s));
}

bool TPostBox::GetSeekEnabled() const
{
  std::lock_guard lock(FSeek_Cs);
  return FSeek_State != ssDisabled && FSeek_State != ssFailed;
}

void TPostBox::SetSeekEnabled(bool v)
{
  std::lock_guard lock(FSeek_Cs);
  if (!v)
    FSeek_State = ssDisabled;
  else if (FSeek_State == ssDisabled || FSeek_State == ssFailed)
    FSeek_State = ssArmed;
}

bool TPostBox::GetSeekArmed() const
{
  std::lock_guard lock(FSeek_Cs);
  return FSeek_State == ssArmed;
}

TSeekState TPostBox::SeekState() const
{
  std::lock_guard lock(FSeek_Cs);
  return FSeek_State;
}

float TPostBox::SeekTo() const
{
  std::lock_guard lock(FSeek_Cs);
  return FSeek_To;
}

// Ignored for negative positions and unless the state is armed or requested. A newer request
// replaces one not yet picked up, but after Seek_pending has reported the target it stays fixed
// until the seek is finished.
void TPostBox::SetPlayPosition(float seconds)
{
  std::lock_guard lock(FSeek_Cs);
  if (Fseek_ignore || seconds < 0) return;
  if (FSeek_State != ssArmed && FSeek_State != ssRequested) return;
  // The target is kept in source time: 5 s with an offset of 2 s is stored as 7, and
  // GetPlayPosition subtracts the offset again to show 5.
  FSeek_To = seconds + FPlayOffset;
  FSeek_State = ssRequested;
}

float TPostBox::GetPlayPosition()
{
  float result = 0;
  {
    std::lock_guard lock(FSeek_Cs);
    // While a seek is pending the target is reported, so the position does not jump back to the
    // old place meanwhile.
    if (FSeek_State == ssRequested || FSeek_State == ssNotified) return FSeek_To - FPlayOffset;
  }
  // In real time a started audio engine gives the clock, otherwise a started video engine. Times
  // are in units of 100 ns: a value of 25,000,000 with an offset of 0.5 s gives 2.0 s. With no
  // clock the result is 0.
  if (FRealTime && FAudio && FAudio->Started())
    result = float(double(FAudio->PlaybackTs().value) / 10'000'000.0) - FPlayOffset;
  else if (FVideo && FVideo->Started())
    result = float(double(FVideo->PlaybackTs().value) / 10'000'000.0) - FPlayOffset;
  // FPlayDuration grows to the furthest position seen and never shrinks here.
  if (result > FPlayDuration) FPlayDuration = result;
  return result;
}

// Polled by the producer. Picking up a request marks it notified, yet later calls keep returning
// true with the same target until Seek_complete. While paused, requests wait unless FSeek_in_pause
// is set.
bool TPostBox::Seek_pending(float& seek_to)
{
  if (FPaused && !FSeek_in_pause) return false;
  std::lock_guard lock(FSeek_Cs);
  if (FSeek_State != ssRequested && FSeek_State != ssNotified) return false;
  seek_to = FSeek_To;
  FSeek_State = ssNotified;
  return true;
}

// Returns whether a picked-up request was actually answered. Success moves to ssSuccess, which
// SeekDone must rearm before another request is taken; failure counts as seeking disabled until it
// is enabled or reset again.
bool TPostBox::Seek_complete(bool seek_success)
{
  bool wasNotified = false;
  {
    std::lock_guard lock(FSeek_Cs);
    wasNotified = FSeek_State == ssNotified;
    if (wasNotified) FSeek_State = seek_success ? ssSuccess : ssFailed;
  }
  if (seek_success) {
    // What was queued belongs to the old position.
    if (FVideo) FVideo->ResetPost(false);
    if (FAudio) FAudio->ResetPost(false);
  }
  return wasNotified;
}

void TPostBox::SeekDone()
{
  std::lock_guard lock(FSeek_Cs);
  if (FSeek_State == ssSuccess) FSeek_State = ssArmed;
}

void TPostBox::Start(bool reset_seek)
{
  if (reset_seek) {
    std::lock_guard lock(FSeek_Cs);
    // Drops a pending or failed seek, but seeking that was switched off stays off.
    if (FSeek_State != ssDisabled) FSeek_State = ssArmed;
  }
  FRunning = true;
}

void TPostBox::SetPostAllowed(bool open)
{
  {
    // The flag changes under the mutex the waiting posts use, so a post cannot miss the wake-up
    // between its check and its wait.
    std::lock_guard lock(FGateLock);
    FPost_Allowed = open;
  }
  if (open) FGate.notify_all();
}

bool TPostBox::PostAllowed() const
{
  std::lock_guard lock(FGateLock);
  return FPost_Allowed;
}

bool TPostBox::post_begin()
{
  // The exchange lets one caller open posting; a second call before post_end returns false and the
  // engines are not told twice.
  if (FPosting.exchange(1) != 0) return false;
  if (FVideo) FVideo->Post_begin();
  if (FAudio) FAudio->Post_begin();
  Fpost_Status = 0;
  notify(PBE_POST_STARTED, nullptr);
  return true;
}

bool TPostBox::post_end(int post_status)
{
  // Posting is marked closed before the gate opens below, so a post that wakes there sees 0 and
  // drops its data.
  if (FPosting.exchange(0) != 1) return false;
  if (FVideo) FVideo->Post_end();
  if (FAudio) FAudio->Post_end();
  Fpost_Status = post_status;
  notify(PBE_POST_ENDED, nullptr);
  // A producer waiting at the gate must see that posting closed.
  SetPostAllowed(true);
  return true;
}

bool TPostBox::Stop_Immediate()
{
  // Only the call that finds playback running ends the posting; further calls return false.
  if (!FRunning.exchange(false)) return false;
  post_end(kPostStopped);
  return true;
}

// Real-time posts wait at the gate while the queues are emptied; forced posts and posts outside
// real time pass it. The gate is open afterwards, whatever it was before. Only the video engine
// gets the subtitle flag, as subtitles are posted to it.
void TPostBox::Flush(bool flush_subtitle_buffer)
{
  SetPostAllowed(false);
  if (FVideo) FVideo->ResetPost(flush_subtitle_buffer);
  if (FAudio) FAudio->ResetPost(false);
  SetPostAllowed(true);
}

// Finds or creates the stream and tells whether its data is wanted. Subtitles are wanted even when
// not selected, other kinds only when selected.
bool TPostBox::Accept(const TPreviewParam& param, std::shared_ptr<TReceivedStream>& rs)
{
  rs = nullptr;
  IReceivedStreamPtr existing;
  if (FStreams.find(param.data_type, param.stream_id, existing)) {
    // The cast holds because the list contains only objects made by Add.
    rs = std::static_pointer_cast<TReceivedStream>(existing);
    rs->Read_Params(param);
  } else {
    // Data streams are not recorded; rs stays null, which Post takes as a refusal.
    if (param.data_type == kPreviewData) return false;
    IPreviewEngine* engine = param.data_type == kPreviewAudio ? FAudio : FVideo;
    bool added = false;
    rs = FStreams.Add(engine, param, added);
    if (added) {
      // The first stream of a kind becomes the selected one, before the new-stream event, so a
      // handler already sees the selection and can change it.
      if (!FStreams.GetSelected(param.data_type)) rs->Setselected(true);
      notify(PBE_NEW_STREAM, rs);
    }
  }
  return param.data_type == kPreviewSubtitle || rs->Getselected();
}

bool TPostBox::Accept(const TPreviewParam& param)
{
  std::shared_ptr<TReceivedStream> rs;
  return Accept(param, rs);
}

// Registers a stream from its header alone, before any data is posted, and tells whether its data
// would be taken.
bool TPostBox::post_accept(const AVStream* st)
{
  TPreviewParam param;
  param.Init(st);
  return Accept(param);
}

bool TPostBox::Post(const TPreviewParam& param, bool force)
{
  std::shared_ptr<TReceivedStream> rs;
  const bool taken = Accept(param, rs);
  // Accept has already run, so a stream is listed and its parameters refreshed even when posting
  // is closed.
  if (!rs || FPosting.load() == 0) return false;
  if (!taken) return false; // not the shown stream of its kind
  if (!force && FRealTime) {
    std::unique_lock lock(FGateLock);
    FGate.wait(lock, [&] { return FPost_Allowed; });
  }
  // Posting may have ended during the wait. The data is dropped but reported as taken.
  if (FPosting.load() == 0) return true;
  {
    std::lock_guard lock(FSeek_Cs);
    // Data from before the seek would be thrown away anyway, so it is swallowed with true until
    // the producer completes the seek.
    if (FSeek_State == ssRequested || FSeek_State == ssNotified) return true;
  }
  bool result = false;
  if (param.data_type == kPreviewVideo || param.data_type == kPreviewSubtitle)
    result = FVideo && FVideo->PostStream(param, *rs);
  else if (param.data_type == kPreviewAudio)
    result = FAudio && FAudio->PostStream(param, *rs);
  // Playback starts after the first post has reached its engine. A handler, when set, takes over
  // the start, and Start is not called here.
  if (start_immediately && !FRunning) {
    if (OnStartPlayback)
      OnStartPlayback();
    else
      Start(true);
  }
  return result;
}

// ---- recording engine ----

bool TRecordingEngine::Post(const TPreviewParam& param)
{
  TRecordedUnit u;
  u.param = param;
  u.had_picture = param.picture != nullptr && param.picture_format > 0;
  u.had_subtitle = param.subtitle != nullptr && param.subtitle_format > 0;
  if (param.samples && param.samples_size > 0) {
    const auto* b = static_cast<const std::uint8_t*>(param.samples);
    u.samples.assign(b, b + param.samples_size);
  }
  u.param.picture = nullptr;
  u.param.samples = nullptr;
  u.param.subtitle = nullptr;
  std::lock_guard lock(FLock);
  // A unit without a time leaves the playback time at the last known one.
  if (!param.source_ts.GetIsNoPts()) FLast = param.source_ts;
  FUnits.push_back(std::move(u));
  // Like the picture engine, a subtitle is stored but not reported as shown.
  return param.data_type != kPreviewSubtitle;
}

void TRecordingEngine::Post_begin()
{
  FStarted = true;
}

// FStarted stays set and the recorded units remain available after posting ends.
void TRecordingEngine::Post_end() {}

// Resets are only counted; units recorded earlier are kept, unlike queued data in a playing
// engine.
void TRecordingEngine::ResetPost(bool)
{
  ++FResets;
}

TGroupTimeStamp TRecordingEngine::PlaybackTs() const
{
  std::lock_guard lock(FLock);
  return FLast;
}

// Returns a copy, so the caller can go through it while posts continue.
std::vector<TRecordedUnit> TRecordingEngine::Units() const
{
  std::lock_guard lock(FLock);
  return FUnits;
}

} // namespace qv
