#pragma once
// The registry of subtitle file readers: picks the reader for a file by probing its first
// bytes and name, in registration order, and hands back a loaded reader.
#include "subtitles/subtitle_file.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {

class TSubtitleCollection
{
public:
  // The program's collection, holding VobSub, SubStation Alpha, OpenSubtitle and SubRip in
  // that (probing) order.
  static TSubtitleCollection& Instance();

  int Register_Class(const TSubtitleFileClass& cls);
  bool Unregister_Class(const TSubtitleFileClass& cls);
  int Count() const { return int(classes_.size()); }

  // The best reader for the file, or null (no reader fits, or the file is missing, empty
  // or unreadable).
  const TSubtitleFileClass* Get_Class(const std::string& FileName) const;
  bool known_format(const std::string& FileName) const { return Get_Class(FileName) != nullptr; }
  // A loaded reader, or null. Streams, when given, are copied into the reader first and
  // govern the load (output index, discard, style).
  std::unique_ptr<TAbstractSubtitleFile> Get_Instance(const std::string& FileName,
                                                      const std::string& language, std::uint32_t aCodePage,
                                                      TSubtitleFrameList* FrameList,
                                                      const Tinput_streams* Streams) const;

private:
  std::vector<const TSubtitleFileClass*> classes_;
};

void RegisterSubtitleFileClass(const TSubtitleFileClass& cls);

// The text of "GAB2" subtitle packets of AVI files: a language name and SubRip text. The
// frames keep their times, style names and texts; the reader that made them is gone.
bool ParseGab2SubtitlePacket(const std::uint8_t* Data, int Size, std::unique_ptr<TSubtitleFrameList>& List);

} // namespace qv
