/*
 * Lengthens the VOB, turns the growth into 2048-byte sectors and adds that count to the same
 * header field of the IFO and the BUP, so both copies stay in step.
 */
#include "burn/large_disc_support.h"

#include "dvdvideo/ifo_part.h"
#include "dvdvideo/support/ifo_fixture_support.h"

#include <algorithm>
#include <filesystem>

namespace qv::test {

namespace fs = std::filesystem;

void GrowTitleVob(const std::string& disc_folder, std::int64_t bytes)
{
  const fs::path videoTs = fs::path(disc_folder) / "VIDEO_TS";
  const fs::path vob = videoTs / "VTS_01_1.VOB";
  // Taken before the resize, as the old size is gone afterwards. Growing by 1 MiB gives 1048576 /
  // 2048 = 512 sectors; a part sector is dropped.
  const auto added = std::uint32_t((bytes - std::int64_t(fs::file_size(vob))) / 2048);
  fs::resize_file(vob, std::uintmax_t(bytes));
  for (const char* name : {"VTS_01_0.IFO", "VTS_01_0.BUP"}) {
    const std::string path = (videoTs / name).string();
    std::vector<std::uint8_t> file = ReadBytes(path);
    TIfoPart header;
    header.AllocTable(std::int32_t(file.size()));
    std::copy(file.begin(), file.end(), header.Data().begin());
    constexpr std::size_t LastSectorOfTitleSet = 12;
    header.setDWords(LastSectorOfTitleSet, header.GetDWords(LastSectorOfTitleSet) + added);
    std::copy(header.Data().begin(), header.Data().end(), file.begin());
    WriteBytes(path, file);
  }
}

} // namespace qv::test
