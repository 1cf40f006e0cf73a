/*
 * Models source files laid out on a grid of queue positions (played one after another) and queue
 * ids (side by side at one position), and maps their streams to the numbered outputs of a DVD
 * titleset. map_dvd_output gives the used streams of a position to output slots through
 * register_input, which also settles the output's codec, channels and bit rate; sync_output
 * rebuilds the same links from the stream ids already held. Sources and outputs point at each
 * other with raw pointers, input_sources being indexed by queue position, so both destructors
 * clear the other side. Durations are summed per position, with or without stream delays. The last
 * part turns an audio output and its source into an ordered list of filter stages and feeds it to
 * a chain builder.
 */
#include "project/stream_base.h"
#include "project/files_duration.h"

#include "foundation/clock_text.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/random_generator.h"
#include "project/codec_ids.h"
#include "project/language_names.h"

#include <algorithm>
#include <cmath>
#include <mutex>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/samplefmt.h>
}

namespace qv {

namespace {

// Bits of a DVD stream id that hold the slot number, so that an id and a plain index select the
// same output: for audio, 0x82 & 7 is 2, just as 2 & 7 is. An unknown media type keeps the number
// whole.
std::uint32_t MaskOf(int media_type)
{
  switch (media_type) {
  case kMediaVideo:
    return 3;
  case kMediaAudio:
    return 7;
  case kMediaSubtitle:
    return 31;
  default:
    return 0xFFFFFFFFu;
  }
}

// A stream's label names its language in the program's language: the menu's font may have
// no letter of the language's own script.
std::string LanguagePrefix(const std::string& code)
{
  // Without a known name the prefix is empty, so a label does not begin with a stray comma.
  const std::string name = LanguageLocalName(code);
  return name.empty() ? name : name + ", ";
}

} // namespace

const std::vector<std::string>& AVFileTypeNames()
{
  // The av_file_type property pairs these names with the integer values of the enum, so their
  // order has to follow the enum's; a new type must be inserted at the same place in both.
  static const std::vector<std::string> n{"AVF_AUDIOVIDEO", "AVF_VIDEO", "AVF_AUDIO", "AVF_SUBTITLE"};
  return n;
}

const std::vector<std::string>& AudioFormatNames()
{
  // Same rule as for the file types: the audio_format property casts an index straight to
  // e_audio_format, so a name's place in the list is its value.
  static const std::vector<std::string> n{"af_automatic", "af_ac3_6ch", "af_ac3_2ch",
                                          "af_mpeg_2ch",  "af_pcm_2ch", "af_pcm_6ch"};
  return n;
}

// First stream id of a media type; adding the slot number gives dest_stream_index, so the third
// audio output is 0x80 + 2 = 0x82. No real base is 0, which leaves 0 free to mean that a stream
// has no output.
int DvdStreamBase(int media_type)
{
  switch (media_type) {
  case kMediaVideo:
    return 0xC0;
  case kMediaAudio:
    return 0x80;
  case kMediaSubtitle:
    return 0x20;
  default:
    return 0;
  }
}

// How many outputs of a type a titleset may hold. -1 stands for no limit, which AddStream
// recognises by testing for a limit of at least 0.
int DvdStreamLimit(int media_type)
{
  switch (media_type) {
  case kMediaVideo:
    return 1;
  case kMediaAudio:
    return 8;
  case kMediaSubtitle:
    return 32;
  default:
    return -1;
  }
}

// Speaker mask for a channel count. The number of set bits equals the count, for example 0x60F has
// six, and a changed entry must keep that. A count outside 1 to 8 gives 0.
std::uint32_t ChannelMaskForCount(int channels)
{
  switch (channels) {
  case 1:
    return 0x4;
  case 2:
    return 0x3;
  case 3:
    return 0x7;
  case 4:
    return 0x33;
  case 5:
    return 0x37;
  case 6:
    return 0x60F;
  case 7:
    return 0x70F; // 6.1: 5.1 plus back centre
  case 8:
    return 0x63F;
  default:
    return 0;
  }
}

// Draws an id for a new stream. The generator is shared by the whole process, so the mutex covers
// the four draws that are combined into one id.
std::uint32_t NewStreamUid()
{
  static std::mutex m;
  // Runs once, at the first call: the generator is made with a fixed seed and then seeded again
  // from the processor's time stamp counter, so that separate runs do not all start from the fixed
  // seed's sequence.
  static MTGenerator gen = [] {
    MTGenerator g = MTMake(1518233915u);
    const std::uint64_t tsc = ReadTimeStampCounter();
    MTSeedByArray(g.get(), &tsc, sizeof tsc);
    return g;
  }();
  std::lock_guard lock(m);
  return MTNext(gen.get()) ^ MTNext(gen.get()) ^ MTNext(gen.get()) ^ MTNext(gen.get());
}

// ---- TBase_stream ----------------------------------------------------------------------

TBase_stream::TBase_stream(Collection* c) : CollectionItem(c)
{
  // A stream has an id from the moment it is made; reading a project or assigning another stream
  // replaces it afterwards.
  gen_uid();
}

TBase_stream::~TBase_stream()
{
  // The output holds a raw pointer to this stream. Its entry is set to null rather than erased,
  // because the place in input_sources is the queue position and erasing would shift the later
  // inputs to the wrong positions.
  if (output_stream) {
    auto& in = output_stream->input_sources;
    auto it = std::find(in.begin(), in.end(), this);
    if (it != in.end()) *it = nullptr;
  }
}

void TBase_stream::gen_uid()
{
  // 0 means that no id was given yet; an id already present is kept.
  if (stream_uid == 0) stream_uid = NewStreamUid();
}

// The base stream wins no comparison. select_best_video passes null while it has no candidate yet,
// so an implementation that wants a winner has to accept null and answer true to it.
bool TBase_stream::Better_Than(const TBase_stream*) const
{
  return false;
}

// The file that owns this stream, reached through the owner of its collection. Null when the
// stream is in no collection or the collection belongs to something other than a file, so callers
// test the result.
TBase_av_file* TBase_stream::container() const
{
  auto* c = GetCollection();
  return c ? dynamic_cast<TBase_av_file*>(c->Owner()) : nullptr;
}

const PropTable& TBase_stream::Props() const
{
  using T = TBase_stream;
  // Built once and shared by all streams. Integers arrive as 64 bits and are narrowed by the
  // setters: dest_stream_index keeps its low 8 bits, so 0x81 and the marker 255 survive unchanged.
  // The codec id is converted on the way out and back, so both directions must change together.
  // The link output_stream is not a property; sync_output restores it from dest_stream_index.
  static const PropTable t =
      PropBuilder<T>()
          .Int(
              "stream_uid", [](const T& o) { return o.stream_uid; },
              [](T& o, std::int64_t v) { o.stream_uid = std::uint32_t(v); })
          .Int(
              "st_stream_type", [](const T& o) { return std::uint32_t(o.st_stream_type); },
              [](T& o, std::int64_t v) { o.st_stream_type = int(std::uint32_t(v)); })
          .Int(
              "st_codec_id", [](const T& o) { return CodecIdToStored(o.st_codec_id); },
              [](T& o, std::int64_t v) { o.st_codec_id = CodecIdFromStored(std::uint32_t(v)); })
          .Int(
              "stream_index", [](const T& o) { return o.stream_index; },
              [](T& o, std::int64_t v) { o.stream_index = int(v); })
          .Int(
              "dest_stream_index", [](const T& o) { return o.dest_stream_index; },
              [](T& o, std::int64_t v) { o.dest_stream_index = int(std::uint8_t(v)); })
          .Str(
              "description", [](const T& o) { return o.description; },
              [](T& o, const std::string& v) { o.description = v; })
          .Str(
              "language", [](const T& o) { return o.language; },
              [](T& o, const std::string& v) { o.Setlanguage(v); })
          .Bool(
              "Unsupported", [](const T& o) { return o.Unsupported; },
              [](T& o, bool v) { o.Unsupported = v; })
          .Bool(
              "Discard", [](const T& o) { return o.Discard; }, [](T& o, bool v) { o.Discard = v; })
          .Bool(
              "Copy", [](const T& o) { return o.Copy; }, [](T& o, bool v) { o.Copy = v; })
          .Int(
              "Channels", [](const T& o) { return o.Channels; },
              [](T& o, std::int64_t v) { o.Channels = int(v); })
          .Int(
              "Bitrate", [](const T& o) { return o.Bitrate; },
              [](T& o, std::int64_t v) { o.Bitrate = int(v); })
          .Int(
              "SampleRate", [](const T& o) { return o.SampleRate; },
              [](T& o, std::int64_t v) { o.SampleRate = int(v); })
          .Int(
              "Profile", [](const T& o) { return o.Profile; },
              [](T& o, std::int64_t v) { o.Profile = int(v); })
          .Int(
              "FrameSize", [](const T& o) { return o.FrameSize; },
              [](T& o, std::int64_t v) { o.FrameSize = int(v); })
          .Int64(
              "delay", [](const T& o) { return o.delay; }, [](T& o, std::int64_t v) { o.delay = v; })
          .Int64(
              "Relative_start_time", [](const T& o) { return o.Relative_start_time; },
              [](T& o, std::int64_t v) { o.Relative_start_time = v; })
          .Int64(
              "Relative_end_time", [](const T& o) { return o.Relative_end_time; },
              [](T& o, std::int64_t v) { o.Relative_end_time = v; })
          .Bool(
              "bad_demux_timing", [](const T& o) { return o.bad_demux_timing; },
              [](T& o, bool v) { o.bad_demux_timing = v; })
          .Done();
  return t;
}

// Copies the settings, including stream_uid, so a copy carries the same id as its source.
// output_stream is left alone: the output lists the original stream as its input, not the copy. A
// destination of another class is silently left unchanged.
void TBase_stream::AssignTo(CollectionItem& dest) const
{
  auto* d = dynamic_cast<TBase_stream*>(&dest);
  if (!d) return;
  d->stream_uid = stream_uid;
  d->st_stream_type = st_stream_type;
  d->st_codec_id = st_codec_id;
  d->stream_index = stream_index;
  d->dest_stream_index = dest_stream_index;
  d->description = description;
  d->language = language;
  d->Unsupported = Unsupported, d->Discard = Discard, d->Copy = Copy;
  d->Channels = Channels, d->Bitrate = Bitrate, d->SampleRate = SampleRate;
  d->Profile = Profile, d->FrameSize = FrameSize;
  d->delay = delay, d->Relative_start_time = Relative_start_time, d->Relative_end_time = Relative_end_time;
  d->bad_demux_timing = bad_demux_timing;
  d->sample_fmt = sample_fmt;
  d->need_parsing = need_parsing;
}

// ---- TBase_av_file ---------------------------------------------------------------------

TBase_av_file::TBase_av_file(Collection* c) : CollectionItem(c) {}

const PropTable& TBase_av_file::Props() const
{
  using T = TBase_av_file;
  // av_file_type is clamped on reading, so a stored 9 becomes AVF_SUBTITLE and -1 the first type.
  // The position goes through SetQueue_Pos, while the user duration is read through its accessor
  // but written straight to the field behind it.
  static const PropTable t =
      PropBuilder<T>()
          .Str(
              "file_name", [](const T& o) { return o.file_name; },
              [](T& o, const std::string& v) { o.file_name = v; })
          .Enum(
              "av_file_type", AVFileTypeNames(), [](const T& o) { return o.av_file_type; },
              [](T& o, int v) { o.av_file_type = EAVFileType(std::clamp(v, 0, int(AVF_SUBTITLE))); })
          .Str(
              "file_type", [](const T& o) { return o.file_type; },
              [](T& o, const std::string& v) { o.file_type = v; })
          .Coll("TypeSettings", [](T& o) { return &o.TypeSettings; })
          .Int(
              "Queue_ID", [](const T& o) { return o.Queue_ID; },
              [](T& o, std::int64_t v) { o.Queue_ID = int(v); })
          .Int(
              "Queue_Pos", [](const T& o) { return o.queue_pos_; },
              [](T& o, std::int64_t v) { o.SetQueue_Pos(int(v)); })
          .Int64(
              "duration_from_file", [](const T& o) { return o.duration_from_file; },
              [](T& o, std::int64_t v) { o.duration_from_file = v; })
          .Int64(
              "duration_from_user", [](const T& o) { return o.duration_from_user(); },
              [](T& o, std::int64_t v) { o.duration_user_ = v; })
          .Done();
  return t;
}

// Copies the file's own fields and its type settings. The streams are not copied here.
void TBase_av_file::AssignTo(CollectionItem& dest) const
{
  auto* d = dynamic_cast<TBase_av_file*>(&dest);
  if (!d) return;
  d->queue_pos_ = queue_pos_;
  d->Queue_ID = Queue_ID;
  d->duration_from_file = duration_from_file;
  d->duration_user_ = duration_user_;
  d->av_file_type = av_file_type;
  d->file_name = file_name;
  d->file_type = file_type;
  d->TypeSettings.Assign(TypeSettings);
}

// Appends to the list without clearing it, so that the streams of several files can be gathered by
// repeated calls. Returns how many this file added, not the length of the list.
int TBase_av_file::list_all_streams(std::vector<TBase_stream*>& list) const
{
  for (int i = 0; i < base_stream_count(); ++i)
    list.push_back(base_stream(i));
  return base_stream_count();
}

// Start of this file on the common time line: the sum of what the earlier positions last, with
// delays counted. If positions 0 and 1 last 60 s and 30 s, a file at position 2 starts at 90 s. A
// file outside a TBase_av_files collection starts at 0.
std::int64_t TBase_av_file::pos_start_time() const
{
  auto* files = dynamic_cast<TBase_av_files*>(GetCollection());
  if (!files) return 0;
  std::int64_t t = 0;
  for (int p = 0; p < queue_pos_; ++p)
    t += files->duration_at_pos(p);
  return t;
}

// Number of information rows shown before the stream rows. It must equal the length of the
// matching table in Stream_info_type, which is indexed by any row below this number.
int TBase_av_file::FixedInfoRows() const
{
  switch (av_file_type) {
  case AVF_AUDIOVIDEO:
  case AVF_VIDEO:
    return 6;
  case AVF_AUDIO:
    return 3;
  case AVF_SUBTITLE:
    return 4;
  }
  return 0;
}

int TBase_av_file::Stream_info_count() const
{
  return FixedInfoRows() + base_stream_count();
}

// Stream shown in a row, null for the fixed rows and for rows past the last stream. An audio file
// has 3 fixed rows, so row 4 is its stream 1.
TBase_stream* TBase_av_file::stream_by_info_index(int row) const
{
  const int r = row - FixedInfoRows();
  return r >= 0 && r < base_stream_count() ? base_stream(r) : nullptr;
}

int TBase_av_file::Stream_info_type(int row) const
{
  // Per file type, the kind of information that stands in each fixed row. The kinds are shared by
  // the tables, so getstream_info_value needs no file type: row 1 of an audio file is kind 2, the
  // duration.
  static const int av[] = {0, 1, 2, 3, 4, 5}, a[] = {0, 2, 5}, s[] = {0, 2, 4, 5};
  const int fixed = FixedInfoRows();
  if (row < fixed) {
    if (av_file_type == AVF_AUDIO) return a[row];
    if (av_file_type == AVF_SUBTITLE) return s[row];
    return av[row];
  }
  // Stream rows are numbered from 100 to stay apart from the fixed kinds; row 4 of an audio file
  // gives 101.
  return 100 + (row - fixed);
}

std::string TBase_av_file::getstream_info_value(int type) const
{
  switch (type) {
  case 0:
    return file_type;
  case 2: {
    // Durations are kept in microseconds; the clock text takes milliseconds.
    return ClockTextMs(duration_from_user() / 1000);
  }
  case 4:
    return std::to_string(TypeSettings.Count());
  case 5:
    return std::to_string(base_stream_count());
  // Kinds without a text here, such as 1, 3 and the stream rows from 100 on, give an empty string.
  default:
    return {};
  }
}

// ---- TBase_av_files --------------------------------------------------------------------

int TBase_av_files::pos_count() const
{
  // One past the highest position in use, so gaps count too: files at positions 0 and 3 give 4.
  // Loops over positions must therefore expect some without files. An empty collection gives 0.
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    n = std::max(n, av_Files(i)->Queue_Pos() + 1);
  return n;
}

int TBase_av_files::id_count() const
{
  // One past the highest id, gaps included. A file with id -1 adds nothing, since -1 + 1 is 0.
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    n = std::max(n, av_Files(i)->Queue_ID + 1);
  return n;
}

// When several files share the place, the first in collection order is returned; null when there
// is none.
TBase_av_file* TBase_av_files::av_file_at_posid(int pos, int id) const
{
  for (int i = 0; i < Count(); ++i)
    if (av_Files(i)->Queue_Pos() == pos && av_Files(i)->Queue_ID == id) return av_Files(i);
  return nullptr;
}

// Takes the id first and the position second, the reverse of av_file_at_posid. The file argument
// is overwritten in either case, with null when nothing is found.
bool TBase_av_files::find_av_file(int id, int pos, TBase_av_file*& file) const
{
  file = av_file_at_posid(pos, id);
  return file != nullptr;
}

int TBase_av_files::av_file_count_at_pos(int pos) const
{
  return list_at_pos(pos, nullptr, false);
}

// Set of the file types at a position, one bit per type: a video file beside an audio file gives
// (1u << AVF_VIDEO) | (1u << AVF_AUDIO). No file gives 0.
EAVFileTypes TBase_av_files::av_file_types_at_pos(int pos) const
{
  EAVFileTypes set = 0;
  for (int i = 0; i < Count(); ++i)
    if (av_Files(i)->Queue_Pos() == pos) set |= 1u << av_Files(i)->av_file_type;
  return set;
}

// Files at one position. Found files are appended to the list, which is not cleared; with a null
// list they are merely counted, as av_file_count_at_pos does. Sorting is by id and stable, so
// files with equal ids stay in collection order.
int TBase_av_files::list_at_pos(int pos, std::vector<TBase_av_file*>* list, bool sorted) const
{
  std::vector<TBase_av_file*> found;
  for (int i = 0; i < Count(); ++i)
    if (av_Files(i)->Queue_Pos() == pos) found.push_back(av_Files(i));
  if (sorted)
    std::stable_sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->Queue_ID < b->Queue_ID; });
  if (list) list->insert(list->end(), found.begin(), found.end());
  return int(found.size());
}

// The counterpart of list_at_pos along the queue: files of one id, ordered by position when sorted
// is set. It appends in the same way and also accepts a null list.
int TBase_av_files::list_at_id(int id, std::vector<TBase_av_file*>* list, bool sorted) const
{
  std::vector<TBase_av_file*> found;
  for (int i = 0; i < Count(); ++i)
    if (av_Files(i)->Queue_ID == id) found.push_back(av_Files(i));
  if (sorted)
    std::stable_sort(found.begin(), found.end(),
                     [](auto* a, auto* b) { return a->Queue_Pos() < b->Queue_Pos(); });
  if (list) list->insert(list->end(), found.begin(), found.end());
  return int(found.size());
}

int TBase_av_files::list_stream_at_pos(int pos, std::vector<TBase_stream*>& list) const
{
  // Unlike the other listing methods, this one starts from an empty list, so callers can reuse one
  // vector from position to position.
  list.clear();
  std::vector<TBase_av_file*> files;
  // Sorted by id, because map_dvd_output hands out output slots in the order of this list: the
  // streams of id 0 come before those of id 1.
  list_at_pos(pos, &files, true);
  for (auto* f : files)
    f->list_all_streams(list);
  return int(list.size());
}

// Gathers the streams file by file in collection order, whatever their positions, and appends them
// to the list.
int TBase_av_files::list_all_streams(std::vector<TBase_stream*>& list) const
{
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    n += av_Files(i)->list_all_streams(list);
  return n;
}

// Finds the file that ends each queue id, the one with the highest position. With id 0 at
// positions 0 to 2 and id 1 at 0 and 1, the list gets the file at position 2 and then the one at
// position 1. Ids without a file add nothing, and negative ids are not looked at.
int TBase_av_files::list_ending(std::vector<TBase_av_file*>& list) const
{
  int n = 0;
  for (int id = 0; id < id_count(); ++id) {
    TBase_av_file* best = nullptr;
    for (int i = 0; i < Count(); ++i)
      if (auto* f = av_Files(i); f->Queue_ID == id && (!best || f->Queue_Pos() > best->Queue_Pos())) best = f;
    if (best) list.push_back(best), ++n;
  }
  return n;
}

namespace {

bool hasPictures(const TBase_av_file& f)
{
  return f.av_file_type == AVF_VIDEO || f.av_file_type == AVF_AUDIOVIDEO;
}

// The delay of a file's pictures: that of its video stream in use, else of its first one.
std::int64_t pictureDelay(const TBase_av_file& f)
{
  // A file without a video stream has a picture delay of 0.
  std::int64_t delay = 0;
  for (int k = 0; k < f.base_stream_count(); ++k)
    if (const TBase_stream* s = f.base_stream(k); s && s->st_stream_type == kMediaVideo) {
      delay = s->delay;
      if (!s->is_discarded()) break;
    }
  return delay;
}

// The first file with pictures at a position; null when none.
const TBase_av_file* videoAt(const TBase_av_files& files, int pos)
{
  for (int i = 0; i < files.Count(); ++i)
    if (const TBase_av_file* f = files.av_Files(i); f->Queue_Pos() == pos && hasPictures(*f)) return f;
  return nullptr;
}

} // namespace

// Length of a position with stream delays left out. A file with pictures decides alone; without
// one the longest file counts, so sounds of 100 s and 120 s give 120 s. Subtitle files are
// ignored, and a position holding nothing else lasts 0.
std::int64_t FilesDurationAtPos(const TBase_av_files& files, int pos)
{
  if (const TBase_av_file* video = videoAt(files, pos)) return video->duration_from_user();
  std::int64_t d = 0;
  for (int i = 0; i < files.Count(); ++i)
    if (const TBase_av_file* f = files.av_Files(i); f->Queue_Pos() == pos && f->av_file_type != AVF_SUBTITLE)
      d = std::max(d, f->duration_from_user());
  return d;
}

std::int64_t TBase_av_files::duration_at_pos(int pos) const
{
  // Its pictures and its own sound each last the video file's length, moved by their delays;
  // a sound file beside it lasts its own length, moved by its delay. The earliest delay of
  // them all starts at the position's start, the latest end ends it.
  const TBase_av_file* video = videoAt(*this, pos);
  // Without pictures there is no common start to measure delays from, so the plain length is used.
  if (!video) return FilesDurationAtPos(*this, pos);
  const std::int64_t length = video->duration_from_user();
  // Example: pictures of 60 s with no delay beside a sound file of 61 s delayed by -0.5 s. The
  // earliest start becomes -0.5 s and the latest end 60.5 s, so the position lasts 61 s.
  std::int64_t earliest = pictureDelay(*video), end = length + earliest;
  for (int i = 0; i < Count(); ++i) {
    const TBase_av_file* f = av_Files(i);
    if (f->Queue_Pos() != pos || f->av_file_type == AVF_SUBTITLE) continue;
    // Sound inside the video file is taken to last as long as the pictures; a separate file brings
    // its own length. Discarded sound streams are skipped below, so they cannot stretch the
    // position.
    const std::int64_t lasts = f == video ? length : f->duration_from_user();
    for (int k = 0; k < f->base_stream_count(); ++k)
      if (const TBase_stream* s = f->base_stream(k);
          s && s->st_stream_type == kMediaAudio && !s->is_discarded()) {
        earliest = std::min(earliest, s->delay);
        end = std::max(end, lasts + s->delay);
      }
  }
  return end - earliest;
}

// Sum over the positions without stream delays; TotalDuration is the same sum with them. The two
// differ as soon as a sound or picture delay widens a position that has pictures.
std::int64_t FilesDuration(const TBase_av_files& files)
{
  std::int64_t t = 0;
  for (int p = 0; p < files.pos_count(); ++p)
    t += FilesDurationAtPos(files, p);
  return t;
}

std::int64_t TBase_av_files::TotalDuration() const
{
  std::int64_t t = 0;
  for (int p = 0; p < pos_count(); ++p)
    t += duration_at_pos(p);
  return t;
}

// Closes the gaps in positions and ids while keeping their order, then tells whether the layout is
// regular. The renumbering is done even when the answer is false.
bool TBase_av_files::fix_positions()
{
  const int np = pos_count();
  // -1 marks a position without files and 0 one in use; the pass after that replaces the zeros by
  // consecutive numbers. Files at positions 0, 2 and 5 end up at 0, 1 and 2. Each entry is tested
  // before it is overwritten, so the new number 0 is not mistaken for the mark.
  std::vector<int> pos_map(std::size_t(np), -1);
  for (int i = 0; i < Count(); ++i)
    pos_map[std::size_t(av_Files(i)->Queue_Pos())] = 0;
  for (int p = 0, k = 0; p < np; ++p)
    if (pos_map[std::size_t(p)] == 0) pos_map[std::size_t(p)] = k++;
  for (int i = 0; i < Count(); ++i)
    av_Files(i)->SetQueue_Pos(pos_map[std::size_t(av_Files(i)->Queue_Pos())]);

  // The same for the ids, except that files with a negative id are passed over and keep it, as it
  // cannot index the map.
  const int ni = id_count();
  std::vector<int> id_map(std::size_t(std::max(ni, 0)), -1);
  for (int i = 0; i < Count(); ++i)
    if (av_Files(i)->Queue_ID >= 0) id_map[std::size_t(av_Files(i)->Queue_ID)] = 0;
  for (int p = 0, k = 0; p < ni; ++p)
    if (id_map[std::size_t(p)] == 0) id_map[std::size_t(p)] = k++;
  for (int i = 0; i < Count(); ++i)
    if (av_Files(i)->Queue_ID >= 0) av_Files(i)->Queue_ID = id_map[std::size_t(av_Files(i)->Queue_ID)];

  // Regular means that position 0 has pictures, and that each later position has pictures too and
  // as many files as position 0. A single position needs nothing but the pictures; an empty
  // collection fails because it has no types at position 0.
  constexpr EAVFileTypes video = (1u << AVF_AUDIOVIDEO) | (1u << AVF_VIDEO);
  if ((av_file_types_at_pos(0) & video) == 0) return false;
  const int count = pos_count();
  if (count <= 1) return true;
  const int first = av_file_count_at_pos(0);
  for (int p = 1; p < count; ++p)
    if (av_file_count_at_pos(p) != first || (av_file_types_at_pos(p) & video) == 0) return false;
  return true;
}

// Exchanges two positions and returns the number of files moved.
int TBase_av_files::Swap_Queue_Pos(int old_pos, int new_pos)
{
  int n = 0;
  std::vector<TBase_av_file*> a, b;
  // Both lists are filled before anything moves. Listing new_pos after the first loop would also
  // find the files just moved there and send them back.
  list_at_pos(old_pos, &a, false);
  list_at_pos(new_pos, &b, false);
  for (auto* f : a)
    f->SetQueue_Pos(new_pos), ++n;
  for (auto* f : b)
    f->SetQueue_Pos(old_pos), ++n;
  return n;
}

// Carries a stream's Discard flag to the stream with the same index in the other files of its
// queue id, so that a choice made in one file holds along the queue. Returns how many streams
// changed; files with fewer streams are passed over. A null stream, or one outside a file, changes
// nothing.
int TBase_av_files::sync_stream_queue(const TBase_stream* stream)
{
  if (!stream) return 0;
  const TBase_av_file* file = stream->container();
  if (!file) return 0;
  const int index = stream->Index();
  int n = 0;
  for (int i = 0; i < Count(); ++i) {
    auto* f = av_Files(i);
    if (f == file || f->Queue_ID != file->Queue_ID) continue;
    if (TBase_stream* s = index < f->base_stream_count() ? f->base_stream(index) : nullptr;
        s && s->Discard != stream->Discard) {
      s->Discard = stream->Discard;
      ++n;
    }
  }
  return n;
}

// Leaves the best video stream of a position in use and discards its other video streams.
// sync_stream_queue repeats each choice along the queue, so a later position can change the flags
// set at an earlier one.
bool TBase_av_files::select_best_video()
{
  bool kept = false;
  std::vector<TBase_stream*> streams;
  for (int p = 0; p < pos_count(); ++p) {
    if (list_stream_at_pos(p, streams) == 0) continue;
    TBase_stream* best = nullptr;
    for (auto* s : streams) {
      if (s->st_stream_type != kMediaVideo) continue;
      // Compared before s is switched off, so that Better_Than sees the Discard flag as it stood
      // at this point.
      const bool better = s->Better_Than(best);
      s->Discard = true; // every candidate off, the best back on below
      sync_stream_queue(s);
      if (better) best = s;
    }
    if (best) {
      best->Discard = false;
      sync_stream_queue(best);
    }
    kept = best != nullptr;
  }
  return kept;
}

// Rebuilds the outputs from the streams in use: unlink the streams, save the outputs' settings,
// clear the outputs, place the streams position by position, then restore the settings by index.
// Positions are renumbered on the way. Returns whether the outputs have no gaps; without an output
// object nothing is done and the answer is false.
bool TBase_av_files::map_dvd_output()
{
  if (!output_) return false;
  std::vector<TBase_stream*> all;
  list_all_streams(all);
  // From here on 0 means without output, which is what a discarded stream keeps. Since
  // output_stream is null as well, the outputs destroyed by Clear leave these streams alone.
  for (auto* s : all)
    s->output_stream = nullptr, s->dest_stream_index = 0;
  // The settings have to be saved before Clear destroys the outputs. Video outputs are not saved.
  output_->audio.Push_State();
  output_->subtitle.Push_State();
  output_->Clear();

  // Taken once, before any renumbering. The new number p does not run ahead of pos, so files that
  // were moved are not met again by the scan.
  const int np = pos_count();
  std::vector<TBase_stream*> streams;
  std::vector<int> empty_positions;
  int p = 0;
  for (int pos = 0; pos < np; ++pos) {
    std::vector<TBase_av_file*> files;
    list_at_pos(pos, &files, true);
    // A position without streams is set aside for the end if it has files; a number that no file
    // uses simply disappears.
    if (list_stream_at_pos(pos, streams) == 0) {
      if (!files.empty()) empty_positions.push_back(pos);
      continue;
    }
    // Next slot to try for each media type at this position. It is indexed by the type after
    // ostreams has accepted that type.
    int k[4] = {0, 0, 0, 0};
    for (auto* f : files)
      f->SetQueue_Pos(p);
    for (auto* s : streams) {
      if (s->Unsupported) {
        // 255 marks a stream that was wanted but has no place on the disc, as opposed to 0 for one
        // left out by choice. sync_output links neither.
        s->dest_stream_index = 255;
        continue;
      }
      if (s->Discard) continue;
      const int type = s->st_stream_type;
      Tbase_output_streams* outs = output_->ostreams(type);
      if (!outs) {
        s->dest_stream_index = 255; // data streams have no DVD output
        continue;
      }
      const int limit = DvdStreamLimit(type);
      // A reference, so the count carries over to the next stream of the same type at this
      // position.
      int& kk = k[type];
      bool done = false;
      // Tries slots until one accepts the stream at position p, adding an output when the next
      // slot does not exist yet. The second audio stream of the first position finds one output,
      // adds another and gets 0x80 + 1 = 0x81. A ninth audio stream starts at the limit of 8 and
      // gets 255.
      while (kk < limit) {
        Tbase_output_stream* o = outs->Streams(kk);
        if (!o && outs->Count() == kk) o = outs->AddStream();
        if (o && o->register_input(s, p)) {
          done = true;
          break;
        }
        ++kk;
      }
      s->dest_stream_index = done ? DvdStreamBase(type) + kk : 255;
      // Moves past the slot just filled, so that two streams of one position do not compete for
      // the same output.
      ++kk;
    }
    ++p;
  }
  // Files without streams keep positions of their own after the used ones, so two
  // positions never end up sharing one number.
  for (int pos : empty_positions) {
    // The test for streams is needed because used files may already have been moved onto this
    // number: if position 0 has no streams and position 1 does, the used files go to 0 first, and
    // those without streams then go to 1.
    std::vector<TBase_av_file*> files;
    for (int i = 0; i < Count(); ++i)
      if (av_Files(i)->Queue_Pos() == pos && av_Files(i)->base_stream_count() == 0)
        files.push_back(av_Files(i));
    for (auto* f : files)
      f->SetQueue_Pos(p);
    ++p;
  }
  // Done once the inputs are in place, since restoring an audio output works out its codec again
  // from its first input. True asks for the project's audio settings instead of the saved ones.
  output_->audio.Pop_State(true);
  output_->subtitle.Pop_State(true);
  return output_->Is_GapLess();
}

// Works the other way round from map_dvd_output: the outputs and the ids in dest_stream_index
// already exist, and the pointers between streams and outputs are rebuilt from them. Both must be
// complete before the call.
void TBase_av_files::sync_output()
{
  if (!output_) return;
  for (int t : {kMediaVideo, kMediaAudio, kMediaSubtitle})
    if (auto* outs = output_->ostreams(t))
      for (int i = 0; i < outs->Count(); ++i)
        outs->ItemAs<Tbase_output_stream>(i)->input_sources.clear();
  const int np = pos_count();
  for (int i = 0; i < Count(); ++i) {
    auto* f = av_Files(i);
    for (int k = 0; k < f->base_stream_count(); ++k) {
      TBase_stream* s = f->base_stream(k);
      s->output_stream = nullptr;
      if (s->dest_stream_index == 0 || s->dest_stream_index == 255) continue;
      auto* outs = output_->ostreams(s->st_stream_type);
      // The stored id can be passed as it is, because Streams cuts it down to the slot number:
      // 0x81 selects audio output 1.
      Tbase_output_stream* o = outs ? outs->Streams(s->dest_stream_index) : nullptr;
      if (!o) {
        // A damaged file names an output that was not stored.
        LogAddFmt(LK_WARNING, "Stream %d of \"%s\" refers to a missing output stream 0x%x",
                  {s->stream_index, f->file_name, s->dest_stream_index});
        // Back to 0, so that the stream counts as having no output from now on.
        s->dest_stream_index = 0;
        continue;
      }
      // One entry per position, so that a position without an input shows up as null, which
      // gapless reports. Queue_Pos is below np by the way pos_count is worked out.
      if (int(o->input_sources.size()) < np) o->input_sources.resize(std::size_t(np), nullptr);
      o->input_sources[std::size_t(f->Queue_Pos())] = s;
      s->output_stream = o;
    }
  }
}

// ---- Tbase_output_stream ---------------------------------------------------------------

Tbase_output_stream::~Tbase_output_stream()
{
  // Releases the inputs that still point here; a stream already handed to another output keeps its
  // link and its id.
  for (auto* s : input_sources)
    if (s && s->output_stream == this) s->output_stream = nullptr, s->dest_stream_index = 0;
}

Tbase_output_streams* Tbase_output_stream::Streams() const
{
  return dynamic_cast<Tbase_output_streams*>(GetCollection());
}

// -1 when the output stands outside a collection. That matches no media type, so the audio
// settings and the codec choice in register_input are skipped.
int Tbase_output_stream::media_type() const
{
  auto* c = Streams();
  return c ? c->media_type() : -1;
}

// Null when the output is in no collection or the collection has no titleset as owner, as with the
// saved copies made by Push_State. The methods that ask for the project or the video standard
// therefore need a null test.
const ITitlesetNode* Tbase_output_stream::owner_titleset() const
{
  auto* c = GetCollection();
  return c ? dynamic_cast<const ITitlesetNode*>(c->Owner()) : nullptr;
}

const IProjectDefaults* Tbase_output_stream::owner_DVD() const
{
  auto* node = owner_titleset();
  return node ? node->OwnerProject() : nullptr;
}

const PropTable& Tbase_output_stream::Props() const
{
  using T = Tbase_output_stream;
  // Several setters do more than store. thumb_label raises user_thumb, so a user_thumb applied
  // after it puts the stored flag back, while language rewrites the label as long as user_thumb is
  // off. Keep this in mind before changing the order of the entries. The channel count keeps its
  // low 8 bits.
  static const PropTable t =
      PropBuilder<T>()
          .Str(
              "thumb_label", [](const T& o) { return o.thumb_label; },
              [](T& o, const std::string& v) { o.Setthumb_label(v); })
          .Str(
              "thumb_style", [](const T& o) { return o.thumb_style; },
              [](T& o, const std::string& v) { o.thumb_style = v; })
          .Bool(
              "user_thumb", [](const T& o) { return o.user_thumb; }, [](T& o, bool v) { o.user_thumb = v; })
          .Int(
              "st_codec_id", [](const T& o) { return CodecIdToStored(o.st_codec_id); },
              [](T& o, std::int64_t v) { o.st_codec_id = CodecIdFromStored(std::uint32_t(v)); })
          .Int(
              "channels", [](const T& o) { return o.channels; },
              [](T& o, std::int64_t v) { o.channels = int(std::uint8_t(v)); })
          .Int(
              "bit_rate", [](const T& o) { return o.bit_rate; },
              [](T& o, std::int64_t v) { o.bit_rate = int(v); })
          .Bool(
              "default_stream", [](const T& o) { return o.default_stream; },
              [](T& o, bool v) { o.Setdefault_stream(v); })
          .Bool(
              "source_copy", [](const T& o) { return o.source_copy; },
              [](T& o, bool v) { o.source_copy = v; })
          .Str(
              "language", [](const T& o) { return o.language; },
              [](T& o, const std::string& v) { o.Setlanguage(v); })
          .Enum(
              "audio_format", AudioFormatNames(), [](const T& o) { return o.audio_format; },
              [](T& o, int v) { o.Setaudio_format(e_audio_format(std::clamp(v, 0, int(af_pcm_6ch)))); })
          .Bool(
              "no_dts", [](const T& o) { return o.no_dts; }, [](T& o, bool v) { o.Setno_dts(v); })
          .Int(
              "audio_boost", [](const T& o) { return o.audio_boost; },
              [](T& o, std::int64_t v) { o.Setaudio_boost(int(v)); })
          .Done();
  return t;
}

void Tbase_output_stream::AssignTo(CollectionItem& dest) const
{
  auto* d = dynamic_cast<Tbase_output_stream*>(&dest);
  if (!d) return;
  // Fields are copied directly rather than through the setters, which would build a new label or
  // work out the codec again from inputs the copy does not have.
  d->language = language;
  d->default_stream = default_stream;
  d->thumb_label = thumb_label;
  d->thumb_style = thumb_style;
  d->user_thumb = user_thumb;
  d->st_codec_id = st_codec_id;
  d->channels = channels;
  d->bit_rate = bit_rate;
  d->source_copy = source_copy;
  d->no_dts = no_dts;
  d->audio_format = audio_format;
  d->audio_boost = audio_boost;
  // The copy gets room for as many inputs, but not the inputs: the source streams keep pointing at
  // the original output.
  d->input_sources.resize(input_sources.size(), nullptr);
}

void Tbase_output_stream::SetIndex(int new_index)
{
  // The collection is put into its new order first, so that the loop below can number the outputs
  // by their new places.
  CollectionItem::SetIndex(new_index);
  auto* c = Streams();
  if (!c) return;
  const int type = c->media_type();
  // Mask that keeps the base of a stream id and clears its slot number. When audio output 2 moves
  // to the front, its inputs go from 0x82 to (0x82 & 0xF8) | 0 = 0x80, and those of the former
  // output 0 go from 0x80 to 0x81.
  int clear;
  switch (type) {
  case kMediaVideo:
    clear = 0xFC;
    break;
  case kMediaAudio:
    clear = 0xF8;
    break;
  case kMediaSubtitle:
    clear = 0xE0;
    break;
  default:
    return;
  }
  // Every output between the old and the new place moved too: renumber them all, so two
  // outputs never claim one id.
  for (int i = 0; i < c->Count(); ++i)
    for (auto* s : c->ItemAs<Tbase_output_stream>(i)->input_sources)
      if (s && s->dest_stream_index != 0 && s->dest_stream_index != 255)
        s->dest_stream_index = (s->dest_stream_index & clear) | i;
}

void Tbase_output_stream::Setlanguage(const std::string& v)
{
  language = v;
  // A label that the user has not typed follows the language; one that the user has typed stays.
  if (!user_thumb) thumb_label = stream_description();
}

void Tbase_output_stream::Setthumb_label(const std::string& v)
{
  // Setting the same text again does not count as a user's choice, so an automatic label goes on
  // following the stream.
  if (v == thumb_label) return;
  thumb_label = v;
  user_thumb = true;
}

// Making an output the default takes the mark from the others in its collection. Clearing the mark
// chooses no replacement, so a collection may be left without a default.
void Tbase_output_stream::Setdefault_stream(bool v)
{
  default_stream = v;
  if (v)
    if (auto* c = Streams())
      for (int i = 0; i < c->Count(); ++i)
        if (auto* o = c->ItemAs<Tbase_output_stream>(i); o != this) o->default_stream = false;
}

bool Tbase_output_stream::TitlesetBeingRead() const
{
  const ITitlesetNode* ts = owner_titleset();
  return ts && ts->TitlesetBeingRead();
}

// While the titleset is read, the settings are applied once at the end of the read (the
// titleset's EndRead), when its standard and the stream's inputs are known.
void Tbase_output_stream::Setaudio_format(e_audio_format v)
{
  audio_format = v;
  if (!TitlesetBeingRead()) Apply_Audio_Settings();
}

void Tbase_output_stream::Setaudio_boost(int v)
{
  audio_boost = v;
  if (!TitlesetBeingRead()) Apply_Audio_Settings();
}

void Tbase_output_stream::Setno_dts(bool v)
{
  no_dts = v;
  if (!TitlesetBeingRead()) Apply_Audio_Settings();
}

bool Tbase_output_stream::gapless() const
{
  // Null entries are the gaps. An output with no entries at all has none and counts as gapless.
  return std::none_of(input_sources.begin(), input_sources.end(), [](auto* s) { return s == nullptr; });
}

int Tbase_output_stream::input_sources_count() const
{
  return int(std::count_if(input_sources.begin(), input_sources.end(), [](auto* s) { return s != nullptr; }));
}

// Puts a stream into the slot of position p and derives the output's settings from it. A slot held
// by another stream is refused, which is how map_dvd_output learns to try the next output; the
// same stream may be registered again. A null stream reserves an empty slot but cannot clear an
// occupied one.
bool Tbase_output_stream::register_input(TBase_stream* stream, int p)
{
  if (p < 0) return false;
  if (std::size_t(p) < input_sources.size() && input_sources[std::size_t(p)] &&
      input_sources[std::size_t(p)] != stream)
    return false;
  if (input_sources.size() < std::size_t(p) + 1) input_sources.resize(std::size_t(p) + 1, nullptr);
  input_sources[std::size_t(p)] = stream;
  if (stream) {
    stream->output_stream = this;
    // The first input with a language decides it; later inputs do not change it. The project's
    // default language below is a last resort, for when neither the output nor the stream has one.
    if (language.empty() && !stream->language.empty()) language = stream->language;
    const IProjectDefaults* dvd = owner_DVD();
    switch (media_type()) {
    case kMediaVideo:
      st_codec_id = AV_CODEC_ID_MPEG2VIDEO;
      break;
    case kMediaAudio:
      if (dvd) {
        if (language.empty()) language = dvd->DefaultAudioLanguage();
        // Assigned directly, not through the setters, so that the codec is worked out once, after
        // the three values are in place.
        no_dts = dvd->NoDts();
        audio_format = dvd->AudioFormat();
        audio_boost = dvd->AudioBoost();
      }
      Apply_Audio_Settings();
      break;
    case kMediaSubtitle:
      if (dvd && language.empty()) language = dvd->DefaultSubtitleLanguage();
      st_codec_id = AV_CODEC_ID_DVD_SUBTITLE;
      break;
    default:
      break;
    }
  }
  if (!user_thumb) thumb_label = stream_description();
  return true;
}

// Turns the chosen audio format into codec, channels and bit rate, decides whether the source can
// be copied as it is, and passes that decision on to the inputs. It has to run again after a
// change of format, boost, DTS choice or inputs.
void Tbase_output_stream::Apply_Audio_Settings()
{
  if (media_type() != kMediaAudio) return;
  // A fixed format means encoding; the automatic one alone may turn copying back on.
  source_copy = false;
  switch (audio_format) {
  case af_ac3_6ch:
    st_codec_id = AV_CODEC_ID_AC3, channels = 6, bit_rate = 448000;
    break;
  case af_mpeg_2ch:
    st_codec_id = AV_CODEC_ID_MP2, channels = 2, bit_rate = 128000;
    break;
  case af_pcm_2ch:
    // PCM rates follow from 48000 samples of 16 bits: times 2 channels is 1536000, times 6 is
    // 4608000.
    st_codec_id = AV_CODEC_ID_PCM_S16LE, channels = 2, bit_rate = 1536000;
    break;
  case af_pcm_6ch:
    st_codec_id = AV_CODEC_ID_PCM_S16LE, channels = 6, bit_rate = 4608000;
    break;
  case af_automatic: {
    // Without an input at the first position there is nothing to judge by, so codec, channels and
    // bit rate stay as they are.
    if (input_sources.empty() || !input_sources[0]) return;
    const TBase_stream* S = input_sources[0];
    channels = S->Channels;
    // Decoders report planar sample formats now: the stream's own parameters decide.
    bool copy = audio_boost == 0 && S->SampleRate == 48000;
    if (copy) {
      // Copying needs 48 kHz, no boost and a bit rate in the range of its codec, limits included.
      // AC-3 at 192000 can be copied; at 128000 it is encoded again.
      switch (S->st_codec_id) {
      case AV_CODEC_ID_MP2:
        copy = S->Bitrate >= 32000 && S->Bitrate <= 384000;
        break;
      case AV_CODEC_ID_AC3:
        copy = S->Bitrate >= 192000 && S->Bitrate <= 448000;
        break;
      case AV_CODEC_ID_DTS:
        if (no_dts) {
          copy = false;
        } else {
          copy = (S->Bitrate == 768000 || S->Bitrate == 1536000) && S->Profile == kDtsCoreProfile;
          if (!copy)
            LogAddFmt(LK_INFO,
                      "DTS Source (%s) will not be copied in raw because it is not compatible with DVD Specs",
                      {S->description});
        }
        break;
      default:
        copy = false;
        break;
      }
    }
    // Every later input must match the first; a gap (no input at a position) is skipped.
    for (std::size_t i = 1; copy && i < input_sources.size(); ++i) {
      const TBase_stream* o = input_sources[i];
      if (o && (o->st_codec_id != S->st_codec_id || o->Channels != S->Channels || o->Bitrate != S->Bitrate))
        copy = false;
    }
    if (copy) {
      source_copy = true;
      st_codec_id = S->st_codec_id;
      bit_rate = S->Bitrate;
      if (S->st_codec_id == AV_CODEC_ID_DTS && S->FrameSize == 1024 && S->Bitrate == 768000)
        bit_rate = 1536000;
    } else {
      // Encoded again as AC-3, with the rate chosen by the source's channels: stereo gets 192000,
      // six channels 448000. A source of 8 channels also gets 448000, and its output is then held
      // to 6.
      st_codec_id = AV_CODEC_ID_AC3;
      bit_rate = S->Channels > 2 ? 448000 : 192000;
      // AC-3 carries at most 5.1; the mixer folds wider sources down.
      if (channels > 6) channels = 6;
    }
    break;
  }
  default:
    // af_ac3_2ch has no case of its own and is handled here, together with values outside the
    // enum.
    st_codec_id = AV_CODEC_ID_AC3, channels = 2, bit_rate = 192000;
    break;
  }
  // 525/60 discs need an AC-3 or PCM track, and their players need not decode MPEG audio at
  // all: an MPEG source is re-encoded there rather than copied.
  if (st_codec_id == AV_CODEC_ID_MP2) {
    // Covers both a chosen MPEG format and an MPEG source about to be copied. audio_format itself
    // is not changed, so the choice takes effect again if the settings are applied under another
    // standard. An output without a titleset is not checked.
    const ITitlesetNode* ts = owner_titleset();
    if (ts && ts->TitlesetIsNtsc()) {
      LogAdd(LK_WARNING, "MPEG audio is not allowed on NTSC DVDs, AC3 192 kbit/s is used instead");
      st_codec_id = AV_CODEC_ID_AC3, channels = 2, bit_rate = 192000;
      source_copy = false;
    }
  }
  if (!user_thumb) thumb_label = stream_description();
  for (auto* s : input_sources)
    if (s) s->Copy = source_copy;
}

// Automatic label, built from the output's codec and not the source's: a French source encoded to
// six channels reads "French, AC3, 6 ch." in an English program. Video labels carry neither
// language nor channels, and a subtitle is named by its language alone.
std::string Tbase_output_stream::stream_description() const
{
  const std::string ch = SafeFormat(LocalisedText("%d ch."), {channels});
  switch (st_codec_id) {
  case AV_CODEC_ID_MPEG1VIDEO:
    return "MPEG-1";
  case AV_CODEC_ID_MPEG2VIDEO:
    return "MPEG-2";
  case AV_CODEC_ID_PCM_S16LE:
  case AV_CODEC_ID_PCM_S16BE:
    return LanguagePrefix(language) + "PCM, " + ch;
  case AV_CODEC_ID_MP2:
    return LanguagePrefix(language) + "MPEG Audio, " + ch;
  case AV_CODEC_ID_AC3:
    return LanguagePrefix(language) + "AC3, " + ch;
  case AV_CODEC_ID_DTS:
    return LanguagePrefix(language) + "DTS, " + ch;
  case AV_CODEC_ID_DVD_SUBTITLE: {
    const std::string name = LanguageLocalName(language);
    return name.empty() ? LocalisedText("Subtitles") : name;
  }
  default:
    return LocalisedText("Unknown stream type");
  }
}

// ---- Tbase_output_streams --------------------------------------------------------------

Tbase_output_streams::Tbase_output_streams(Persistent* owner, int media_type, ItemFactory factory)
    : Collection(owner), media_type_(media_type), factory_(std::move(factory))
{
}

Tbase_output_streams::~Tbase_output_streams()
{
  // Done here so that the outputs are destroyed while this object is still a Tbase_output_streams;
  // once the base destructor runs, Streams() could no longer cast the collection to this type.
  Clear();
}

void Tbase_output_streams::Assign(const Collection& src)
{
  // The media type is taken over before the items are copied, so that outputs asking their
  // collection for it get the new one.
  if (auto* s = dynamic_cast<const Tbase_output_streams*>(&src)) media_type_ = s->media_type_;
  Collection::Assign(src);
}

// Null when the titleset already holds the full number of outputs of this type. The cast relies on
// the factory making objects derived from Tbase_output_stream.
Tbase_output_stream* Tbase_output_streams::AddStream()
{
  const int limit = DvdStreamLimit(media_type_);
  if (limit >= 0 && Count() >= limit) return nullptr;
  return static_cast<Tbase_output_stream*>(Add());
}

// Accepts a slot number or a complete stream id; for subtitles 3 and 0x23 give the same output.
// Bits above the mask are dropped, so audio index 8 means output 0. Callers that count upwards
// must stop at the limit themselves.
Tbase_output_stream* Tbase_output_streams::Streams(int i) const
{
  return ItemAs<Tbase_output_stream>(int(std::uint32_t(i) & MaskOf(media_type_)));
}

void Tbase_output_streams::SetStreams(int i, const Tbase_output_stream& v)
{
  if (auto* o = Streams(i)) o->Assign(v);
}

// Searched from the end, so the last one is reported if several outputs carry the mark; -1 when
// none does.
int Tbase_output_streams::default_stream_index() const
{
  for (int i = Count() - 1; i >= 0; --i)
    if (ItemAs<Tbase_output_stream>(i)->default_stream) return i;
  return -1;
}

// Any value that is no index, such as -1, clears the mark everywhere.
void Tbase_output_streams::Setdefault_stream_index(int v)
{
  for (int i = 0; i < Count(); ++i)
    ItemAs<Tbase_output_stream>(i)->default_stream = i == v;
}

bool Tbase_output_streams::Is_Gapless() const
{
  for (int i = 0; i < Count(); ++i)
    if (!ItemAs<Tbase_output_stream>(i)->gapless()) return false;
  return true;
}

void Tbase_output_streams::Push_State()
{
  // The copy has no owner, so its outputs find neither titleset nor project. It is made with the
  // same factory, to hold outputs of the same class. A second push before a pop overwrites the
  // saved state.
  if (!saved_) saved_ = std::make_unique<Tbase_output_streams>(nullptr, media_type_, factory_);
  saved_->Collection::Assign(*this);
}

// Gives the rebuilt outputs back what the user had set, matched by index. The saved state is
// dropped afterwards, so a second call does nothing.
void Tbase_output_streams::Pop_State(bool audio_reset)
{
  if (!saved_) return;
  const IProjectDefaults* dvd = nullptr;
  if (auto* node = dynamic_cast<const ITitlesetNode*>(Owner())) dvd = node->OwnerProject();
  // Outputs that did not exist before have nothing to restore and keep what register_input gave
  // them.
  const int n = std::min(Count(), saved_->Count());
  for (int i = 0; i < n; ++i) {
    auto* cur = ItemAs<Tbase_output_stream>(i);
    const auto* old = saved_->ItemAs<Tbase_output_stream>(i);
    // A typed label comes back with its style; an automatic one is left as rebuilt, because the
    // new input may differ from the old.
    if (old->user_thumb) {
      cur->thumb_label = old->thumb_label;
      cur->thumb_style = old->thumb_style;
      cur->user_thumb = old->user_thumb;
    }
    // With a reset, the audio settings come from the project and the language stays that of the
    // new input. Otherwise, or when no project can be reached, the saved settings and the saved
    // language return.
    if (audio_reset && dvd) {
      cur->audio_format = dvd->AudioFormat();
      cur->audio_boost = dvd->AudioBoost();
      // The setter is used for the last of the three values on purpose: it applies the audio
      // settings when format and boost are already in place. Moving it up would work out the codec
      // from a mixture of old and new values.
      cur->Setno_dts(dvd->NoDts());
    } else {
      cur->audio_format = old->audio_format;
      cur->audio_boost = old->audio_boost;
      cur->Setno_dts(old->no_dts);
      cur->language = old->language;
    }
    // Setdefault_stream also takes the mark from the other outputs, so a single default remains.
    if (old->default_stream) cur->Setdefault_stream(true);
  }
  saved_.reset();
}

// ---- TTitleset_output ------------------------------------------------------------------

TTitleset_output::TTitleset_output(Persistent* owner, Tbase_output_streams::ItemFactory factory)
    : subtitle(owner, kMediaSubtitle, factory), audio(owner, kMediaAudio, factory),
      video(owner, kMediaVideo, factory)
{
}

const PropTable& TTitleset_output::Props() const
{
  using T = TTitleset_output;
  static const PropTable t = PropBuilder<T>()
                                 .Coll("video", [](T& o) { return &o.video; })
                                 .Coll("audio", [](T& o) { return &o.audio; })
                                 .Coll("subtitle", [](T& o) { return &o.subtitle; })
                                 .Done();
  return t;
}

void TTitleset_output::Assign(const TTitleset_output& src)
{
  subtitle.Assign(src.subtitle);
  audio.Assign(src.audio);
  video.Assign(src.video);
}

// Null for a media type that has no outputs on a DVD; map_dvd_output uses this to turn away data
// streams.
Tbase_output_streams* TTitleset_output::ostreams(int media_type)
{
  switch (media_type) {
  case kMediaVideo:
    return &video;
  case kMediaAudio:
    return &audio;
  case kMediaSubtitle:
    return &subtitle;
  default:
    return nullptr;
  }
}

void TTitleset_output::Clear()
{
  video.Clear();
  audio.Clear();
  subtitle.Clear();
}

bool TTitleset_output::Is_GapLess() const
{
  return video.Is_Gapless() && audio.Is_Gapless() && subtitle.Is_Gapless();
}

bool TTitleset_output::is_src_res_constant(const InputSize& size) const
{
  int w, h;
  return is_src_res_equal(size, w, h);
}

// Tells whether the inputs of the first video output share one picture size, and returns that
// size. Gaps and inputs whose size is unknown are passed over. Without a video output the answer
// is false. If no size is known it is true with w at -1, so callers must look at w before using
// the result.
bool TTitleset_output::is_src_res_equal(const InputSize& size, int& w, int& h) const
{
  w = -1, h = 0;
  auto* v = video.ItemAs<Tbase_output_stream>(0);
  if (!v) return false;
  for (auto* s : v->input_sources) {
    int sw, sh;
    if (!s || !size(s, sw, sh)) continue;
    if (w == -1) {
      w = sw, h = sh;
    } else if (sw != w || sh != h) {
      // On a mismatch w and h hold the first size found, not the differing one.
      return false;
    }
  }
  return true;
}

// ---- audio chain -----------------------------------------------------------------------

AUDIO_DATA_FORMAT AudioFormatCodeForSampleFormat(int fmt, bool& raw)
{
  // Cleared at each call, so that one variable can serve for the output and then for the input.
  raw = false;
  switch (fmt) {
  case AV_SAMPLE_FMT_U8:
    return AD_PCM8U;
  case AV_SAMPLE_FMT_S16:
    return AD_PCM16LE;
  case AV_SAMPLE_FMT_S32:
    return AD_PCM32LE;
  case AV_SAMPLE_FMT_FLT:
    return AD_PCM32F;
  case AV_SAMPLE_FMT_DBL:
    return AD_PCM64F;
  // Decoders deliver one plane per channel.
  case AV_SAMPLE_FMT_U8P:
    return AD_LINEAR08;
  case AV_SAMPLE_FMT_S16P:
    return AD_LINEAR16;
  case AV_SAMPLE_FMT_S32P:
    return AD_LINEAR32;
  case AV_SAMPLE_FMT_FLTP:
    return AD_LINEAR32F;
  case AV_SAMPLE_FMT_DBLP:
    return AD_LINEAR64F;
  default:
    // An unknown format is not an error: the data is passed on as raw and the caller logs a
    // warning.
    raw = true;
    return AD_RAWDATA;
  }
}

AudioChainPlan PlanAudioChain(const Tbase_output_stream& out, const AudioSourceParams& src)
{
  AudioChainPlan plan;
  // The stages run in this order. Sound is brought to 32-bit float first because the stages in
  // between work in that format; the last stage converts to what the output takes.
  plan.stages.push_back({"TAudioformatConverter", AD_LINEAR32F, 0, 0, true, {}});
  // DVD output runs at 48 kHz, so a resampler is added just for other rates. The mixer likewise
  // appears when the channel counts differ.
  if (src.sample_rate != 48000) plan.stages.push_back({"TAudioResampler", AD_LINEAR32F, 0, 48000, true, {}});
  if (src.channels != out.channels)
    plan.stages.push_back({"TMatrixMixer", AD_LINEAR32F, ChannelMaskForCount(out.channels), 0, true, {}});
  if (out.audio_boost > 0) {
    // Maps a boost of 1 to 100 onto -30 to -3 dB: 1 gives -30, 100 gives 99 * 27 / 99 - 30 = -3.
    // The first knot's gain, 1.5 * g + 60, then runs from 15 to 55.5. A boost of zero or below
    // adds no compressor.
    const float g = float(out.audio_boost - 1) * 27.0f / 99.0f - 30.0f;
    const std::string c = "TAudioCompressor";
    auto fixed2 = [](double v) { return NeutralFormat("%.2f", {v}); };
    plan.stages.push_back({c,
                           AD_LINEAR32F,
                           0,
                           0,
                           true,
                           {c + ".TKnotArray.count=2", c + ".TKnotArray.1.GaindB=" + fixed2(1.5 * g + 60),
                            c + ".TKnotArray.1.LeveldB=-60", c + ".TKnotArray.2.GaindB=" + fixed2(g),
                            c + ".TKnotArray.2.LeveldB=0", c + ".window_duration=20000", c + ".max_gaindB=45",
                            c + ".gain_incr_ratedB=4", c + ".gain_decr_ratedB=2", c + ".original_gaindB=0",
                            c + ".use_original_gain=true", c + ".freeze_belowdB=-60"}});
  }
  // Samples per frame of the chosen encoder, which has to be fed whole frames. PCM has no such
  // frame and stays at 0, so it gets no chopper.
  int frame = 0;
  if (out.st_codec_id == AV_CODEC_ID_MP2) frame = 1152;
  if (out.st_codec_id == AV_CODEC_ID_AC3) frame = 1536;
  if (out.st_codec_id == AV_CODEC_ID_DTS) frame = 512;
  if (frame)
    plan.stages.push_back(
        {"TFrameChopper", AD_LINEAR32F, 0, 0, true, {"TFrameChopper.frame_size=" + std::to_string(frame)}});
  bool raw = false;
  const AUDIO_DATA_FORMAT out_code = AudioFormatCodeForSampleFormat(out.sample_fmt, raw);
  if (raw) LogAdd(LK_WARNING, "Audio format for output: RAW data");
  plan.stages.push_back({"TAudioformatConverter", out_code, 0, 0, false, {}});

  // From here on the plan describes what enters the chain: speaker mask, sample format, channel
  // order and rate of the source.
  plan.in_mask = ChannelMaskForCount(src.channels);
  plan.in_format = AudioFormatCodeForSampleFormat(src.sample_fmt, raw);
  if (raw) LogAdd(LK_WARNING, "Audio format for input: RAW data");
  // Channel order depends on the source's codec, so it is chosen from the codec and not from the
  // sample format. A codec not listed is taken without reordering.
  switch (src.codec_id) {
  case AV_CODEC_ID_AAC:
  case AV_CODEC_ID_AC3:
    plan.in_reorder = REORDER_AC3;
    break;
  case AV_CODEC_ID_DTS:
    plan.in_reorder = REORDER_DTS;
    break;
  case AV_CODEC_ID_VORBIS:
    plan.in_reorder = REORDER_OGG;
    break;
  case AV_CODEC_ID_WMAV1:
  case AV_CODEC_ID_WMAV2:
  case AV_CODEC_ID_COOK:
  case AV_CODEC_ID_WMAVOICE:
  case AV_CODEC_ID_WMAPRO:
  case AV_CODEC_ID_WMALOSSLESS:
    plan.in_reorder = REORDER_MCI;
    break;
  default:
    plan.in_reorder = REORDER_NONE;
    break;
  }
  plan.in_rate = src.sample_rate;
  return plan;
}

// Plans the stages, then builds them in a fixed order: clear the old chain, append the stages,
// describe the input, initialise. On false the chain may be partly built and must not be run; the
// cause is in the log.
bool SetupAudioProcessor(const Tbase_output_stream& out, const AudioSourceParams& src,
                         IAudioChainBuilder& chain)
{
  const AudioChainPlan plan = PlanAudioChain(out, src);
  chain.Clear();
  for (const auto& stage : plan.stages)
    if (!chain.Append(stage)) {
      LogAddFmt(LK_ERROR, "Audio filter \"%s\" is not available", {stage.filter});
      return false;
    }
  chain.SetInput(plan);
  if (!chain.Init()) {
    LogAdd(LK_ERROR, "The audio filter chain could not be initialised");
    return false;
  }
  return true;
}

} // namespace qv
