#include "program_run.h"

#include "common/shell.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "platform/settings_store.h"
#include "project/settings.h"

#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace qv::test {

ProgramRun RunProgramWithSettings(const std::string& name, const std::string& args,
                                  const std::function<void(TLumveroSettings&)>& configure)
{
  const fs::path home = TestFolder("home_" + name);
  {
    FileSettingsStore store((home / "config" / "qel").string(), (home / "machine").string());
    PlatformKeyValueStore keys(store);
    TLumveroSettings settings(fs::path(QV_PROGRAM).parent_path().string(), keys);
    settings.SetDefaults();
    settings.Burn_On_Dvd = false; // the discs are judged as folders
    settings.Enc_target_size = kTestTargetMb;
    if (configure) configure(settings);
    settings.Save();
  }
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME='" +
                          home.string() + "' XDG_CONFIG_HOME='" + (home / "config").string() +
                          "' XDG_STATE_HOME='" + (home / "state").string() + "' XDG_RUNTIME_DIR='" +
                          RuntimeFolder(name).string() + "' ";
  ProgramRun r;
  int raw = 0;
  r.out = RunCommand(env + "'" + QV_PROGRAM + "' " + args + " 2>&1", &raw);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == '/') r.dvd = line;
  return r;
}

} // namespace qv::test
