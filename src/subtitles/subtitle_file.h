#pragma once
// The base of every subtitle file reader: a source file of the project whose streams are
// the file's subtitle tracks, whose styles are its text styles, and which fills a frame
// list with its events when one is given.
#include "project/dvd_project.h"
#include "subtitles/subtitle_frames.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

enum E_SubtitleFileFormat : int
{
  SFF_UNKNOWN,
  SFF_SRT,
  SFF_SUBIDX,
  SFF_SSA,
  SFF_OS
};

class TAbstractSubtitleFile;
class TAVSubtitle;

// Where the subtitles a reader decodes are shown while they are converted (the conversion's
// preview). The preview lives above the readers: the conversion hands one over.
class ISubtitlePostBox
{
public:
  virtual ~ISubtitlePostBox() = default;
  // Subtitles are built and posted only while this is true.
  virtual bool Enabled() const = 0;
  // The subtitle is valid during the call only; from_ms is its start in the file.
  virtual void PostSubtitle(const TAVSubtitle& subtitle, int stream_id, std::int64_t from_ms) = 0;
};
using ISubtitlePostBoxPtr = std::shared_ptr<ISubtitlePostBox>;

// What the registry knows of a reader class without an instance.
struct TSubtitleFileClass
{
  const char* name;
  E_SubtitleFileFormat format;
  bool text_format;
  const char* default_extension; // extensions without dots, ';'-separated
  // 0..100; data holds size bytes followed by a zero byte.
  int (*probe)(const std::string& FileName, const std::string& FileExt, const std::uint8_t* data, int size);
  std::unique_ptr<TAbstractSubtitleFile> (*create)(TSubtitleFrameList* FrameList);
};

// The probe every reader without its own falls back on: 50 when the extension is one of
// the class's.
int ProbeByExtension(const TSubtitleFileClass& cls, const std::string& FileExt);

class TAbstractSubtitleFile : public TBase_av_file
{
public:
  explicit TAbstractSubtitleFile(TSubtitleFrameList* FrameList = nullptr);
  ~TAbstractSubtitleFile() override;
  void AssignTo(CollectionItem& dest) const override;
  int base_stream_count() const override { return FStreams.Count(); }
  TBase_stream* base_stream(int i) const override { return FStreams.segment_stream(i); }
  std::string getstream_info_value(int type) const override;

  virtual const TSubtitleFileClass& Class() const = 0;
  E_SubtitleFileFormat Format() const { return Class().format; }
  bool Text_Format() const { return Class().text_format; }
  std::string Default_file_extension() const { return Class().default_extension; }

  virtual void Clear();
  // Resets the counts; every reader calls this first. False.
  virtual bool Load(std::uint32_t aCodePage);
  virtual bool AllFileExists() const;
  virtual bool ContainsFile(const std::string& afileName) const;
  // Clears L and lists the file's physical files; the number of files.
  virtual int GetFileList(std::vector<std::string>* L) const;
  virtual bool BuildFrameList(TSubtitleFrameList* Fl, std::uint32_t aCodePage);

  bool Loaded() const { return Tot_Entries() >= 1 || !Memory_Stream.empty(); }
  int Tot_Entries() const;
  bool Have_Palette() const { return FHave_Palette; }
  TSub_Palette& Internal_Palette() { return Finternal_Palette; }
  int Invalid_Entries() const { return FInvalid_Entries; }
  int Built_Entries() const { return FBuilt_entries; }
  void inc_invalid() { ++FInvalid_Entries; }
  void inc_built() { ++FBuilt_entries; }
  const std::string& default_language() const { return fdefault_language; }
  // A two-letter code is kept as its three-letter code.
  void Setdefault_language(const std::string& v);
  int PlayResX() const { return FPlayResX; }
  int PlayResY() const { return FPlayResY; }
  // Both rescale the file's styles to the new script size.
  void SetPlayResX(int v);
  void SetPlayResY(int v);
  Tinput_streams& Streams() { return FStreams; }
  const Tinput_streams& Streams() const { return FStreams; }
  void SetStreams(const Tinput_streams& s) { FStreams.Assign(s); }
  TSubtitleFrameList* FrameList() const { return FFrameList; }

  std::vector<std::uint8_t> Memory_Stream; // when not empty, read instead of file_name
  void* Opaque = nullptr;

  void SetPostbox(ISubtitlePostBoxPtr PostBox) { FPostbox = std::move(PostBox); }
  const ISubtitlePostBoxPtr& Postbox() const { return FPostbox; }
  // Shows a decoded subtitle in the post box, when there is one and it is enabled.
  void PostDecoded(const TAVSubtitle& subtitle, int stream_id, std::int64_t from_ms) const;

protected:
  // Whole file, or its first max_bytes; false when it cannot be read.
  bool ReadSource(std::vector<std::uint8_t>& bytes, std::size_t max_bytes = SIZE_MAX) const;
  // The stream text readers add when the file has none yet.
  Tinput_stream* AddTextStream(bool set_dest_index);

  TSubtitleFrameList* FFrameList;
  bool FHave_Palette = false;
  int FBuilt_entries = 0;
  int FInvalid_Entries = 0;
  TSub_Palette Finternal_Palette;
  int FPlayResX = 720, FPlayResY = 576;
  Tinput_streams FStreams;
  std::string fdefault_language;
  ISubtitlePostBoxPtr FPostbox;
};

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& name, std::vector<std::uint8_t>& bytes,
                   std::size_t max_bytes = SIZE_MAX);
std::int64_t FileSizeOf(const std::string& name); // -1 when missing
// The name with its extension (after the last '.' of the last path part) replaced.
std::string ChangeFileExt(const std::string& name, const std::string& ext);

} // namespace qv
