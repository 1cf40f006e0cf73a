#include "update/tray_updater.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/utils.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

bool WriteLines(const std::string& path, const std::vector<std::string>& lines)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (const std::string& line : lines)
    out << line << '\n';
  out.close();
  return !out.fail();
}

} // namespace

TQELTrayUpdater::TQELTrayUpdater(TProductInfo product) : product_(std::move(product)) {}

void TQELTrayUpdater::SetCheckOriginal(bool value)
{
  if (value) custom_file_.clear();
}

void TQELTrayUpdater::SetCustomFileToCheck(std::string file_name)
{
  custom_file_ = std::move(file_name);
}

void TQELTrayUpdater::SetProgram(std::string program_file, std::string version)
{
  program_file_ = std::move(program_file);
  version_ = std::move(version);
  program_set_ = true;
}

void TQELTrayUpdater::SetDateTimeSeparators(TDateTimeSeparators separators)
{
  separators_ = separators;
  separators_set_ = true;
}

void TQELTrayUpdater::Message(const std::string& text) const
{
  if (on_message_)
    on_message_(text);
  else
    LogAddText(LK_INFO, text);
}

std::string TQELTrayUpdater::ProgramFile() const
{
  return program_set_ ? program_file_ : GetModuleFileNameStr();
}

std::string TQELTrayUpdater::OwnVersion() const
{
  if (program_set_) return version_;
  std::string version;
  GetFileVersionStr({}, version);
  return version;
}

std::string TQELTrayUpdater::VersionListPath() const
{
  fs::path checked = ProgramFile();
  if (!custom_file_.empty()) {
    const fs::path custom = checked.parent_path() / custom_file_;
    std::error_code ec;
    if (fs::is_regular_file(custom, ec)) checked = custom;
  }
  return (checked.parent_path() / product_.version_list_file).string();
}

bool TQELTrayUpdater::WriteUpdateFile()
{
  const std::string list_path = VersionListPath();
  std::error_code ec;
  std::vector<std::string> lines;
  if (fs::exists(list_path, ec)) {
    if (auto loaded = LoadVersionList(list_path))
      lines = std::move(*loaded);
    else if (fs::is_regular_file(list_path, ec)) {
      // Replacing a list that cannot be read would drop the versions published before.
      Message(SafeFormat(
          LocalisedText("WRITE_UPDATE_FILE: Update file \"%s\" can't be read, so it was not updated."),
          {list_path}));
      return true;
    }
  }
  const std::size_t lines_before = lines.size();
  const std::string newest = ReadNewestVersion(lines);
  const std::string own = OwnVersion();
  if (CompareVersions(own, newest) <= 0) {
    Message(
        SafeFormat(LocalisedText("The %s file already contains the %s version %s entry (Current version %s)"),
                   {list_path, product_.display_name, newest, own}));
    return true;
  }

  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  lines.insert(lines.begin(),
               VersionListLine(own, now, separators_set_ ? separators_ : UserDateTimeSeparators()));

  const fs::path folder = fs::path(list_path).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec))
      Message(SafeFormat(
          LocalisedText("WRITE_UPDATE_FILE: Folder \"%s\" can't be created to contain update file"),
          {folder.string()}));
  }

  // The new list is written beside the old one and takes its place in one rename, so a
  // write that fails half way leaves the published list whole.
  const std::string temp_path = list_path + ".tmp" + std::to_string(::getpid());
  if (WriteLines(temp_path, lines)) {
    fs::rename(temp_path, list_path, ec);
    if (ec) {
      fs::remove(temp_path, ec);
      Message(SafeFormat(
          LocalisedText("WRITE_UPDATE_FILE: Update file \"%s\" can't be deleted. It may not update properly"),
          {list_path}));
    }
  } else {
    fs::remove(temp_path, ec);
  }

  const auto written = LoadVersionList(list_path);
  if (!written || written->size() <= lines_before)
    Message(SafeFormat(
        LocalisedText("WRITE_UPDATE_FILE: Update file \"%s\" was not updated because it can't be written."),
        {list_path}));
  return true;
}

} // namespace qv
