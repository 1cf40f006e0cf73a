// WAV files whose header claims a chunk far larger than the file: both readers of sound (the
// input files and the sound player) refuse them as damaged, without asking for the memory
// the header claims; sound files with tags, whole or cut short, still open.
#include "input_support.h"

#include "audio/audio_file_player.h"
#include "input/audio_input_chooser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {
namespace {

std::string Le32(std::uint32_t v)
{
  return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

std::string Chunk(const std::string& id, const std::string& body, std::int64_t claimed = -1)
{
  std::string c = id + Le32(std::uint32_t(claimed < 0 ? body.size() : claimed)) + body;
  if (body.size() & 1) c += '\0';
  return c;
}

// A mono 8 kHz 16-bit WAV of the given chunks after its format.
std::string Wave(const std::vector<std::string>& chunks)
{
  std::string body = "WAVE" + Chunk("fmt ", std::string("\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00"
                                                        "\x02\x00\x10\x00",
                                                        16));
  for (const std::string& c : chunks)
    body += c;
  return "RIFF" + Le32(std::uint32_t(body.size())) + body;
}

std::string Samples(int count)
{
  std::string s;
  for (int i = 0; i < count; ++i)
    s += Le32(std::uint32_t((i * 997) & 0x3FFF)).substr(0, 2);
  return s;
}

std::string Save(const std::string& name, const std::string& bytes)
{
  const std::string path = (TestFolder() / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string ReadAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A field of /proc/self/status in kB.
long StatusKb(const std::string& field)
{
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

struct Outcome
{
  bool opened = false;
  long peak_kb = -1; // the most address space the open took: what it allocated, touched or not
};

// Runs open() in a child process, so that its peak memory is its own.
Outcome InChild(const std::function<bool()>& open)
{
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Outcome o;
    const long before = StatusKb("VmSize");
    o.opened = open();
    o.peak_kb = StatusKb("VmPeak") - before;
    const bool written = ::write(fds[1], &o, sizeof o) == sizeof o;
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  Outcome o;
  const bool got = pid > 0 && ::read(fds[0], &o, sizeof o) == sizeof o;
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return got ? o : Outcome{};
}

bool InputFileOpens(const std::string& path)
{
  return SourceOf({path})->open();
}

bool PlayerOpens(const std::string& path)
{
  InstallAudioInputChooser();
  TAVAudioFile player;
  player.SetFileName(path);
  return player.Open() && player.AudioStreams().Count() > 0;
}

constexpr long kMemoryBoundKb = 300 * 1024;

TEST(DamagedWave, AChunkLargerThanTheFileIsRefusedInLittleMemory)
{
  const std::string damaged = ReadAll(QV_TEST_DATA_DIR "/input/wav-header-2g.wav");
  ASSERT_EQ(damaged.substr(0x46, 8), "data" + Le32(0x7FFFFFF0));
  struct Case
  {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      // Its tag list claims 3.8 GB, within which a sub-chunk claims 2 GB.
      {"tag list", damaged},
      // The same with 1.2 GB in that sub-chunk.
      {"smaller tag", damaged.substr(0, 0x4A) + Le32(0x48000000) + damaged.substr(0x4E)},
      {"broadcast extension",
       Wave({Chunk("bext", std::string(602, ' '), 0x7FFFFFF0), Chunk("data", Samples(800))})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.bytes.size(), 1000u);
    const std::string path = Save(std::string(c.name) + ".wav", c.bytes);
    for (const bool player : {false, true}) {
      SCOPED_TRACE(player ? "sound player" : "input file");
      const Outcome o = InChild([&] { return player ? PlayerOpens(path) : InputFileOpens(path); });
      ASSERT_GT(o.peak_kb, 0) << "the child did not report";
      EXPECT_FALSE(o.opened);
      EXPECT_LT(o.peak_kb, kMemoryBoundKb);
    }
  }
}

TEST(DamagedWave, SoundWithTagsWholeOrCutShortOpens)
{
  const std::string tags = Chunk("LIST", "INFO" + Chunk("ISFT", "a recorder") + Chunk("ICMT", "notes"));
  const std::string whole = Wave({tags, Chunk("data", Samples(8000)), tags});
  struct Case
  {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"whole", whole},
      {"cut in its last tags", whole.substr(0, whole.size() - 7)},
      {"cut in its sound", Wave({tags, Chunk("data", Samples(4000), 16000)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Save(std::string(c.name) + ".wav", c.bytes);
    EXPECT_TRUE(InputFileOpens(path));
    EXPECT_TRUE(PlayerOpens(path));
  }
}

} // namespace
} // namespace qv::test
