/*
 * Builds a VobSub .idx and .sub pair with ffmpeg and spumux. A drawn box serves as the image of
 * each event, and a test video is passed through spumux once per track, gaining one subtitle
 * stream each time. The packs with sub-picture data are then copied into the .sub, and their
 * offsets there are paired with the tracks' events to write the .idx. A failed tool or a mismatch
 * between units and events makes the whole build fail.
 */
#include "vobsub_fixture_support.h"

#include "common/media_fixture.h"
#include "convert_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

std::string SpumuxTime(double seconds)
{
  char text[32];
  // Adding 0.5 rounds to the nearest hundredth: 75.5 s becomes 7550 and prints as 00:01:15.50. The
  // hour is fixed at 00, so minutes run on past 59.
  const int cs = int(seconds * 100 + 0.5);
  std::snprintf(text, sizeof text, "00:%02d:%02d.%02d", cs / 6000, cs / 100 % 60, cs % 100);
  return text;
}

std::string IdxTime(double seconds)
{
  char text[32];
  // The index puts a colon before the milliseconds: 3661.5 s gives 01:01:01:500.
  const long ms = long(seconds * 1000 + 0.5);
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld:%03ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return text;
}

bool StartCode(const std::vector<std::uint8_t>& b, std::size_t at)
{
  // Asking for four bytes, not three, lets callers read the code byte at at + 3 without a check of
  // their own.
  return at + 4 <= b.size() && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1;
}

struct Unit
{
  int stream = 0;
  // Offset in the .sub file, not in the program stream the pack came from.
  std::uint64_t filepos = 0;
};

// Copies the packs of a program stream that carry sub-picture data (private stream 1,
// sub-streams 0x20 and up) into sub, noting where each unit's first pack lands.
bool ExtractPacks(const std::vector<std::uint8_t>& ps, std::ofstream& sub, std::vector<Unit>& units)
{
  std::uint64_t written = 0;
  std::size_t p = 0;
  // Ends at the program end code, at the end of the data or at anything else that is not a pack
  // header.
  while (StartCode(ps, p) && ps[p + 3] == 0xBA) {
    if (p + 14 > ps.size()) return false;
    const std::size_t pack = p;
    std::size_t q = p + 14 + (ps[p + 13] & 7);
    int stream = -1;
    bool first = false;
    while (StartCode(ps, q) && ps[q + 3] != 0xBA && ps[q + 3] != 0xB9) {
      if (q + 6 > ps.size()) return false;
      const std::size_t len = std::size_t(ps[q + 4]) << 8 | ps[q + 5];
      if (ps[q + 3] == 0xBD && q + 9 < ps.size()) {
        // The sub-stream number is the first byte after the variable-length packet header. 0x20 to
        // 0x3F are sub-pictures, so 0x21 is stream 1.
        const std::size_t sub_id = q + 9 + ps[q + 8];
        if (sub_id < ps.size() && (ps[sub_id] & 0xE0) == 0x20) {
          stream = ps[sub_id] & 0x1F;
          first = (ps[q + 7] & 0x80) != 0; // a unit's first packet carries its time
        }
      }
      q += 6 + len;
    }
    // The last packet claims more bytes than the data hold, so copying the pack would read past
    // the end.
    if (q > ps.size()) return false;
    if (stream >= 0) {
      if (first) units.push_back({stream, written});
      // The pack goes over whole, headers and other packets included, and written advances by the
      // same size to stay equal to the .sub position.
      sub.write(reinterpret_cast<const char*>(ps.data() + pack), std::streamsize(q - pack));
      written += q - pack;
    }
    p = q;
  }
  return true;
}

// Writes the pair and what it is made from into dir.
bool WriteVobSubPair(const std::string& dir, const std::string& name, const std::vector<VobSubTrack>& tracks)
{
  const std::string idx = dir + "/" + name + ".idx", sub = dir + "/" + name + ".sub";

  // A white box on black, black transparent: a two-colour picture spumux takes as it is.
  const std::string png = dir + "/" + name + "_box.png";
  int status = 0;
  Shell(
      "ffmpeg -nostdin -y -v error -f lavfi -i 'color=c=black:s=300x60,format=rgb24,drawbox=x=10:y=10:w=280:"
      "h=40:color=white:t=fill' -frames:v 1 -pix_fmt rgb24 '" +
          png + "'",
      &status);
  if (status != 0) return false;
  // The video runs one second past the latest event, and at least one second when there are none.
  double last = 1;
  for (const VobSubTrack& t : tracks)
    for (const VobSubEvent& e : t.events)
      last = std::max(last, e.end + 1);
  std::string muxed = dir + "/" + name + "_video.mpg";
  Shell("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=720x576:rate=25:duration=" +
            std::to_string(last) + " -c:v mpeg2video -f dvd '" + muxed + "'",
        &status);
  if (status != 0) return false;

  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const std::string xml = dir + "/" + name + "_" + std::to_string(i) + ".xml";
    std::ofstream out(xml);
    out << "<subpictures format=\"PAL\"><stream>\n";
    int n = 0;
    // The x offset cycles through 100, 150, 200 and 250, so neighbouring events of a track differ
    // in position.
    for (const VobSubEvent& e : tracks[i].events)
      out << "<spu start=\"" << SpumuxTime(e.start) << "\" end=\"" << SpumuxTime(e.end) << "\" image=\""
          << png << "\" transparent=\"000000\" xoffset=\"" << 100 + 50 * (n++ % 4)
          << "\" yoffset=\"400\"/>\n";
    out << "</stream></subpictures>\n";
    // The XML must be on disk before spumux opens it.
    out.close();
    const std::string next = dir + "/" + name + "_muxed" + std::to_string(i) + ".mpg";
    // Input and output need different files, since the shell empties the output before spumux
    // reads. Each pass therefore takes the previous pass's result.
    Shell("spumux -s" + std::to_string(i) + " '" + xml + "' < '" + muxed + "' > '" + next + "' 2>/dev/null",
          &status);
    if (status != 0) return false;
    muxed = next;
  }

  std::ifstream in(muxed, std::ios::binary);
  const std::vector<std::uint8_t> ps{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<Unit> units;
  {
    // The inner scope closes the .sub before the index is begun.
    std::ofstream out(sub, std::ios::binary);
    if (!ExtractPacks(ps, out, units)) return false;
  }

  std::ofstream out(idx);
  out << "# VobSub index file, v7 (do not modify this line!)\n"
         "size: 720x576\n"
         "palette: 000000, ffffff, 808080, ff0000, 00ff00, 0000ff, ffff00, ff00ff, 00ffff, 101010, 202020, "
         "303030, 404040, 505050, 606060, 707070\n";
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    out << "id: " << tracks[i].language << ", index: " << i << "\n";
    std::size_t event = 0;
    // Units of all streams are mixed in file order. The n-th unit of a stream takes the start time
    // of the track's n-th event, so events must be listed in the order their units appear.
    for (const Unit& u : units) {
      if (u.stream != int(i)) continue;
      if (event >= tracks[i].events.size()) return false;
      char pos[16];
      std::snprintf(pos, sizeof pos, "%09llX", static_cast<unsigned long long>(u.filepos));
      out << "timestamp: " << IdxTime(tracks[i].events[event++].start) << ", filepos: " << pos << "\n";
    }
    // Fewer units than events means some were not found in the stream, and the pairing cannot be
    // relied on.
    if (event != tracks[i].events.size()) return false;
  }
  // Closing first flushes the text, so a failed write shows in the returned state.
  out.close();
  return bool(out);
}

} // namespace

std::string MakeVobSubPair(const std::string& name, const std::vector<VobSubTrack>& tracks)
{
  const std::string folder = MakeFixtureFolder(
      MediaDir(), name, [&](const std::string& dir) { return WriteVobSubPair(dir, name, tracks); });
  return folder.empty() ? std::string() : folder + "/" + name + ".idx";
}

} // namespace qv::test
