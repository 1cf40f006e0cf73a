/*
 * Holds the project model: a project owns titlesets, and a titleset ties together input files with
 * their streams, chapters, picture processings and output streams. Property tables connect the
 * fields to named properties, while the Assign and AssignTo methods copy the same tree in memory.
 * Changes to the inputs flow outwards: switching a stream on or off remaps the outputs, and
 * removing a file takes its chapters and processings along. Durations and bit rates are summed
 * upwards from files to titlesets to the project, where they decide the recommended encoder
 * preset.
 */
#include "project/dvd_project.h"
#include "project/disc_room.h"

#include "foundation/file_cluster.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/utils.h"
#include "project/stored_ranges.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qv {

namespace {

// An empty prefix never matches, so a cluster without a path leaves file names whole.
bool StartsWithNoCase(const std::string& s, const std::string& prefix)
{
  return !prefix.empty() && s.size() >= prefix.size() && SameTextAscii(s.substr(0, prefix.size()), prefix);
}

// Nearest fraction with terms up to max_term.
void NearestRational(double v, int max_term, int& num, int& den)
{
  // 0:1 remains the answer when no numerator from 1 to max_term fits, as for v = 0.
  num = 0, den = 1;
  double best = std::numeric_limits<double>::max();
  for (int d = 1; d <= max_term; ++d) {
    const int n = int(std::lround(v * d));
    if (n < 1 || n > max_term) continue;
    const double err = std::fabs(v - double(n) / d);
    // The small margin makes a later fraction win only by a real improvement, so the lowest terms
    // stay: for 4/3 the loop keeps 4:3 when it meets 8:6, whose error differs by rounding at most.
    if (err < best - 1e-12) best = err, num = n, den = d;
  }
}

} // namespace

// ---- file cluster in the project file --------------------------------------------------

const PropTable& TFileClusterEntry::Props() const
{
  using T = TFileClusterEntry;
  // FileName goes through the accessors, so users of the table see the joined name while the entry
  // itself keeps the shortened one.
  static const PropTable t =
      PropBuilder<T>()
          .Str(
              "FileName", [](const T& o) { return o.GetFileName(); },
              [](T& o, const std::string& v) { o.SetFileName(v); })
          .Int64(
              "FileSize", [](const T& o) { return o.FileSize; }, [](T& o, std::int64_t v) { o.FileSize = v; })
          .Int64(
              "Cluster_offset", [](const T& o) { return o.Cluster_offset; },
              [](T& o, std::int64_t v) { o.Cluster_offset = v; })
          .Done();
  return t;
}

void TFileClusterEntry::AssignTo(CollectionItem& dest) const
{
  if (auto* d = dynamic_cast<TFileClusterEntry*>(&dest)) {
    // Copies the name as stored, not the joined one, so it reads back correctly only in a
    // collection that has the same path.
    d->stored_name = stored_name;
    d->FileSize = FileSize;
    d->Cluster_offset = Cluster_offset;
  }
}

// Joins the cluster path to a shortened name: with path "D:/v/" the stored "a.vob" reads back as
// "D:/v/a.vob". Without a cluster or a path the stored name is the answer.
std::string TFileClusterEntry::GetFileName() const
{
  auto* c = dynamic_cast<TFileClusterData*>(GetCollection());
  const std::string path = c ? c->GetPath() : std::string();
  if (path.empty() || StartsWithNoCase(stored_name, path)) return stored_name;
  // No separator is added here, so the path has to end with one.
  return path + stored_name;
}

void TFileClusterEntry::SetFileName(const std::string& name)
{
  auto* c = dynamic_cast<TFileClusterData*>(GetCollection());
  // The first name given to a cluster without a path supplies the path, which the next lines then
  // strip from that same name.
  if (c && c->GetPath().empty()) c->SetPath(UniExtractFilePath(name, true));
  const std::string path = c ? c->GetPath() : std::string();
  stored_name = StartsWithNoCase(name, path) ? name.substr(path.size()) : name;
}

// The file passes only if its size on disk equals the recorded FileSize exactly. The error_code
// overload reports a missing file as an error instead of throwing, and that counts as a failure.
bool TFileClusterEntry::Check_file() const
{
  std::error_code ec;
  const auto size = std::filesystem::file_size(GetFileName(), ec);
  return !ec && std::int64_t(size) == FileSize;
}

const PropTable& TFileClusterData::Props() const
{
  using T = TFileClusterData;
  static const PropTable t =
      PropBuilder<T>()
          .Str(
              "Path", [](const T& o) { return o.GetPath(); }, [](T& o, const std::string& v) { o.path_ = v; })
          .Done();
  return t;
}

void TFileClusterData::Assign(const Collection& src)
{
  // The path has to travel with the entries, because they copy their names in stored form, which
  // may be relative to it.
  if (auto* s = dynamic_cast<const TFileClusterData*>(&src)) path_ = s->path_;
  Collection::Assign(src);
}

std::string TFileClusterData::GetPath() const
{
  if (!path_.empty() || Count() == 0) return path_;
  // Reads stored_name directly: GetFileName would call back into GetPath and never end.
  return UniExtractFilePath(Files(0)->stored_name, true);
}

TFileClusterEntry* TFileClusterData::AddFile(const std::string& name, std::int64_t size)
{
  auto* e = static_cast<TFileClusterEntry*>(Add());
  // The entry must already be in the collection here, since SetFileName finds the cluster path
  // through its owner.
  e->SetFileName(name);
  e->FileSize = size;
  return e;
}

std::int64_t TFileClusterData::GetSize() const
{
  std::int64_t s = 0;
  for (int i = 0; i < Count(); ++i)
    s += Files(i)->FileSize;
  return s;
}

void TFileClusterData::FromCluster(const TFileCluster& c)
{
  Clear();
  // Set before the files are added, so that AddFile shortens their names against this path rather
  // than against the first file's folder.
  path_ = c.GetPath();
  for (int i = 0; i < c.Count(); ++i) {
    auto* e = AddFile(c.Files(i)->GetFileName(), c.Files(i)->FileSize());
    e->Cluster_offset = c.Files(i)->Cluster_offset();
  }
}

void TFileClusterData::ToCluster(TFileCluster& c) const
{
  c.Clear();
  for (int i = 0; i < Count(); ++i) {
    // Passes the joined name, because the stored one may lack the folder. Size and offset then
    // come from the recorded values.
    TFileAtom* a = c.AddFileAtom(Files(i)->GetFileName(), 0);
    a->SetFileSize(Files(i)->FileSize);
    a->SetCluster_offset(Files(i)->Cluster_offset);
  }
}

// ---- Tinput_stream ---------------------------------------------------------------------

const PropTable& Tinput_stream::Props() const
{
  using T = Tinput_stream;
  // Extends the base stream's table. Integer properties arrive as 64-bit values and are narrowed
  // to int by the setters.
  static const PropTable t =
      PropBuilder<T>(TBase_stream::Props())
          .Int64(
              "Stream_Duration", [](const T& o) { return o.Stream_Duration; },
              [](T& o, std::int64_t v) { o.Stream_Duration = v; })
          .Int64(
              "Pts_Offset", [](const T& o) { return o.Pts_Offset; },
              [](T& o, std::int64_t v) { o.Pts_Offset = v; })
          .Int(
              "Width", [](const T& o) { return o.Width; }, [](T& o, std::int64_t v) { o.Width = int(v); })
          .Int(
              "Height", [](const T& o) { return o.Height; }, [](T& o, std::int64_t v) { o.Height = int(v); })
          .Int(
              "Aspect_width", [](const T& o) { return o.Aspect_width; },
              [](T& o, std::int64_t v) { o.Aspect_width = int(v); })
          .Int(
              "Aspect_height", [](const T& o) { return o.Aspect_height; },
              [](T& o, std::int64_t v) { o.Aspect_height = int(v); })
          .Float(
              "frame_rate", FloatSize::Double, [](const T& o) { return o.frame_rate; },
              [](T& o, double v) { o.frame_rate = v; })
          .Bool(
              "Interlaced", [](const T& o) { return o.Interlaced; }, [](T& o, bool v) { o.Interlaced = v; })
          .Float(
              "pulldown_rate", FloatSize::Single, [](const T& o) { return o.pulldown_rate; },
              [](T& o, double v) { o.pulldown_rate = float(v); })
          .Str(
              "Style", [](const T& o) { return o.Style; }, [](T& o, const std::string& v) { o.Style = v; })
          .Int(
              "num_entries", [](const T& o) { return o.num_entries; },
              [](T& o, std::int64_t v) { o.num_entries = int(v); })
          .Done();
  return t;
}

void Tinput_stream::AssignTo(CollectionItem& dest) const
{
  // The base part is copied whatever the destination is; the fields below need a destination that
  // is itself a Tinput_stream.
  TBase_stream::AssignTo(dest);
  if (auto* d = dynamic_cast<Tinput_stream*>(&dest)) {
    d->Pts_Offset = Pts_Offset;
    d->Stream_Duration = Stream_Duration;
    d->frame_rate = frame_rate;
    d->Aspect_width = Aspect_width, d->Aspect_height = Aspect_height;
    d->Width = Width, d->Height = Height;
    d->pix_fmt = pix_fmt;
    d->Style = Style;
    d->num_entries = num_entries;
    d->Interlaced = Interlaced;
    d->pulldown_rate = pulldown_rate;
  }
}

double Tinput_stream::pixel_aspect_ratio() const
{
  // Pixels count as square unless an aspect ratio is defined, and only then does Aspect_height
  // serve as a divisor.
  return aspect_ratio_defined() ? double(Aspect_width) / Aspect_height : 1.0;
}

// Display ratio of the picture: 720x576 with pixels of 16:15 gives 16/15 * 720/576 = 1.333. An
// unknown size yields 0 and avoids the division.
double Tinput_stream::aspect_ratio() const
{
  if (Width == 0 || Height == 0) return 0;
  return pixel_aspect_ratio() * Width / Height;
}

bool Tinput_stream::Better_Than(const TBase_stream* other) const
{
  auto* o = dynamic_cast<const Tinput_stream*>(other);
  // Anything beats a missing stream or one of another type, so a caller can start its search from
  // null.
  if (!o || o->st_stream_type != st_stream_type) return true;
  if (st_stream_type == kMediaVideo) {
    // Area decides first and bit rate settles equal areas, but an MPEG-1 stream skips both tests
    // and can win only through the pixel format below.
    if (st_codec_id != AV_CODEC_ID_MPEG1VIDEO) {
      const std::int64_t a = std::int64_t(Width) * Height, b = std::int64_t(o->Width) * o->Height;
      if (b < a || (b == a && o->Bitrate < Bitrate)) return true;
    }
    return pix_fmt != o->pix_fmt && pix_fmt == 0;
  }
  // One higher figure is enough, so this is no strict ordering: 6 channels at 44100 Hz and 2
  // channels at 48000 Hz each beat the other. Do not hand it to a sort.
  if (st_stream_type == kMediaAudio)
    return o->Channels < Channels || o->SampleRate < SampleRate || o->Bitrate < Bitrate;
  return false;
}

// ---- Tinput_streams --------------------------------------------------------------------

const PropTable& Tinput_streams::Props() const
{
  using T = Tinput_streams;
  static const PropTable t =
      PropBuilder<T>()
          .Str(
              "title", [](const T& o) { return o.title; }, [](T& o, const std::string& v) { o.title = v; })
          .Done();
  return t;
}

// Matches the stream_index value, not the position in the collection. When nothing matches, s
// keeps whatever it held, so callers must look at the result first.
bool Tinput_streams::Find_stream_by_id(int id, Tinput_stream*& s) const
{
  for (int i = 0; i < Count(); ++i)
    if (segment_stream(i)->stream_index == id) return s = segment_stream(i), true;
  return false;
}

Tinput_stream* Tinput_streams::segment_avstream(int index) const
{
  Tinput_stream* s = nullptr;
  return Find_stream_by_id(index, s) ? s : nullptr;
}

// ---- Tinput_file -----------------------------------------------------------------------

Tinput_file::Tinput_file(Collection* c)
    : TBase_av_file(c), streams(this, [this](Collection* sc) { return GetStreamClass(sc); })
{
}

const PropTable& Tinput_file::Props() const
{
  using T = Tinput_file;
  static const PropTable t =
      PropBuilder<T>(TBase_av_file::Props())
          .Coll("File_Cluster", [](T& o) { return &o.File_Cluster; })
          .Int64(
              "start_time", [](const T& o) { return o.start_time; },
              [](T& o, std::int64_t v) { o.start_time = v; })
          .Int64(
              "start_Pts", [](const T& o) { return o.start_Pts; },
              [](T& o, std::int64_t v) { o.start_Pts = v; })
          .Int64(
              "start_Dts", [](const T& o) { return o.start_Dts; },
              [](T& o, std::int64_t v) { o.start_Dts = v; })
          .Bool(
              "Sync_Ok", [](const T& o) { return o.Sync_Ok; }, [](T& o, bool v) { o.Sync_Ok = v; })
          .Float(
              "aspect_ratio", FloatSize::Double, [](const T& o) { return o.aspect_ratio; },
              [](T& o, double v) { o.aspect_ratio = v; })
          .Float(
              "frame_rate", FloatSize::Double, [](const T& o) { return o.frame_rate; },
              [](T& o, double v) { o.frame_rate = v; })
          .Coll("streams", [](T& o) { return &o.streams; })
          .Bool(
              "Active", [](const T& o) { return o.Active; }, [](T& o, bool v) { o.Active = v; })
          .Done();
  return t;
}

void Tinput_file::AssignTo(CollectionItem& dest) const
{
  TBase_av_file::AssignTo(dest);
  if (auto* d = dynamic_cast<Tinput_file*>(&dest)) {
    // Nested collections are copied item by item through their own Assign, so the two files share
    // no entries or streams afterwards.
    d->File_Cluster.Assign(File_Cluster);
    d->start_time = start_time;
    d->aspect_ratio = aspect_ratio;
    d->frame_rate = frame_rate;
    d->start_Dts = start_Dts;
    d->start_Pts = start_Pts;
    d->Sync_Ok = Sync_Ok;
    d->frame_rate_num = frame_rate_num, d->frame_rate_den = frame_rate_den;
    d->streams.Assign(streams);
    // The title belongs to the collection itself rather than to one of its streams.
    d->streams.title = streams.title;
  }
}

// Climbs from the file to its collection and on to that collection's owner; a file outside a
// titleset gets null, which callers have to check.
Tinput_titleset* Tinput_file::Owner_segment() const
{
  auto* c = GetCollection();
  return c ? dynamic_cast<Tinput_titleset*>(c->Owner()) : nullptr;
}

// One more than the highest Queue_ID at this queue position, with gaps left unused: ids 0, 1 and 4
// give 5. The file itself counts too if it is in the set. Without a titleset the answer is 0.
int Tinput_file::Next_Queue_ID() const
{
  Tinput_titleset* ts = Owner_segment();
  if (!ts) return 0;
  int n = 0;
  for (int i = 0; i < ts->FileSet.Count(); ++i)
    if (auto* f = ts->FileSet.Files(i); f->Queue_Pos() == Queue_Pos()) n = std::max(n, f->Queue_ID + 1);
  return n;
}

int Tinput_file::video_stream_count() const
{
  int n = 0;
  for (int i = 0; i < streams.Count(); ++i)
    n += streams.segment_stream(i)->st_stream_type == kMediaVideo;
  return n;
}

Tinput_stream* Tinput_file::video_stream(int k) const
{
  // The type test comes first, so k counts down on video streams alone and reaches zero at the
  // k-th one, counted from 0.
  for (int i = 0; i < streams.Count(); ++i)
    if (streams.segment_stream(i)->st_stream_type == kMediaVideo && k-- == 0)
      return streams.segment_stream(i);
  return nullptr;
}

bool Tinput_file::has_interlaced_video() const
{
  for (int i = 0; i < streams.Count(); ++i)
    if (streams.segment_stream(i)->st_stream_type == kMediaVideo && streams.segment_stream(i)->Interlaced)
      return true;
  return false;
}

// A file with no streams at all also counts as unused, and Remove_Unused will delete it.
bool Tinput_file::Unused() const
{
  for (int i = 0; i < streams.Count(); ++i)
    if (!streams.segment_stream(i)->is_discarded()) return false;
  return true;
}

// Answers the first cluster entry whose file is missing or has changed size. An empty cluster has
// nothing to check and gives null.
TFileClusterEntry* Tinput_file::find_bad_file() const
{
  for (int i = 0; i < File_Cluster.Count(); ++i)
    if (!File_Cluster.Files(i)->Check_file()) return File_Cluster.Files(i);
  return nullptr;
}

// Types 1 and 3 give the file's frame rate and aspect ratio, 100 to 149 give the timing offset of
// stream type - 100, and the rest goes to the base class.
std::string Tinput_file::getstream_info_value(int type) const
{
  if (type == 1) return SafeFormat("%4.2f", {frame_rate});
  if (type == 3) {
    int n, d;
    // Terms up to 30 are enough for the usual ratios: 1.7778 becomes 16:9, shown as "1.78 (16:9)".
    NearestRational(aspect_ratio, 30, n, d);
    return SafeFormat("%3.2f (%d:%d)", {aspect_ratio, n, d});
  }
  if (type >= 100 && type <= 149) {
    auto* s = streams.segment_stream(type - 100);
    // Offset and delay are added before the division by 1000, so 40600 and 1600 give 42 instead of
    // 41. The division drops the remainder.
    return s ? std::to_string((s->Pts_Offset + s->delay) / 1000) : std::string();
  }
  return TBase_av_file::getstream_info_value(type);
}

// ---- Tinput_files ----------------------------------------------------------------------

Tinput_files::Tinput_files(Tinput_titleset* owner, TTitleset_output* output)
    : TBase_av_files(owner, output), titleset_(owner)
{
}

std::unique_ptr<CollectionItem> Tinput_files::NewItem()
{
  // The titleset chooses the class of its files, so titleset_ must be set before an item is
  // created.
  return titleset_->GetFileClass(this);
}

// Compares names exactly, including case, unlike the path matching inside a file cluster.
Tinput_file* Tinput_files::Find_File(const std::string& name) const
{
  for (int i = 0; i < Count(); ++i)
    if (Files(i)->file_name == name) return Files(i);
  return nullptr;
}

TFileClusterEntry* Tinput_files::Find_bad_file() const
{
  for (int i = 0; i < Count(); ++i)
    if (auto* bad = Files(i)->find_bad_file()) return bad;
  return nullptr;
}

int Tinput_files::Remove_Unused()
{
  int n = 0;
  // Runs backwards because Delete shifts the later files down, and a forward loop would skip the
  // one after each deletion.
  for (int i = Count() - 1; i >= 0; --i)
    if (Files(i)->Unused()) Delete(i), ++n;
  return n;
}

// Cleans up when a file leaves the set. The cleanup needs img_, so a set without image processings
// leaves chapters alone as well.
void Tinput_files::Notify(CollectionItem* item, CollectionNotification what)
{
  auto* file = dynamic_cast<Tinput_file*>(item);
  if (file && img_ &&
      (what == CollectionNotification::Deleting || what == CollectionNotification::Extracting)) {
    // Files at the same queue position cover the same stretch of the title. Chapters and
    // processings there may go only with the last of them.
    bool shared = false;
    for (int i = 0; i < Count(); ++i)
      if (Files(i) != file && Files(i)->Queue_Pos() == file->Queue_Pos()) shared = true;
    if (!shared) {
      // Start and duration must be read while the file is still in the queue, which is why this
      // precedes the base handler.
      if (titleset_) titleset_->Chapters.Remove_chapters(file->pos_start_time(), file->duration_from_user());
      for (int k = 0; k < file->streams.Count(); ++k) {
        const std::uint32_t uid = file->streams.segment_stream(k)->stream_uid;
        // Backwards again, since several processings can carry the same stream_uid and each
        // deletion moves the later ones.
        for (int i = img_->Count() - 1; i >= 0; --i)
          if (img_->ItemAs<TImageProcessing>(i)->stream_uid == uid) img_->Delete(i);
      }
    }
  }
  TBase_av_files::Notify(item, what);
}

// ---- Tinput_titleset -------------------------------------------------------------------

Tinput_titleset::Tinput_titleset(Collection* c)
    : CollectionItem(c), output(this, [this](Collection* oc) { return GetOutputStreamClass(oc); }),
      FileSet(this, &output), Chapters(this), img_processings(this), snaps(this)
{
  // From here on, removing a file can also delete its processings through Tinput_files::Notify.
  FileSet.SetImageProcessings(&img_processings);
  // The title button is a lone object outside any collection. Its style, type and location match
  // the graphics that apply_title_template looks up.
  title_menu = std::make_unique<TChapter_customizer>(nullptr);
  title_menu->menu_style = MNUS_TITLE;
  title_menu->original_type = GT_VIDEO;
  title_menu->Location = ML_PLAY_EPISODE;
}

Tinput_titleset::~Tinput_titleset()
{
  // The links are cut before the files are cleared: without image processings, Notify skips its
  // cleanup and does not touch chapters or processings while the titleset is being torn down.
  FileSet.UnregisterOutput();
  FileSet.SetImageProcessings(nullptr);
  FileSet.Clear();
  output.Clear();
}

Tinput_titlesets* Tinput_titleset::Project() const
{
  // Null for a titleset that is not held by a project, and OwnerProject passes that null on.
  return dynamic_cast<Tinput_titlesets*>(GetCollection());
}

const IProjectDefaults* Tinput_titleset::OwnerProject() const
{
  return Project();
}

const PropTable& Tinput_titleset::Props() const
{
  using T = Tinput_titleset;
  // pass_count is set through Setpass_count here, while AssignTo copies the field directly.
  static const PropTable t = PropBuilder<T>()
                                 .Obj("title_menu", [](T& o) { return o.title_menu.get(); })
                                 .Coll("snaps", [](T& o) { return &o.snaps; })
                                 .Coll("FileSet", [](T& o) { return &o.FileSet; })
                                 .Coll("Chapters", [](T& o) { return &o.Chapters; })
                                 .Obj("output", [](T& o) { return &o.output; })
                                 .Coll("img_processings", [](T& o) { return &o.img_processings; })
                                 .Int(
                                     "pass_count", [](const T& o) { return o.pass_count_; },
                                     [](T& o, std::int64_t v) { o.Setpass_count(int(v)); })
                                 .Done();
  return t;
}

void Tinput_titleset::AssignTo(CollectionItem& dest) const
{
  auto* d = dynamic_cast<Tinput_titleset*>(&dest);
  if (!d) return;
  d->title_menu->Assign(*title_menu);
  // Files are replaced before processings and chapters are copied. Dropping the destination's old
  // files can make Notify delete chapters and processings, which would hit the new ones if they
  // were already in place.
  d->FileSet.Assign(FileSet);
  d->img_processings.Assign(img_processings);
  d->Chapters.Assign(Chapters);
  d->snaps.Assign(snaps);
  d->output.Assign(output);
  d->width_ = width_, d->height_ = height_;
  d->pass_count_ = pass_count_;
  // Comes last, as in EndRead, so that files and output streams are both in place when they are
  // synchronised.
  d->FileSet.sync_output();
}

void Tinput_titleset::Clear()
{
  pass_count_ = 1;
  // The qualified call runs exactly the TLoadable_element setter and bypasses any override in the
  // title button's class.
  title_menu->TLoadable_element::Setvalue("");
  title_menu->Style.clear();
  title_menu->cust_action = SNAPACTION_NOCHANGES;
  title_menu->text_value.clear();
  title_menu->text_style.clear();
  title_menu->have_text = false;
  title_menu->text_action = SNAPACTION_NOCHANGES;
  Chapters.Clear();
  FileSet.Clear();
  img_processings.Clear();
  output.Clear();
  snaps.Clear();
}

// Automatic mode picks the output size from the first video stream that is not discarded; other
// modes pass straight through. Width 720 gives FULL_D1 and 640 gives BROADCAST_D1. At 352 the
// height decides: 480 lines under NTSC give HALF_D1, 240 give SIF.
void Tinput_titleset::Setoutput_resolution(EOutputResolutionMode v)
{
  if (v == ORM_AUTOMATIC) {
    // Stays in force when there is no video stream in use.
    v = ORM_FULL_D1;
    for (int i = 0; Tinput_stream* s = video_stream(i); ++i) {
      if (s->Discard) continue;
      if (s->Width > 704)
        v = ORM_FULL_D1;
      else if (s->Width > 352)
        v = ORM_BROADCAST_D1;
      else
        v = s->Height > (Pal() ? 288 : 240) ? ORM_HALF_D1 : ORM_SIF;
      break;
    }
  }
  img_processings.SetOutput_resolution(v);
}

void Tinput_titleset::EndRead(bool complete)
{
  // The reading flag is dropped even after a failed read; the derived state is rebuilt only from a
  // complete one.
  being_read_ = false;
  if (!complete) return;
  FileSet.sync_output();
  for (int i = 0; i < output.audio.Count(); ++i)
    output.audio.ItemAs<Tbase_output_stream>(i)->Apply_Audio_Settings();
}

void Tinput_titleset::SetPal(bool v)
{
  // The standard has to change first, because the audio settings applied below depend on it.
  img_processings.SetPal(v);
  // The audio rules depend on the standard (NTSC needs AC-3 or PCM).
  for (int i = 0; i < output.audio.Count(); ++i)
    output.audio.ItemAs<Tbase_output_stream>(i)->Apply_Audio_Settings();
}

// Files at one queue position run in parallel, so the longest counts, and the positions are added
// up. A 60 s video with 58 s of audio, followed by a 30 s file, makes 90 s plus the menus.
std::int64_t Tinput_titleset::duration() const
{
  std::int64_t total = 0;
  for (int p = 0; p < FileSet.pos_count(); ++p) {
    std::int64_t d = 0;
    for (int i = 0; i < FileSet.Count(); ++i) {
      auto* f = FileSet.Files(i);
      // Subtitle files do not lengthen a title, and kNoPts marks an unknown duration.
      if (f->Queue_Pos() != p || f->av_file_type == AVF_SUBTITLE || f->duration_from_user() == kNoPts)
        continue;
      d = std::max(d, f->duration_from_user());
    }
    total += d;
  }
  // menu_duration is the result of the latest estimate_menu_duration call, so this total is only
  // as fresh as that estimate.
  return total + menu_duration;
}

std::int64_t Tinput_titleset::output_audio_bitrate() const
{
  std::int64_t b = 0;
  for (int i = 0; i < output.audio.Count(); ++i)
    b += output.audio.ItemAs<Tbase_output_stream>(i)->bit_rate;
  return b;
}

std::int64_t Tinput_titleset::output_audio_size() const
{
  const float secs = float(double(duration()) / 1000000.0);
  const auto s = std::int64_t(std::trunc(double(output_audio_bitrate()) * double(secs) / 8));
  // Adds 35 bytes for every 2013 bytes of audio, multiplying first to keep precision. An hour at
  // 448000 bit/s is 201600000 bytes and becomes 205105216.
  return s + s * 35 / 2013;
}

std::int64_t Tinput_titleset::output_stt_bitrate() const
{
  // A flat 8000 bit/s for each subtitle stream. Two streams over an hour therefore come to 7200000
  // bytes in output_stt_size, which adds no surcharge as the audio size does.
  return 8000 * std::int64_t(output.subtitle.Count());
}

std::int64_t Tinput_titleset::output_stt_size() const
{
  const float secs = float(double(duration()) / 1000000.0);
  return std::int64_t(std::trunc(double(output_stt_bitrate()) * double(secs) / 8));
}

std::string Tinput_titleset::output_resolution_name() const
{
  static const char* names[] = {"FULL D1", "BROADCAST D1", "HALF D1", "SIF", "AUTOMATIC"};
  // The enumeration value is the index, so this list must keep the enumeration's order; the clamp
  // holds a stray value inside the array.
  return names[std::clamp(int(output_resolution()), 0, 4)];
}

std::string Tinput_titleset::video_standard_name() const
{
  return Pal() ? LocalisedText("PAL (25 Fps)") : LocalisedText("NTSC (29.97 Fps)");
}

std::string Tinput_titleset::output_video_description() const
{
  auto* v = output.video.ItemAs<Tbase_output_stream>(0);
  if (!v) return {};
  return v->stream_description() + " " + video_standard_name() + " " + (Wide() ? "16:9" : "4:3") + " " +
         SafeFormat("%s (%dx%d)", {output_resolution_name(), width(), height()});
}

int Tinput_titleset::input_stream_count() const
{
  int n = 0;
  for (int i = 0; i < FileSet.Count(); ++i)
    n += FileSet.Files(i)->streams.Count();
  return n;
}

// Numbers the streams through all files in order: with files of 3 and 2 streams, k = 4 becomes
// stream 1 of the second file. Past the end the answer is null.
Tinput_stream* Tinput_titleset::input_stream(int k) const
{
  for (int i = 0; i < FileSet.Count(); ++i) {
    auto& s = FileSet.Files(i)->streams;
    if (k < s.Count()) return s.segment_stream(k);
    k -= s.Count();
  }
  return nullptr;
}

// Same running count for video streams only. Loops in this class step i upwards until the null
// that marks the end.
Tinput_stream* Tinput_titleset::video_stream(int k) const
{
  for (int i = 0; i < FileSet.Count(); ++i) {
    const int n = FileSet.Files(i)->video_stream_count();
    if (k < n) return FileSet.Files(i)->video_stream(k);
    k -= n;
  }
  return nullptr;
}

bool Tinput_titleset::Enable_by_input(TBase_stream* stream, bool enabled)
{
  // Discard equal to enabled means that the stream is in the opposite state and there is something
  // to do. Null, unsupported and already matching streams give false and cause no remapping.
  if (!stream || stream->Unsupported || stream->Discard != enabled) return false;
  stream->Discard = !enabled;
  // The flag must be set before these two calls, and the outputs are mapped last, from the updated
  // queue.
  FileSet.sync_stream_queue(stream);
  FileSet.map_dvd_output();
  return true;
}

// Switches an output off through its first input source. Default stream indices are noted
// beforehand and written back afterwards, because Enable_by_input remaps the outputs in between.
bool Tinput_titleset::Disable_output(Tbase_output_stream* out)
{
  if (!out) return false;
  Tbase_output_streams* own = out->Streams();
  Tbase_output_streams* other = nullptr;
  if (own == &output.audio) other = &output.subtitle;
  if (own == &output.subtitle) other = &output.audio;
  int own_default = own ? own->default_stream_index() : -1;
  const int other_default = other ? other->default_stream_index() : -1;
  const int index = out->Index();
  // Removing an output moves the later ones down: with default 2, removing output 1 leaves default
  // 1, removing output 3 leaves 2, and removing output 2 itself leaves -1 for none.
  if (own_default == index)
    own_default = -1;
  else if (own_default > index)
    --own_default;
  TBase_stream* first = nullptr;
  // input_sources may hold null entries, so the first real one is searched for.
  for (auto* s : out->input_sources)
    if (s) {
      first = s;
      break;
    }
  const bool acted = first && Enable_by_input(first, false);
  if (own) own->Setdefault_stream_index(own_default);
  if (other) other->Setdefault_stream_index(other_default);
  return acted;
}

// Ties processings that have no stream_uid yet to a video stream at the same queue position, and
// answers how many were tied. Once a processing has a nonzero uid, later streams at that position
// pass it by.
int Tinput_titleset::fix_stream_uid()
{
  int n = 0;
  for (int i = 0; Tinput_stream* s = video_stream(i); ++i) {
    auto* file = dynamic_cast<Tinput_file*>(s->container());
    if (!file) continue;
    for (int k = 0; k < img_processings.Count(); ++k)
      if (auto* p = img_processings.ItemAs<TImageProcessing>(k);
          p->stream_uid == 0 && p->Queue_Pos == file->Queue_Pos()) {
        p->stream_uid = s->stream_uid;
        ++n;
      }
  }
  return n;
}

namespace {
std::vector<const TMenu_Graphic*> TemplateGraphics(const TMenu_Template& tmpl, EMenuStyle page,
                                                   EMenuLocation loc, EGraphicType type)
{
  std::vector<TMenu_Graphic*> found;
  tmpl.pages.listgraphics(page, loc, type, found);
  // Copied element by element because a vector of pointers does not convert to a vector of const
  // pointers. The result owns none of the graphics.
  return {found.begin(), found.end()};
}
} // namespace

bool Tinput_titleset::apply_chapter_template(const TMenu_Template& tmpl)
{
  return Chapters.Apply_template(TemplateGraphics(tmpl, MNUS_CHAPTER, ML_PLAY_CHAPTER, GT_TEXT),
                                 TemplateGraphics(tmpl, MNUS_CHAPTER, ML_PLAY_CHAPTER, GT_VIDEO));
}

void Tinput_titleset::apply_title_template(const TMenu_Template& tmpl)
{
  const auto texts = TemplateGraphics(tmpl, MNUS_TITLE, ML_PLAY_EPISODE, GT_TEXT);
  const auto pics = TemplateGraphics(tmpl, MNUS_TITLE, ML_PLAY_EPISODE, GT_VIDEO);
  // Titlesets take the template's graphics in turn: with 3 texts, the titleset at index 4 uses
  // text 1. A negative index is raised to 0 first, as it would turn into a huge unsigned number.
  const std::size_t idx = std::size_t(std::max(Index(), 0));
  if (!texts.empty())
    title_menu->Cust_Init(*texts[idx % texts.size()]);
  else
    title_menu->have_text = false;
  title_menu->Location = ML_PLAY_EPISODE;
  title_menu->menu_style = MNUS_TITLE;
  title_menu->param = Index();
  if (!pics.empty())
    title_menu->Cust_Init(*pics[idx % pics.size()]);
  else
    title_menu->have_bg = false;
}

// Also keeps the result in the titleset, where duration() and the size estimates built on it pick
// it up.
std::int64_t Tinput_titleset::estimate_menu_duration(const TMenu_Template& tmpl)
{
  menu_duration = tmpl.Estimate_duration(Chapters.Count(), output.audio.Count(), output.subtitle.Count());
  return menu_duration;
}

// All texts are fitted with the one style list handed in, which is passed by non-const reference.
void Tinput_titleset::update_text_fit(TTypeSettingList& styles)
{
  title_menu->fit(styles);
  for (int i = 0; i < Chapters.Count(); ++i)
    Chapters.Chapter(i)->fit(styles);
  for (int i = 0; i < snaps.Count(); ++i)
    snaps.customizers(i)->fit(styles);
}

// ---- Tinput_titlesets ------------------------------------------------------------------

Tinput_titlesets::Tinput_titlesets() = default;

Tinput_titlesets::~Tinput_titlesets()
{
  // Titlesets are deleted while this object is still whole. Left to a base destructor, their
  // notifications would no longer reach the Notify of this class, and the members declared here
  // would be gone.
  Clear();
}

const PropTable& Tinput_titlesets::Props() const
{
  using T = Tinput_titlesets;
  // Loading Project_Name goes through SetProject_Name and can raise project_name_changed; that
  // flag has its own entry as well.
  static const PropTable t =
      PropBuilder<T>()
          .Str(
              "Project_Name", [](const T& o) { return o.Project_Name; },
              [](T& o, const std::string& v) { o.SetProject_Name(v); })
          .Str(
              "menu_template_file", [](const T& o) { return o.menu_template_file; },
              [](T& o, const std::string& v) { o.menu_template_file = v; })
          .Coll("snaps", [](T& o) { return &o.snaps; })
          .Bool(
              "auto_play", [](const T& o) { return o.auto_play; }, [](T& o, bool v) { o.auto_play = v; })
          .Bool(
              "loop_playback", [](const T& o) { return o.loop_playback; },
              [](T& o, bool v) { o.loop_playback = v; })
          .Bool(
              "sequential_play", [](const T& o) { return o.sequential_play; },
              [](T& o, bool v) { o.sequential_play = v; })
          .Bool(
              "direct_tt_play", [](const T& o) { return o.direct_tt_play; },
              [](T& o, bool v) { o.direct_tt_play = v; })
          .Bool(
              "title_menu_if_need", [](const T& o) { return o.title_menu_if_need; },
              [](T& o, bool v) { o.title_menu_if_need = v; })
          .Bool(
              "title_menu_return", [](const T& o) { return o.title_menu_return; },
              [](T& o, bool v) { o.title_menu_return = v; })
          .Enum(
              "video_encoder_preset", VideoEncoderPresetNames(),
              [](const T& o) { return o.video_encoder_preset; },
              [](T& o, int v) {
                // Clamped before the cast, so a number outside the list becomes the nearest
                // preset.
                o.video_encoder_preset = TVideoEncoderPreset(std::clamp(v, 0, int(VEP_IMPOSSIBLE)));
              })
          .Str(
              "default_audio_language", [](const T& o) { return o.default_audio_language; },
              [](T& o, const std::string& v) { o.default_audio_language = v; })
          .Str(
              "default_subtitle_language", [](const T& o) { return o.default_subtitle_language; },
              [](T& o, const std::string& v) { o.default_subtitle_language = v; })
          .Bool(
              "No_DTS", [](const T& o) { return o.No_DTS; }, [](T& o, bool v) { o.No_DTS = v; })
          .Int(
              "audio_boost", [](const T& o) { return o.audio_boost; },
              [](T& o, std::int64_t v) { o.audio_boost = int(v); })
          .Enum(
              "audio_format", AudioFormatNames(), [](const T& o) { return o.audio_format; },
              [](T& o, int v) { o.audio_format = e_audio_format(std::clamp(v, 0, int(af_pcm_6ch))); })
          .Int64(
              "target_size_mb", [](const T& o) { return o.target_size_mb; },
              [](T& o, std::int64_t v) { o.target_size_mb = v; })
          .Initial(std::int64_t{kDvd5TargetMb})
          .Range(kTargetSizeMin, kTargetSizeMax)
          .Bool(
              "project_name_changed", [](const T& o) { return o.project_name_changed; },
              [](T& o, bool v) { o.project_name_changed = v; })
          .Done();
  return t;
}

void Tinput_titlesets::Assign(const Collection& src)
{
  auto* s = dynamic_cast<const Tinput_titlesets*>(&src);
  if (!s) {
    Collection::Assign(src);
    return;
  }
  // The audio and language defaults come before the titlesets, which can reach them through
  // OwnerProject while Collection::Assign copies them.
  audio_format = s->audio_format;
  default_subtitle_language = s->default_subtitle_language;
  audio_boost = s->audio_boost;
  default_audio_language = s->default_audio_language;
  No_DTS = s->No_DTS;
  Collection::Assign(src);
  // Must follow Collection::Assign, since replacing the old titlesets can make Notify clear the
  // name. The direct copy also leaves project_name_changed alone, which is copied below.
  Project_Name = s->Project_Name;
  menu_template.Assign(s->menu_template);
  sequential_play = s->sequential_play;
  loop_playback = s->loop_playback;
  auto_play = s->auto_play;
  direct_tt_play = s->direct_tt_play;
  title_menu_if_need = s->title_menu_if_need;
  title_menu_return = s->title_menu_return;
  snaps.Assign(s->snaps);
  menu_template_file = s->menu_template_file;
  target_size_mb = s->target_size_mb;
  project_name_changed = s->project_name_changed;
  video_encoder_preset = s->video_encoder_preset;
}

void Tinput_titlesets::Notify(CollectionItem* item, CollectionNotification what)
{
  // Clears the name when the only titleset left is affected, for instance by its deletion; adding
  // one never does.
  if (item && what != CollectionNotification::Added && Count() == 1) Project_Name.clear();
}

// Empties the content but keeps settings such as languages, playback options and target size. The
// name is cleared directly, so project_name_changed is not raised.
void Tinput_titlesets::ClearProject()
{
  menu_template.Clear();
  snaps.Clear();
  Project_Name.clear();
  Clear();
}

void Tinput_titlesets::SetProject_Name(const std::string& v)
{
  // Raised on a real difference only, and never lowered here.
  if (v != Project_Name) project_name_changed = true;
  Project_Name = v;
}

bool Tinput_titlesets::have_subtitles() const
{
  for (int i = 0; i < Count(); ++i)
    if (Segment(i)->output.subtitle.Count() > 0) return true;
  return false;
}

// Removes files, not titlesets: one that loses its last file stays in the project.
int Tinput_titlesets::remove_unused()
{
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    n += Segment(i)->FileSet.Remove_Unused();
  return n;
}

void Tinput_titlesets::update_text_fit()
{
  TTypeSettingList& styles = menu_template.TypeSettings;
  for (int i = 0; i < snaps.Count(); ++i)
    snaps.customizers(i)->fit(styles);
  for (int i = 0; i < Count(); ++i)
    Segment(i)->update_text_fit(styles);
}

// More than a query: with a template loaded, each titleset's menu_duration is renewed, which
// changes its duration() and stream sizes.
std::int64_t Tinput_titlesets::estimate_menu_duration()
{
  if (menu_template.Empty()) return 0;
  std::int64_t t = 0;
  for (int i = 0; i < Count(); ++i)
    t += Segment(i)->estimate_menu_duration(menu_template);
  return t;
}

std::int64_t Tinput_titlesets::Total_Duration() const
{
  std::int64_t t = 0;
  // Adds up the file sets rather than duration(), because Recommended_encoder_preset adds the menu
  // time itself.
  for (int i = 0; i < Count(); ++i)
    t += Segment(i)->FileSet.TotalDuration();
  return t;
}

std::int64_t Tinput_titlesets::Total_non_video_Size() const
{
  std::int64_t t = 0;
  for (int i = 0; i < Count(); ++i)
    t += Segment(i)->output_audio_size() + Segment(i)->output_stt_size();
  return t;
}

// The busiest titleset counts, not the sum, because titlesets play one after another and only the
// peak rate limits the video.
std::int64_t Tinput_titlesets::Max_non_video_Bitrate() const
{
  std::int64_t m = 0;
  for (int i = 0; i < Count(); ++i)
    m = std::max(m, Segment(i)->output_audio_bitrate() + Segment(i)->output_stt_bitrate());
  return m;
}

TVideoEncoderPreset Tinput_titlesets::Recommended_encoder_preset(std::int64_t size)
{
  // Without a usable size the project's own target applies, and without that one no preset can be
  // recommended.
  if (size <= 0) size = target_size_mb;
  if (size <= 0) return VEP_IMPOSSIBLE;
  // The estimate never calls fitting a project the conversion refuses as too big.
  if (VideoBytesLeft(ProjectBytesFor(size), Total_non_video_Size()) <= 0) return VEP_IMPOSSIBLE;
  const float seconds = float(double(Total_Duration() + estimate_menu_duration()) / 1000000.0);
  // Evaluated after the menu estimate above, so the sizes include the renewed menu durations. For
  // 4300 MB and one hour with 448000 bit/s of audio, other is about 200.3 and the rate below about
  // 9.11.
  const float other = float(double(Total_non_video_Size()) / double(kEstimateMegabyte));
  // In megabits (of kEstimateMegabyte bits) a second; a zero duration gives an infinite rate:
  // the disc takes any bit rate.
  const float rate =
      seconds > 0 ? float((float(size) - other) * 8.0f / seconds) : std::numeric_limits<float>::infinity();
  // The first titleset's resolution stands for the whole project; an empty project uses row 0.
  const int res = Count() > 0 ? std::clamp(int(Segment(0)->output_resolution()), 0, 4) : 0;
  // Compares with 10 megabits a second less the busiest audio and subtitle rate: 448000 bit/s
  // leaves 9.5625. If the disc has room for that much video or more, the project is very short.
  if (10.0L - (long double)Max_non_video_Bitrate() / (long double)kEstimateMegabyte <= (long double)rate)
    return VEP_VERY_SHORT_PROJECT;
  // One row per output resolution, in the order output_resolution_name uses; columns pair with
  // presets by position.
  static const float thresholds[5][4] = {{6.7f, 3.045f, 1.523f, 0.6f},
                                         {6.5f, 3.008f, 1.504f, 0.595f},
                                         {3.769f, 2.16f, 1.08f, 0.4f},
                                         {2.4f, 1.46f, 0.73f, 0.3f},
                                         {6.2f, 3.045f, 1.523f, 0.6f}};
  static const TVideoEncoderPreset presets[4] = {VEP_SHORT_PROJECT, VEP_MEDIUM_PROJECT, VEP_LONG_PROJECT,
                                                 VEP_VERYLONG_PROJECT};
  // Thresholds fall from left to right, so the first one reached is the best preset. In row 0 a
  // rate of 9.11 gives VEP_SHORT_PROJECT and 4.33 gives VEP_MEDIUM_PROJECT, while anything under
  // 0.6 falls through to impossible.
  for (int k = 0; k < 4; ++k)
    if (rate >= thresholds[res][k]) return presets[k];
  return VEP_IMPOSSIBLE;
}

} // namespace qv
