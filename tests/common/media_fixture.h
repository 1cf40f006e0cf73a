#pragma once
#include <functional>
#include <string>

namespace qv::test {

// Fixtures shared by every test process under one name. Test programs run side by side: each
// makes the fixture under a private name, then renames it in place, so a reader sees either
// nothing or the whole of it, never a half-written one. Once there, a fixture is never changed.

// Makes <folder>/<name> once with "ffmpeg -y -v error <args> <file>"; empty when ffmpeg fails.
std::string MakeMediaFile(const std::string& folder, const std::string& name, const std::string& args);

// The arguments of the short clip many runs of the program take ("short_small.mp4"): two
// seconds of a small picture with stereo sound.
inline constexpr const char* kShortSmallArgs =
    "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:"
    "duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -shortest";

// Writes <folder>/<name> with the text once.
std::string MakeTextFile(const std::string& folder, const std::string& name, const std::string& text);

// Makes the folder <parent>/<name> once: make fills a private folder it is given, which is then
// renamed in place whole (when another process got there first, its folder stays). The folder's
// path, or empty when make returns false.
std::string MakeFixtureFolder(const std::string& parent, const std::string& name,
                              const std::function<bool(const std::string& folder)>& make);

// A UTF-8 locale of the C library ("tr_TR", "fr_FR") compiled once from the system's locale
// sources into <build>/c_locales/<language>: the folder to give as LOCPATH, which holds
// "<language>.UTF-8"; empty where the locale cannot be compiled.
std::string CLibraryLocaleFolder(const std::string& language);

// Puts the whole C library of this process (and of the programs it starts) in that compiled
// locale while it lives, as a user's session would; back to "C" after. Active() is false, and
// nothing changed, where the locale cannot be compiled.
class ScopedCLibraryLocale
{
public:
  explicit ScopedCLibraryLocale(const std::string& language);
  ~ScopedCLibraryLocale();
  ScopedCLibraryLocale(const ScopedCLibraryLocale&) = delete;
  ScopedCLibraryLocale& operator=(const ScopedCLibraryLocale&) = delete;
  bool Active() const { return active_; }

private:
  bool active_ = false;
};

// A one-title PAL DVD folder of 2 s made by ffmpeg and dvdauthor, <parent>/burn_window_dvd/Trip
// once; the DVD folder's path is <returned>/Trip, or empty when the tools fail.
std::string MakeSmallDvdFolder(const std::string& parent);

// A 2 s 720x576 25p H.264 clip with 48 kHz AAC sound, made once in <build>/ui_media; empty
// when ffmpeg fails.
std::string PalClip2s();
// A 3 s 720x576 25p H.264 clip whose AAC sound is at 44.1 kHz (the disc's is at 48 kHz), made
// once in <build>/ui_media; empty when ffmpeg fails.
std::string Clip44k();

} // namespace qv::test
