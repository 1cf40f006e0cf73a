// The built program run without a display speaks the system's language as its window would:
// its log, and the texts of the menus on the disc (read back by decoding the menu's first
// picture with ffmpeg). A burn's progress is printed as it goes.
#include "app_support.h"
#include "common/media_fixture.h"
#include "common/system_reason.h"
#include "platform/settings_store.h"
#include "project/settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace qv::test {
namespace {

struct RunResult
{
  int status = -1;
  std::string out; // stdout and stderr
};

fs::path Home(const std::string& name)
{
  return TestFolder("app_language") / name;
}

// The changes to the environment that start the program in the given system language: the
// session's own language variables give way to it.
std::vector<std::string> InLanguage(const std::string& locale)
{
  return {"LC_ALL", "LANGUAGE", "LC_MESSAGES=" + locale, "LANG=" + locale};
}

// Runs the program with its own home, the given system language, no display and no bus; the
// disc gets the default template's menus and is kept as a folder unless burning is asked for.
RunResult RunIn(const std::string& home_name, const std::string& language, std::string args,
                bool burn = false, const std::function<void(const fs::path&)>& prepare = {})
{
  if (!burn) args += " burn=false";
  const fs::path home = Home(home_name);
  fs::remove_all(home);
  fs::create_directories(home);
  StoreRunSettings((home / "config").string(), true);
  if (prepare) prepare(home);
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS " +
                          EnvWords(InLanguage(language)) + "HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                          (home / "config").string() + "' XDG_STATE_HOME='" + (home / "state").string() +
                          "' XDG_RUNTIME_DIR='" + RuntimeFolder(home_name).string() + "' ";
  RunResult r;
  int raw = 0;
  r.out = RunCommand(env + "'" + QV_PROGRAM + "' " + args + " 2>&1", &raw);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

fs::path LastPathLine(const RunResult& r)
{
  std::istringstream in(r.out);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty() && line[0] == '/') last = line;
  return last;
}

// The first picture of a menu file, 720x576 in grey levels.
std::string FirstPicture(const fs::path& vob)
{
  return RunCommand("ffmpeg -v error -i '" + vob.string() +
                    "' -frames:v 1 -vf scale=720:576 -pix_fmt gray -f rawvideo - 2>/dev/null");
}

// The mean difference of two pictures over a band of rows and columns.
double BandDifference(const std::string& a, const std::string& b, int top, int bottom, int left, int right)
{
  double sum = 0;
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x, ++n)
      sum += std::abs(int(static_cast<unsigned char>(a[std::size_t(y * 720 + x)])) -
                      int(static_cast<unsigned char>(b[std::size_t(y * 720 + x)])));
  return n ? sum / n : 0;
}

TEST(HeadlessLanguage, AFrenchSystemGetsAFrenchLogAndFrenchMenuButtons)
{
  const std::string pal = PalSample();
  ASSERT_FALSE(pal.empty());
  const RunResult en = RunIn("english", "en_US.UTF-8", "file='" + pal + "' auto=true close");
  const RunResult fr = RunIn("french", "fr_FR.UTF-8", "file='" + pal + "' auto=true close");
  ASSERT_EQ(en.status, 0) << en.out;
  ASSERT_EQ(fr.status, 0) << fr.out;
  EXPECT_NE(en.out.find("Conversion completed in"), std::string::npos) << en.out;
  EXPECT_NE(fr.out.find("Conversion terminée en"), std::string::npos) << fr.out;
  EXPECT_EQ(fr.out.find("Conversion completed in"), std::string::npos) << "the log is English\n" << fr.out;
  EXPECT_NE(fr.out.find("Modèle de menu « Black Mirror » appliqué au projet"), std::string::npos) << fr.out;
  // The progress the terminal shows while the disc is built.
  EXPECT_NE(en.out.find("\nConverting: "), std::string::npos) << en.out;
  EXPECT_NE(fr.out.find("\nConversion : "), std::string::npos) << fr.out;
  EXPECT_EQ(fr.out.find("Converting:"), std::string::npos) << fr.out;

  // The titleset's root menu: its page title (the file's name) is the same in both, its
  // buttons ("Play", "Chapters", ...) are not.
  const std::string enMenu = FirstPicture(LastPathLine(en) / "VIDEO_TS" / "VTS_01_0.VOB");
  const std::string frMenu = FirstPicture(LastPathLine(fr) / "VIDEO_TS" / "VTS_01_0.VOB");
  ASSERT_EQ(enMenu.size(), 720u * 576u);
  ASSERT_EQ(frMenu.size(), 720u * 576u);
  // The button column of the template's main menu, and the page's top band above the title.
  const double buttons = BandDifference(enMenu, frMenu, 232, 232 + 3 * 56, 200, 520);
  const double top = BandDifference(enMenu, frMenu, 0, 24, 0, 720);
  EXPECT_LT(top, 1.0) << "the two menus differ where no text is";
  EXPECT_GT(buttons, 2.0) << "the root menu's buttons are the same in French as in English";
}

// A film's own sound and text tracks tagged French: the French log names their kinds and
// their language in French.
TEST(HeadlessLanguage, TheFrenchLogNamesAFilmsOwnTracksInFrench)
{
  const std::string folder = AppMediaFolder();
  const std::string srt =
      MakeTextFile(folder, "french_talk.srt", "1\n00:00:00,500 --> 00:00:01,500\nBonjour\n\n");
  ASSERT_FALSE(srt.empty());
  const std::string film = MakeMediaFile(
      folder, "french_tracks.mkv",
      "-f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -f lavfi -i sine=duration=2:sample_rate=48000 -i '" +
          srt +
          "' -map 0 -map 1 -map 2 -c:v mpeg2video -c:a mp2 -ac 2 -c:s srt -metadata:s:a:0 language=fre "
          "-metadata:s:s:0 language=fre");
  ASSERT_FALSE(film.empty());
  const RunResult fr = RunIn("french_tracks", "fr_FR.UTF-8", "file='" + film + "' auto=true close");
  ASSERT_EQ(fr.status, 0) << fr.out;
  for (const char* line : {"Flux VIDÉO #1 : Vidéo : mpeg2video", "Flux AUDIO #2 [COPIE BRUTE] : Audio : Français, mp2",
                           "Flux SOUS-TITRE #3 : Sous-titres : Français, subrip"})
    EXPECT_NE(fr.out.find(line), std::string::npos) << line << "\n" << fr.out;
  for (const char* english : {"Video:", "Audio:", "Subtitle:"})
    EXPECT_EQ(fr.out.find(english), std::string::npos) << english << "\n" << fr.out;
}

// The whole log file the run left in its state folder.
std::string LogFile(const std::string& home_name)
{
  std::ifstream in(Home(home_name) / "state" / "qel" / "QuivandaDvd.log");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A settings file the program cannot read is named in the log file, in the run's language:
// the language is read from the settings before the log can take a warning.
TEST(HeadlessLanguage, ASettingsFileThatCannotBeReadIsNamedInTheLogFile)
{
  struct Case
  {
    const char* name;
    const char* locale;
    const char* said;
    const char* not_said;
  };
  for (const Case& c :
       {Case{"unreadable_en", "en_US.UTF-8", "\" cannot be read: it is not a regular file", "ne peut pas"},
        Case{"unreadable_fr", "fr_FR.UTF-8", " » ne peut pas être lu : ce n'est pas un fichier ordinaire",
             "cannot be read"}}) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunIn(c.name, c.locale, "auto=true", false, [](const fs::path& home) {
      const fs::path file = home / "config" / "qel" / "settings.reg";
      fs::remove(file);
      fs::create_directories(file);
    });
    const std::string log = LogFile(c.name);
    const std::string file = (Home(c.name) / "config" / "qel" / "settings.reg").string();
    EXPECT_NE(log.find(file + c.said), std::string::npos) << log << "\n" << r.out;
    EXPECT_EQ(log.find(c.not_said), std::string::npos) << log;
  }
}

// A settings file of another user, mode 600, is named in the log file with the system's reason,
// both in the run's language: the reason in the system's words where the system has them in
// that language, else in the program's. Root reads every file, so the program runs as an
// unprivileged user in a home of its own.
TEST(HeadlessLanguage, ASettingsFileOfAnotherUserIsNamedInTheLogFileWithItsReason)
{
  if (::geteuid() != 0) GTEST_SKIP() << "only root runs the program as another user";
  if (RunCommand("command -v setpriv").empty()) GTEST_SKIP() << "no setpriv";
  const uid_t other = 65534;
  struct Case
  {
    const char* locale;
    const char* before; // the reason
    const char* after;
    const char* own; // the program's words for "Permission denied"
  };
  for (const Case& c :
       {Case{"en_US.UTF-8", "\" cannot be read (", "): it is left as it is", "Permission denied"},
        Case{"fr_FR.UTF-8", " » ne peut pas être lu (", ") : il est laissé tel quel",
             "Permission refusée"}}) {
    SCOPED_TRACE(c.locale);
    // Its own folder, which the other user can reach (the tests' folders are root's alone).
    std::string made = "/tmp/qv_other_user_XXXXXX";
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    const fs::path home = made;
    fs::permissions(home, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    StoreRunSettings((home / "config").string(), true);
    for (const auto& e : fs::recursive_directory_iterator(home))
      ASSERT_EQ(::lchown(e.path().c_str(), other, other), 0);
    ASSERT_EQ(::chown(home.c_str(), other, other), 0);
    const fs::path file = home / "config" / "qel" / "settings.reg";
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const std::string out = RunCommand(
        "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS " + EnvWords(InLanguage(c.locale)) +
        "HOME='" + home.string() + "' XDG_CONFIG_HOME='" + (home / "config").string() + "' XDG_STATE_HOME='" +
        (home / "state").string() + "' XDG_RUNTIME_DIR='" + (home / "run").string() +
        "' setpriv --reuid=" + std::to_string(other) + " --regid=" + std::to_string(other) +
        " --clear-groups '" + QV_PROGRAM + "' auto=true 2>&1");
    std::ifstream in(home / "state" / "qel" / "QuivandaDvd.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string said = c.before + SystemReason(EACCES, InLanguage(c.locale), c.own) + c.after;
    EXPECT_NE(log.find(file.string() + said), std::string::npos) << said << "\n" << log << "\n" << out;
    fs::remove_all(home);
  }
}

// One value of the program's settings stored in the run's settings file as given.
void PutSetting(const fs::path& home, const std::string& name, const StoredValue& v)
{
  FileSettingsStore store((home / "config" / "qel").string(), "/etc/xdg/qel");
  PlatformKeyValueStore keys(store);
  ASSERT_TRUE(keys.Put(std::string(kProductKey) + "\\settings", name, v));
}

// A line that cannot be read (a NUL inside a text) put in the run's settings file, under the
// key of the program's settings.
void PutDamagedLine(const fs::path& home)
{
  const fs::path file = home / "config" / "qel" / "settings.reg";
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string section = "\\settings]\n";
  const std::size_t at = text.find(section);
  ASSERT_NE(at, std::string::npos) << text;
  text.insert(at + section.size(), "Damaged=1:a%00b\n");
  std::ofstream(file, std::ios::trunc) << text;
}

// A source long enough for the smallest target to leave its video less than 1 Mbit/s.
std::string LongQuietSource()
{
  return MakeMedia("long_quiet.mkv", "-f lavfi -i color=c=gray:size=64x48:rate=1:duration=1800 -c:v libx264 "
                                     "-preset ultrafast -pix_fmt yuv420p");
}

// Everything a run writes where its user reads it, the terminal and the log file, is in the
// run's language: the program's own words, with the value named as it was given or stored.
TEST(HeadlessLanguage, EveryTextOfAFrenchRunIsFrench)
{
  const std::string quiet = LongQuietSource();
  ASSERT_FALSE(quiet.empty());
  // Its name, the title of its menu page, fits in no box of the template.
  const std::string longName = MakeMedia(
      "Behind the scenes of the making of the film with every interview and the whole story of its long "
      "journey to the screen.mkv",
      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
  ASSERT_FALSE(longName.empty());
  const std::string clip = MakeMedia(
      "reason_clip.mkv",
      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
  ASSERT_FALSE(clip.empty());
  // Something of the user's at the name of the DVD folder (reason_clip) or of its lock.
  const auto putAtOutput = [](const std::string& name, bool link) {
    return [name, link](const fs::path& home) {
      const fs::path working = home / "Documents" / "QuivandaDVD";
      fs::create_directories(working);
      if (link)
        fs::create_symlink(home / "elsewhere", working / name);
      else
        std::ofstream(working / name) << "notes";
    };
  };
  // A template whose one page is wider than any menu.
  const fs::path tooLarge = TestFolder("app_language") / "page_too_large.ini";
  fs::create_directories(tooLarge.parent_path());
  std::ofstream(tooLarge, std::ios::binary)
      << "[QWT\\localized_names\\Item0]\r\ntemplate_name=n\r\n\r\n[QWT\\localized_names]\r\nCount=1\r\n"
         "[QWT\\pages\\Item0]\r\nname=p\r\nWidth=5000\r\n\r\n[QWT\\pages]\r\nCount=1\r\n";
  StoredValue binary;
  binary.type = StoredValue::Type::Binary;
  binary.binary = {1};
  StoredValue past32;
  past32.text = "4294967297";
  struct Case
  {
    const char* name;
    std::string args;
    std::function<void(const fs::path&)> prepare;
    std::vector<std::string> english;
    std::vector<std::string> french;
    std::vector<std::string> not_french; // English words a French run never writes
  };
  const Case cases[] = {
      {"unknown_switch",
       "bogus=1",
       {},
       {"unknown switch \"bogus=1\"", "\n  file=<path>             the one file to add\n",
        "\nExit status: 0 converted"},
       {"option inconnue « bogus=1 »", "\n  file=<chemin>           le fichier à ajouter, un seul\n",
        "\nCode de sortie : 0 converti"},
       {"unknown switch", "the one file to add", "Exit status"}},
      {"no_file",
       "auto=true",
       {},
       {"Nothing to convert: no file was given"},
       {"Rien à convertir : aucun fichier n'est donné"},
       {"Nothing to convert"}},
      {"quality_no",
       "file='" + quiet + "' auto=true",
       {},
       {"Do you want to ignore this warning and start the conversion? - answered No"},
       {"Voulez-vous ignorer cet avertissement et démarrer la conversion ? - réponse Non"},
       {"answered", "réponse No\n"}},
      {"menu_text_fail",
       "file='" + longName + "' auto=true text_resize=fail",
       {},
       {"Menu fit: Conversion cancelled because \"Behind the scenes of the making"},
       {"Ajustement du menu : conversion annulée car \"Behind the scenes of the making"},
       {"Menu fit", "doesn't fit"}},
      {"damaged_settings",
       "auto=true",
       PutDamagedLine,
       {"\" is damaged: 1 unreadable line(s) left out; the file as it was is kept in \""},
       {" » est endommagé : 1 ligne(s) illisible(s) laissée(s) de côté ; le fichier tel qu'il était est "
        "gardé dans « "},
       {"is damaged", "unreadable"}},
      // Refused before the run's log exists: the terminal has it all.
      {"damaged_settings_unknown_switch",
       "bogus=1",
       PutDamagedLine,
       {"\" is damaged: 1 unreadable line(s) left out", "unknown switch \"bogus=1\""},
       {" » est endommagé : 1 ligne(s) illisible(s) laissée(s) de côté", "option inconnue « bogus=1 »"},
       {"is damaged", "unknown switch"}},
      {"boolean_of_another_type",
       "auto=true",
       [&](const fs::path& home) { PutSetting(home, "Burn_On_Dvd", binary); },
       {"Setting \"settings\\Burn_On_Dvd\" cannot be read (Invalid registry value type for "
        "'settings\\Burn_On_Dvd'): its default is used"},
       {"Le réglage \"settings\\Burn_On_Dvd\" ne peut pas être lu (Type de valeur de registre invalide pour "
        "« settings\\Burn_On_Dvd ») : sa valeur par défaut est utilisée"},
       {"Invalid registry value type"}},
      {"boolean_past_32_bits",
       "auto=true",
       [&](const fs::path& home) { PutSetting(home, "Burn_On_Dvd", past32); },
       {"The stored value 4294967297 of \"settings\\Burn_On_Dvd\" is out of range: TRUE is used"},
       {"La valeur enregistrée 4294967297 de « settings\\Burn_On_Dvd » est hors limites : TRUE est utilisé"},
       {"The stored value", "Invalid registry value type"}},
      {"output_folder_a_link",
       "file='" + clip + "' auto=true",
       putAtOutput("reason_clip", true),
       {"/reason_clip\" is a link"},
       {"/reason_clip » est un lien"},
       {"is a link", "Choose another"}},
      {"lock_of_the_user",
       "file='" + clip + "' auto=true",
       putAtOutput(".reason_clip.lock", false),
       {"/.reason_clip.lock\" is not a lock of this program. Nothing is converted"},
       {"/.reason_clip.lock » n'est pas un verrou de ce programme. Rien n'est converti"},
       {"is not a lock", "is left alone"}},
      {"menu_page_too_large",
       "menu='" + tooLarge.string() + "' auto=true",
       {},
       {"cannot be used: a value cannot be read: page 0 is larger than a menu can show (4096 pixels at "
        "most)"},
       {" » ne peut pas être utilisé : une valeur ne peut pas être lue : la page 0 est plus grande que ce "
        "qu'un menu peut montrer (4096 pixels au plus)"},
       {"is larger than", "pixels at most"}},
      {"lock_a_link",
       "file='" + clip + "' auto=true",
       putAtOutput(".reason_clip.lock", true),
       {"/.reason_clip.lock\" is a link. Nothing is converted"},
       {"/.reason_clip.lock » est un lien. Rien n'est converti"},
       {"is a link", "is left alone"}},
  };
  for (const Case& c : cases) {
    for (const bool french : {false, true}) {
      const std::string home = std::string(c.name) + (french ? "_fr" : "_en");
      SCOPED_TRACE(home);
      const RunResult r = RunIn(home, french ? "fr_FR.UTF-8" : "en_US.UTF-8", c.args, false, c.prepare);
      const std::string said = r.out + "\n--- log file ---\n" + LogFile(home);
      for (const std::string& text : french ? c.french : c.english)
        EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
      if (french) {
        for (const std::string& english : c.not_french)
          EXPECT_EQ(said.find(english), std::string::npos) << english << "\n" << said;
      }
    }
  }
}

TEST(HeadlessLanguage, ABurnPrintsItsProgressAsItGoes)
{
  const std::string pal = PalSample();
  ASSERT_FALSE(pal.empty());
  const fs::path disc = Home("burn") / "disc.img";
  RunResult r =
      RunIn("burn", "en_US.UTF-8", "file='" + pal + "' auto=true close writer=stdio:" + disc.string(), true);
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  std::string line;
  std::vector<double> shown;
  while (std::getline(in, line))
    if (line.rfind("Burning: ", 0) == 0) shown.push_back(std::atof(line.c_str() + 9));
  ASSERT_GE(shown.size(), 2u) << r.out;
  for (std::size_t i = 1; i < shown.size(); ++i)
    EXPECT_GT(shown[i], shown[i - 1]) << "the progress went back or stood still\n" << r.out;
  EXPECT_EQ(shown.back(), 100.0) << r.out;
}

} // namespace
} // namespace qv::test
