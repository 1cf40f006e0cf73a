/*
 * Authors small DVD folders by running ffmpeg, spumux and dvdauthor, or the built program, through
 * the shell, and opens them with libdvdread. A disc's VIDEO_TS.IFO marks it as done: a later call
 * finds it and returns at once, otherwise the disc is made in a work folder named after the
 * process and renamed into its final place. The byte helpers load an IFO whole, patch it in memory
 * and write it back. DvdRead hands itself to libdvdread as the log context, so that warnings and
 * errors land in its own list.
 */
#include "dvdvideo/support/ifo_fixture_support.h"

#include "common/test_disc.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace qv::test {

namespace fs = std::filesystem;

bool Run(const std::string& command)
{
  // A shell that could not be started gives -1 and a failing command a non-zero status, so both
  // count as false.
  return std::system(command.c_str()) == 0;
}

std::string DvdMediaDir()
{
  std::string dir = std::string(QV_TEST_BUILD_DIR) + "/test_media/dvdvideo";
  fs::create_directories(dir);
  return dir;
}

namespace {

// Authors into a private folder and renames it into place, so test programs running side
// by side never see a half-written disc.
std::string author(const std::string& name, const std::string& script)
{
  std::string dir = DvdMediaDir() + "/" + name;
  // The disc is not compared with the script: after a change to the script, the old folder has to
  // be deleted before a new disc is made.
  if (fs::exists(dir + "/VIDEO_TS/VIDEO_TS.IFO")) return dir + "/VIDEO_TS";
  // The process id keeps two test programs out of each other's work folder. What an earlier
  // process with the same id left behind is cleared first.
  std::string work = DvdMediaDir() + "/tmp_" + name + "_" + std::to_string(getpid());
  fs::remove_all(work);
  fs::create_directories(work);
  // The parentheses make the redirection cover the whole script, and the && keeps the script from
  // running elsewhere when the cd fails.
  std::string command = "cd '" + work + "' && (" + script + ") >author.log 2>&1";
  // Thrown before the work folder is removed, so the log named in the message is still there to
  // read.
  if (!Run(command)) throw std::runtime_error("authoring " + name + " failed, see " + work + "/author.log");
  std::error_code ec;
  // If another process has put its disc there first, renaming onto a folder that is not empty
  // fails. That error is ignored on purpose: the check below accepts whichever disc is in place.
  fs::rename(work + "/DVD", dir, ec);
  fs::remove_all(work);
  if (!fs::exists(dir + "/VIDEO_TS/VIDEO_TS.IFO")) throw std::runtime_error("no disc made for " + name);
  return dir + "/VIDEO_TS";
}

} // namespace

std::string PalDvd()
{
  // Each spumux pass adds one sub-picture stream to the output of the pass before, so a2.mpg
  // carries streams 0 and 1. The second title has register commands before playback and joins
  // a2.mpg with the plain a.mpg, which gives the checks pre-commands and a title made of two
  // clips.
  return author("pal_dvd", R"(
ffmpeg -v error -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 \
  -f lavfi -i sine=f=880:sample_rate=48000 -t 3 -map 0 -map 1 -map 2 -target pal-dvd -aspect 16:9 a.mpg &&
ffmpeg -v error -f lavfi -i color=c=white:s=160x40 -frames:v 1 sub.png &&
echo '<subpictures><stream><spu start="00:00:00.50" end="00:00:02.00" image="sub.png" xoffset="100" yoffset="400"/></stream></subpictures>' > s.xml &&
spumux -s 0 s.xml < a.mpg > a1.mpg && spumux -s 1 s.xml < a1.mpg > a2.mpg &&
cat > dvd.xml <<'XML'
<dvdauthor dest="DVD">
 <vmgm><fpc>jump title 1;</fpc></vmgm>
 <titleset>
  <titles>
   <video format="pal" aspect="16:9" widescreen="nopanscan"/>
   <audio lang="en"/><audio lang="fr"/>
   <subpicture lang="de"/><subpicture lang="es"/>
   <pgc><vob file="a2.mpg" chapters="0,1,2"/><post>call vmgm menu;</post></pgc>
   <pgc><pre>g3=7; if (g3 gt 2) g4=1;</pre><vob file="a2.mpg" chapters="0,1.5"/><vob file="a.mpg"/></pgc>
  </titles>
 </titleset>
</dvdauthor>
XML
VIDEO_FORMAT=PAL dvdauthor -x dvd.xml)");
}

std::string NtscDvd()
{
  // One two-second clip serves the menus and the titles alike. The second title set declares no
  // menu, so readers also meet a title set without one.
  return author("ntsc_dvd", R"(
ffmpeg -v error -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -f lavfi -i sine=f=440:sample_rate=48000 \
  -t 2 -target ntsc-dvd -aspect 4:3 b.mpg &&
cat > dvd.xml <<'XML'
<dvdauthor dest="DVD">
 <vmgm><menus><pgc><vob file="b.mpg"/><post>jump title 1;</post></pgc></menus></vmgm>
 <titleset>
  <menus><video format="ntsc" aspect="4:3"/><pgc entry="root"><vob file="b.mpg"/><post>jump title 1;</post></pgc></menus>
  <titles>
   <video format="ntsc" aspect="4:3"/>
   <audio lang="ja"/>
   <pgc><vob file="b.mpg" chapters="0,0.5,1"/></pgc>
  </titles>
 </titleset>
 <titleset>
  <titles><video format="ntsc" aspect="4:3"/><pgc><vob file="b.mpg"/></pgc></titles>
 </titleset>
</dvdauthor>
XML
VIDEO_FORMAT=NTSC dvdauthor -x dvd.xml)");
}

std::string MixedAudioDvd()
{
  // The codecs are spelled out because each audio stream needs its own, which a -target preset
  // does not give. The DTS encoder is experimental in ffmpeg and needs -strict -2. The three
  // spumux passes are chained, so m3.mpg holds all three sub-picture streams.
  return author("mixed_audio_dvd", R"(
ffmpeg -v error -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -f lavfi -i sine=f=440:sample_rate=48000 \
  -f lavfi -i sine=f=660:sample_rate=48000 -f lavfi -i sine=f=880:sample_rate=48000 \
  -f lavfi -i sine=f=990:sample_rate=48000 -t 2 -map 0 -map 1 -map 2 -map 3 -map 4 \
  -c:v mpeg2video -b:v 3M -aspect 4:3 -g 15 -bf 2 -c:a:0 mp2 -b:a:0 192k \
  -c:a:1 pcm_dvd -sample_fmt:a:1 s16 -c:a:2 pcm_dvd -sample_fmt:a:2 s32 \
  -c:a:3 dca -strict -2 -b:a:3 768k -ac:a:3 2 -f dvd m.mpg &&
ffmpeg -v error -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -f lavfi -i sine=f=300:sample_rate=48000 \
  -t 1 -target ntsc-dvd -aspect 16:9 w.mpg &&
ffmpeg -v error -f lavfi -i color=c=white:s=160x40 -frames:v 1 sub.png &&
echo '<subpictures><stream><spu start="00:00:00.50" end="00:00:01.50" image="sub.png" xoffset="100" yoffset="300"/></stream></subpictures>' > s.xml &&
spumux -s 0 s.xml < m.mpg > m1.mpg && spumux -s 1 s.xml < m1.mpg > m2.mpg && spumux -s 2 s.xml < m2.mpg > m3.mpg &&
cat > dvd.xml <<'XML'
<dvdauthor dest="DVD">
 <vmgm/>
 <titleset>
  <titles>
   <video format="ntsc" aspect="4:3"/>
   <audio lang="en"/><audio lang="de"/><audio lang="fr"/><audio lang="it"/>
   <subpicture lang="en"/><subpicture lang="nl"/><subpicture lang="sv"/>
   <pgc><vob file="m3.mpg" chapters="0,1"/></pgc>
  </titles>
 </titleset>
 <titleset>
  <titles>
   <video format="ntsc" aspect="16:9"/>
   <audio lang="pt"/>
   <pgc><vob file="w.mpg"/></pgc>
  </titles>
 </titleset>
</dvdauthor>
XML
VIDEO_FORMAT=NTSC dvdauthor -x dvd.xml)");
}

std::string ProgramPalDvd()
{
  const std::string program = std::string(QV_TEST_BUILD_DIR) + "/src/ui/quivanda";
  // Callers have to test for the empty string before they use the result as a folder.
  if (!fs::exists(program)) return {};
  const std::string dir = DvdMediaDir() + "/program_pal";
  if (fs::exists(dir + "/VIDEO_TS/VIDEO_TS.IFO")) return dir + "/VIDEO_TS";
  const std::string work = DvdMediaDir() + "/tmp_program_pal_" + std::to_string(getpid());
  fs::remove_all(work);
  fs::create_directories(work + "/home/config");
  fs::create_directories(work + "/run");
  // Must come before the run, since XDG_CONFIG_HOME points the program at this folder.
  WriteTestSettings(work + "/home/config");
  // Its default menus; a private home so that nothing of the user's is read or written.
  const std::string command =
      "cd '" + work +
      "' && ffmpeg -v error -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
      "sine=f=440:sample_rate=48000 "
      "-f lavfi -i sine=f=880:sample_rate=48000 -t 4 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast "
      "-c:a aac -metadata:s:a:0 language=eng -metadata:s:a:1 language=ita pal.mkv && printf "
      "'1\\n00:00:01,000 --> 00:00:03,000\\nWords\\n' > pal.srt && env -u DISPLAY -u WAYLAND_DISPLAY "
      "-u DBUS_SESSION_BUS_ADDRESS HOME='" +
      work + "/home' XDG_CONFIG_HOME='" + work + "/home/config' XDG_STATE_HOME='" + work +
      "/home/state' XDG_RUNTIME_DIR='" + work + "/run' '" + program + "' file='" + work +
      "/pal.mkv' auto=true close burn=false >run.log 2>&1";
  if (!Run(command)) throw std::runtime_error("the program made no disc, see " + work + "/run.log");
  std::error_code ec;
  // The program writes below HOME, which is the private one here, so the disc is picked up from
  // the work folder. As in author(), a failed rename is accepted when a disc is already in place.
  fs::rename(work + "/home/Documents/QuivandaDVD/pal", dir, ec);
  if (!fs::exists(dir + "/VIDEO_TS/VIDEO_TS.IFO")) throw std::runtime_error("no disc made by the program");
  fs::remove_all(work);
  return dir + "/VIDEO_TS";
}

std::vector<std::uint8_t> ReadBytes(const std::string& path)
{
  // A file that cannot be opened gives an empty vector, which SetFirstTitleTimeCode then turns
  // down as too short.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool SetFirstTitleTimeCode(const std::string& ifoPath, const std::array<std::uint8_t, 4>& bcd)
{
  std::vector<std::uint8_t> bytes = ReadBytes(ifoPath);
  // Does no range check, so each use needs a size check first. The bytes are widened before the
  // shift because a plain byte becomes a signed int, which a shift by 24 can overflow.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
  };
  // Covers the four bytes at 0xCC to 0xCF, which hold the start sector of the title set's program
  // chain table.
  if (bytes.size() < 0xD0) return false;
  const std::size_t pgcit = std::size_t(be32(0xCC)) * 2048;
  if (pgcit + 16 > bytes.size()) return false;
  // The table has an 8-byte header, and the first entry keeps its chain's offset in its second
  // four bytes, hence 12. The offset counts from the table's start: with sector 2 and offset 16,
  // the table is at 4096, the chain at 4112 and its time at 4116.
  const std::size_t pgc = pgcit + be32(pgcit + 12);
  if (pgc + 8 > bytes.size()) return false;
  // The playing time follows four bytes of chain header. The checks above return before this
  // point, so a refused file stays as it was.
  std::copy(bcd.begin(), bcd.end(), bytes.begin() + std::ptrdiff_t(pgc + 4));
  WriteBytes(ifoPath, bytes);
  return true;
}

namespace {

void collect(void* priv, dvd_logger_level_t level, const char* fmt, va_list args)
{
  if (level != DVD_LOGGER_LEVEL_ERROR && level != DVD_LOGGER_LEVEL_WARN) return;
  char text[1024];
  // Cuts a message at 1023 characters instead of running over the buffer.
  std::vsnprintf(text, sizeof text, fmt, args);
  std::string message(text);
  // The missing-decryption banner is about the machine, not about the files read.
  if (message.find("css") != std::string::npos || message.find("Encrypted DVD") != std::string::npos) return;
  static_cast<DvdRead*>(priv)->messages.push_back(message);
}

// One logger serves every DvdRead; which object a message belongs to comes from the priv pointer.
const dvd_logger_cb logger{collect};

} // namespace

DvdRead::DvdRead(const std::string& folder)
{
  // The library keeps this pointer for its callbacks, which is why a DvdRead cannot be copied.
  // Messages of a failed opening are cleared too, so a failure shows only as a null reader().
  dvd_ = DVDOpen2(this, &logger, folder.c_str());
  // Opening a folder looks for the drive it is mounted from; that is not about the files.
  messages.clear();
}

DvdRead::~DvdRead()
{
  // An IfoHandle opened on this reader has to be gone by now, so declare it after the DvdRead.
  if (dvd_) DVDClose(dvd_);
}

} // namespace qv::test
