#pragma once
// The target size of the discs the tests convert to. Before a conversion the program asks for
// the whole target in free room (twice that for an image), which a test machine need not have
// for a DVD-5; the tests' short samples get the highest bit rate all the same.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace qv::test {

inline constexpr int kTestTargetMb = 200;

// Starts the settings of a private home whose XDG_CONFIG_HOME is ConfigHome with the tests'
// target size, written as the program stores settings, for runs of the program set up by hand.
inline void WriteTestSettings(const std::string& ConfigHome)
{
  const std::filesystem::path dir = std::filesystem::path(ConfigHome) / "qel";
  std::filesystem::create_directories(dir);
  char dword[9];
  const auto v = static_cast<unsigned>(kTestTargetMb);
  std::snprintf(dword, sizeof dword, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                (v >> 24) & 0xFF);
  std::ofstream(dir / "settings.reg") << "QEL-SETTINGS 1\n[Software\\qel\\QuivandaDvd\\4.0\\settings]\n"
                                      << "Enc_target_size=4:" << dword << "\n";
}

} // namespace qv::test
