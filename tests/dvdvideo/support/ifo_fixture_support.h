#pragma once
// DVD folders authored by dvdauthor from tiny generated clips, and libdvdread opened on
// a folder with its messages collected, for checking the IFO views against outside tools.
#include "common/test_folder.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
}

namespace qv::test {

// Runs a shell command; true when it exits with 0.
bool Run(const std::string& command);
// The folder for generated media shared by these tests (created on demand); what a test
// writes goes to TestFolder().
std::string DvdMediaDir();
// A VIDEO_TS folder: PAL 16:9, two audio and two sub-picture streams, two titles with
// chapters, a first-play program. Made once per build folder.
std::string PalDvd();
// A VIDEO_TS folder: NTSC 4:3, VMG and title-set menus, two title sets.
std::string NtscDvd();
// A VIDEO_TS folder: NTSC, a title set with MP2, 16-bit LPCM, DTS and 24-bit LPCM audio and
// three sub-picture streams, and a 16:9 title set with AC-3.
std::string MixedAudioDvd();
// A VIDEO_TS folder the built program makes of a 4 s PAL clip with two audio languages and a
// subtitle file, with its default menus; empty when the program is not built.
std::string ProgramPalDvd();
std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Writes the playing time of a title set IFO's first title: hours, minutes, seconds in BCD,
// then the frame-rate bits with the frames. False when the file holds no title table.
bool SetFirstTitleTimeCode(const std::string& ifoPath, const std::array<std::uint8_t, 4>& bcd);

// libdvdread over a folder (the parent of VIDEO_TS or the VIDEO_TS folder itself), with
// every message it logs collected.
class DvdRead
{
public:
  explicit DvdRead(const std::string& folder);
  ~DvdRead();
  DvdRead(const DvdRead&) = delete;
  DvdRead& operator=(const DvdRead&) = delete;
  dvd_reader_t* reader() const { return dvd_; }
  // Messages of warning level and above.
  std::vector<std::string> messages;

private:
  dvd_reader_t* dvd_ = nullptr;
};

struct IfoHandle
{
  ifo_handle_t* ifo = nullptr;
  IfoHandle(dvd_reader_t* dvd, int title) : ifo(dvd ? ifoOpen(dvd, title) : nullptr) {}
  ~IfoHandle()
  {
    if (ifo) ifoClose(ifo);
  }
  IfoHandle(const IfoHandle&) = delete;
  IfoHandle& operator=(const IfoHandle&) = delete;
};

} // namespace qv::test
