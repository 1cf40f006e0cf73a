/*
 * Builds a test disc by running command-line tools through the shell, each step starting only if
 * the one before it succeeded. ffmpeg renders the title, a still and a moving menu background and
 * two overlay pictures; spumux then adds a sub-picture to the title and to each menu, and
 * dvdauthor assembles the results as the caller's script says. The button geometry comes from one
 * function, so the drawn boxes and the areas declared to spumux cannot drift apart.
 */
#include "dvdauthor_disc_support.h"

#include "common/media_fixture.h"
#include "convert_support.h"

#include <fstream>

namespace qv::test {

ButtonRect FixtureButton(int n)
{
  // Button 3 starts at 90 + 200 = 290 and ends at 370. Button 5 ends at 570, just inside the 576
  // lines of a PAL picture; a sixth would fall outside it.
  const int y = 90 + 100 * (n - 1);
  return {90, y, 310, y + 80};
}

namespace {

bool Run(const std::string& command)
{
  int status = 0;
  Shell(command, &status);
  return status == 0;
}

// Multiplexes a sub-picture into the VOB in with spumux: the highlight of the given buttons,
// or without buttons a subtitle.
bool Spumux(const std::string& dir, const std::string& in, const std::string& out, int buttons)
{
  const std::string xml = out + ".xml";
  {
    // The inner block closes the stream, so the XML is completely on disk before spumux opens it.
    std::ofstream x(xml);
    // A menu's highlight stands from its start; the title's one subtitle from 1 s to 3 s.
    if (buttons)
      x << "<subpictures><stream><spu force=\"yes\" start=\"00:00:00.00\" highlight=\"" << dir
        << "/hl.png\" select=\"" << dir << "/hl.png\">\n";
    else
      x << "<subpictures><stream><spu start=\"00:00:01.00\" end=\"00:00:03.00\" image=\"" << dir
        << "/box.png\">\n";
    for (int i = 1; i <= buttons; ++i) {
      const ButtonRect r = FixtureButton(i);
      x << "<button name=\"b" << i << "\" x0=\"" << r.x0 << "\" y0=\"" << r.y0 << "\" x1=\"" << r.x1
        << "\" y1=\"" << r.y1 << "\"/>\n";
    }
    x << "</spu></stream></subpictures>\n";
  }
  // The shell empties the output file before spumux reads its input, so the two must be different
  // files.
  return Run("spumux -m dvd '" + xml + "' < '" + in + "' > '" + out + "' 2>/dev/null");
}

} // namespace

std::string MakeDvdauthorDisc(const DvdauthorDisc& disc)
{
  const std::string folder =
      MakeFixtureFolder(MediaDir(), "dvdauthor_" + disc.name, [&](const std::string& dir) {
        // Each entry begins with a comma because the string continues a filter chain; button 2
        // adds ",drawbox=x=90:y=190:w=220:h=80:c=yellow:t=6". All five boxes are drawn whatever a
        // menu uses, since every menu shares the one highlight picture and its XML declares only
        // the buttons it has.
        std::string boxes;
        for (int i = 1; i <= 5; ++i) {
          const ButtonRect r = FixtureButton(i);
          boxes += ",drawbox=x=" + std::to_string(r.x0) + ":y=" + std::to_string(r.y0) +
                   ":w=" + std::to_string(r.x1 - r.x0) + ":h=" + std::to_string(r.y1 - r.y0) +
                   ":c=yellow:t=6";
        }
        const bool made =
            Run("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=720x576:rate=25:duration=36 "
                "-f lavfi -i sine=frequency=440:duration=36:sample_rate=48000 "
                "-f lavfi -i sine=frequency=880:duration=36:sample_rate=48000 "
                "-map 0:v -map 1:a -map 2:a -target pal-dvd -aspect 4:3 -b:v 1500k '" +
                dir + "/plain.mpg'") &&
            Run("ffmpeg -nostdin -y -v error -f lavfi -i "
                "color=c=navy:size=720x576:rate=25:duration=1,drawbox=x=100:y=100:w=200:h=60:c=white:t=fill "
                "-f lavfi -i anullsrc=r=48000:cl=stereo -t 1 -target pal-dvd -aspect 4:3 '" +
                dir + "/bg.mpg'") &&
            Run("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=720x576:rate=25:duration=3 "
                "-f lavfi -i anullsrc=r=48000:cl=stereo -t 3 -target pal-dvd -aspect 4:3 '" +
                dir + "/moving.mpg'") &&
            // drawbox leaves the alpha of an RGBA picture alone: the boxes are drawn opaque and
            // the black around them keyed out, so that the highlight shows the buttons.
            Run("ffmpeg -nostdin -y -v error -f lavfi -i color=c=black:size=720x576,format=rgba" + boxes +
                ",colorkey=black:0.01:0 -frames:v 1 '" + dir + "/hl.png'") &&
            Run("ffmpeg -nostdin -y -v error -f lavfi -i "
                "color=c=black@0.0:size=720x576,format=rgba,drawbox=x=200:y=480:w=320:h=40:c=white@1.0:t="
                "fill "
                "-frames:v 1 '" +
                dir + "/box.png'") &&
            Spumux(dir, dir + "/plain.mpg", dir + "/title.mpg", 0);
        if (!made) return false;
        for (const DvdauthorMenu& m : disc.menus)
          if (!Spumux(dir, dir + (m.moving ? "/moving.mpg" : "/bg.mpg"), dir + "/" + m.name + ".vob",
                      m.buttons))
            return false;
        // The temporary stream closes at the end of this statement, before dvdauthor reads the
        // script.
        std::ofstream(dir + "/dvd.xml") << disc.script;
        // Running inside the folder lets the script name its VOBs without a path.
        return Run("cd '" + dir + "' && VIDEO_FORMAT=PAL dvdauthor -o disc -x dvd.xml >dvdauthor.log 2>&1");
      });
  return folder.empty() ? folder : folder + "/disc/VIDEO_TS";
}

} // namespace qv::test
