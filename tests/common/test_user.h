#pragma once
// A user made for the test and removed after it: only root can make one, and Made() says
// whether it was. Tests running side by side each make their own.
#include "common/shell.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <pwd.h>
#include <unistd.h>

namespace qv::test {

class TestUser
{
public:
  TestUser() : name_("qvt" + std::to_string(::getpid()))
  {
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/useradd")) return;
    // useradd gives up while another one holds the user database: it is tried again.
    for (int attempt = 0; attempt < 20 && !made_; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      RunCommand("/usr/sbin/useradd -M -s /usr/sbin/nologin '" + name_ + "' >/dev/null 2>&1");
      if (const passwd* pw = ::getpwnam(name_.c_str())) {
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        made_ = true;
      }
    }
  }
  ~TestUser()
  {
    for (int attempt = 0; attempt < 20 && made_; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      RunCommand("/usr/sbin/userdel '" + name_ + "' >/dev/null 2>&1");
      made_ = ::getpwnam(name_.c_str()) != nullptr;
    }
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  bool Made() const { return made_; }
  const std::string& Name() const { return name_; }
  uid_t Uid() const { return uid_; }
  gid_t Gid() const { return gid_; }

private:
  std::string name_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

} // namespace qv::test
