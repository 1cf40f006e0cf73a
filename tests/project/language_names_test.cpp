// A source stream's description as the log gives it: the kind the codec library begins it
// with, and the language the stream is tagged with when the description names none.
#include "project/language_names.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(StreamDescription, NamesTheKindAndTheTaggedLanguage)
{
  struct Case
  {
    const char* code;
    const char* description;
    const char* expected;
  };
  const Case cases[] = {
      // A film's own tracks: the language follows the kind.
      {"fr", "Audio: mp2, 48000 Hz, mono, s16p, 384 kb/s", "Audio: French, mp2, 48000 Hz, mono, s16p, 384 kb/s"},
      {"fr", "Subtitle: subrip", "Subtitle: French, subrip"},
      {"de", "Video: h264 (High), yuv420p, 720x576", "Video: German, h264 (High), yuv420p, 720x576"},
      {"fr", "Data: none", "Data: French, none"},
      // Untagged, or tagged with no language the table knows.
      {"", "Audio: aac (LC), 48000 Hz, stereo", "Audio: aac (LC), 48000 Hz, stereo"},
      {"zz", "Audio: aac (LC), 48000 Hz, stereo", "Audio: aac (LC), 48000 Hz, stereo"},
      // A subtitle file's reader begins with the language's name: it is not said twice.
      {"fr", "French Default", "French Default"},
      {"fr", "French", "French"},
      // Whatever else describes a stream stays as it is.
      {"fr", "Attachment: font.ttf (1234 bytes)", "Attachment: font.ttf (1234 bytes)"},
      {"fr", "", ""},
      {"fr", "Audio", "Audio"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LocalisedStreamDescription(c.code, c.description), c.expected) << c.code << " " << c.description;
}

} // namespace
} // namespace qv
