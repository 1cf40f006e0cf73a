#pragma once
// What a run that follows a killed one must show of the partial DVD folder the killed run left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qv::test {

// The run next (any run with Exit() and Output()) ended well, said that it removed the partial
// DVD folder dvd a stopped run left, and made that folder whole again.
template <class Run> void ExpectPartialDvdFolderRemade(Run& next, const std::filesystem::path& dvd)
{
  EXPECT_EQ(next.Exit(), 0) << next.Output();
  EXPECT_NE(next.Output().find("Partial DVD folder \"" + dvd.string() +
                               "\" left by a run that was stopped is removed"),
            std::string::npos)
      << next.Output();
  EXPECT_TRUE(std::filesystem::exists(dvd / "VIDEO_TS" / "VIDEO_TS.IFO")) << next.Output();
}

} // namespace qv::test
