/*
 * Checks a registry of file extensions with descriptions, kinds and groups, and the file name
 * tests and dialog filters built from it. The fixture starts each of its tests with three video
 * entries, two of them in one group. The tests then add, replace, disable or remove entries and
 * read the outcome through lookups, Matches and BuildExtFilter. Entries point to their group, so
 * removing a group also has to clear those pointers.
 */
#include "foundation/extension_registry.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

constexpr int kVideo = 0;
constexpr int kAudio = 1;
// Lies outside the kinds 0 to 3 that an empty selection stands for in BuildExtFilter, so pictures
// appear there only on request.
constexpr int kPicture = 4;

TEST(ExtensionPatternTest, Walk)
{
  struct Case
  {
    const char* ext;
    const char* pattern;
    bool match;
  };
  // The star needs at least one character, so "mp" fails "mp*" and an empty extension fails "*".
  // The question mark takes exactly one. Case is ignored, and the pattern must cover the whole
  // extension.
  const Case cases[] = {
      {"mp4", "mp*", true}, {"mpeg", "mp*", true}, {"mp", "mp*", false}, {"m4v", "m?v", true},
      {"avi", "AVI", true}, {"avi", "av", false},  {"av", "avi", false}, {"", "*", false},
      {"", "avi", false},   {"x", "*", true},      {"mkv", "m?", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TExtensionFilter::MatchExtension(c.ext, c.pattern), c.match) << c.ext << " ~ " << c.pattern;
}

class ExtensionFilterTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    video_ = filter_.RegisterExtensiongroup("Video", &video_tag_);
    // Left without a group on purpose, so that tests can tell grouped from ungrouped entries.
    filter_.RegisterExtension("avi", "AVI", ExtensionTypes({kVideo}), nullptr, false);
    filter_.RegisterExtension("vob", "DVD VOB", ExtensionTypes({kVideo}), video_, false);
    filter_.RegisterExtension("mpg", "MPEG", ExtensionTypes({kVideo}), video_, false);
  }
  TExtensionFilter filter_;
  // Only the addresses of these two are used, as distinct group tags; their values do not matter.
  int video_tag_ = 0;
  int other_tag_ = 0;
  TExtensiongroup* video_ = nullptr;
};

TEST_F(ExtensionFilterTest, RegistrationKeepsOrCountsAsAsked)
{
  filter_.RegisterExtension("AVI", "other", ExtensionTypes({kAudio}), video_, false);
  EXPECT_EQ(filter_.FindExtensionEntry("avi")->Description, "AVI") << "kept without replacement";
  EXPECT_EQ(video_->Count, 2);
  // Serves as a marker: it is still false after the replacement, which shows that the entry was
  // updated and not created anew.
  filter_.ExtensionEntry(0)->Enabled = false;
  filter_.RegisterExtension("Avi", "replaced", ExtensionTypes({kAudio}), video_, true);
  TExtensionEntry* entry = filter_.ExtensionEntry(0);
  EXPECT_EQ(entry->Description, "replaced");
  EXPECT_EQ(entry->Extensiongroup, video_);
  EXPECT_FALSE(entry->Enabled) << "replaced in place";
  // The replaced "avi" entry has moved into the group and joins "vob" and "mpg".
  EXPECT_EQ(video_->Count, 3);
  filter_.RegisterExtension("", "ignored", {}, nullptr, false);
  EXPECT_EQ(filter_.ext_count(), 3);
  filter_.UnregisterExtension("VOB");
  EXPECT_EQ(video_->Count, 2);
  // Only "avi" and "mpg" are left, both in group 0, so this list and the full one have the same
  // length.
  EXPECT_EQ(filter_.GroupList(0).size(), 2u);
  EXPECT_EQ(filter_.GroupList(7).size(), 2u) << "outside the groups: every entry";

  // A group is found again by tag first, else by description, and takes the new values.
  EXPECT_EQ(filter_.RegisterExtensiongroup("Films", &video_tag_), video_);
  EXPECT_EQ(video_->Description, "Films");
  // The description is matched without regard to case, and the null tag overwrites the old one.
  EXPECT_EQ(filter_.RegisterExtensiongroup("FILMS", nullptr), video_);
  EXPECT_EQ(video_->Opaque, nullptr);
  EXPECT_EQ(filter_.group_count(), 1);
  // The group now has a null tag, yet a search for null must not find it.
  EXPECT_EQ(filter_.FindExtensiongroupByTag(nullptr), nullptr);
}

TEST_F(ExtensionFilterTest, FileNameTests)
{
  filter_.RegisterExtension("mp*", "MPEG family", ExtensionTypes({kAudio}), nullptr, false);
  filter_.RegisterExtension("raw", "no kinds", {}, nullptr, false);
  struct Case
  {
    const char* name;
    bool any;
  };
  // What counts is the text after the last dot of the last path part. So ".avi" matches,
  // "/a.b/movie" has no extension, and "dir.avi/file.vob" is judged by "vob". "x.raw" matches
  // because this form does not ask for kinds.
  const Case cases[] = {
      {"/home/u/movie.AVI", true}, {".avi", true},  {"movie.", false},          {"movie", false},
      {"/a.b/movie", false},       {"x.mp3", true}, {"dir.avi/file.vob", true}, {"x.raw", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(filter_.Matches(c.name), c.any) << c.name;

  EXPECT_TRUE(filter_.Matches("a.vob", &video_tag_));
  EXPECT_FALSE(filter_.Matches("a.avi", &video_tag_)) << "not in the tagged group";
  EXPECT_TRUE(filter_.Matches("a.avi", nullptr));
  EXPECT_TRUE(filter_.Matches("a.mp3", ExtensionTypes({kAudio}), nullptr));
  EXPECT_FALSE(filter_.Matches("a.avi", ExtensionTypes({kAudio}), nullptr));
  EXPECT_FALSE(filter_.Matches("a.avi", TExtensionTypes(), nullptr)) << "no kinds asked, none match";
  EXPECT_FALSE(filter_.Matches("x.raw", ExtensionTypes({kVideo, kAudio}), nullptr))
      << "an entry without kinds";

  // "mpg" also fits the pattern "mp*", but the kinds of the two entries are not merged.
  EXPECT_EQ(filter_.GetExtensionTypes("clip.mpg"), ExtensionTypes({kVideo}));
  filter_.FindExtensionEntry("mpg")->Enabled = false;
  EXPECT_EQ(filter_.GetExtensionTypes("clip.mpg"), ExtensionTypes({kAudio})) << "falls to mp*";
  EXPECT_TRUE(filter_.GetExtensionTypes("clip.txt").none());
}

TEST_F(ExtensionFilterTest, FilterTexts)
{
  // The empty selection stands for the default kinds. The two grouped entries share one line, and
  // the extensions are sorted within it.
  EXPECT_EQ(filter_.BuildExtFilter({}, fstBoth, AllFilterOptions, nullptr),
            "All supported files|*.avi; *.mpg; *.vob|AVI (*.avi)|*.avi|Video (*.mpg; *.vob)|*.mpg; *.vob|"
            "Any files (*.*)|*.*");
  // Without sorting the entries keep their order of registration, so "vob" comes before "mpg".
  EXPECT_EQ(filter_.BuildExtFilter({}, fstNone, FilterOption(foIncludeAll), nullptr),
            "All supported files|*.avi; *.vob; *.mpg|AVI|*.avi|DVD VOB|*.vob|MPEG|*.mpg");
  // Compact by group with a tag: only that group, no ungrouped entries.
  EXPECT_EQ(filter_.BuildExtFilter({}, fstBoth, FilterOption(foCompactByGroup), &video_tag_),
            "Video|*.mpg; *.vob");
  // Without compacting, a tag changes nothing.
  EXPECT_EQ(filter_.BuildExtFilter({}, fstDescription, 0, &other_tag_),
            filter_.BuildExtFilter({}, fstDescription, 0, nullptr));

  // Captions fall back to the group's description, then to "<ext> files".
  filter_.RegisterExtension("ts", "", ExtensionTypes({kVideo}), video_, false);
  filter_.RegisterExtension("m2v", "", ExtensionTypes({kVideo}), nullptr, false);
  filter_.RegisterExtension("jpg", "JPEG", ExtensionTypes({kPicture}), nullptr, false);
  filter_.RegisterExtension("xyz", "Anything", {}, nullptr, false);
  EXPECT_EQ(
      filter_.BuildExtFilter({}, fstNone, FilterOption(foIncludeExtension), nullptr),
      "AVI (*.avi)|*.avi|DVD VOB (*.vob)|*.vob|MPEG (*.mpg)|*.mpg|Video (*.ts)|*.ts|m2v files (*.m2v)|*.m2v|"
      "Anything (*.xyz)|*.xyz")
      << "kind 4 is not among the default kinds 0 to 3; an entry without kinds always is";
  EXPECT_EQ(filter_.BuildExtFilter(ExtensionTypes({kPicture}), fstNone, 0, nullptr),
            "JPEG|*.jpg|Anything|*.xyz");

  // The old item must be gone afterwards: the call replaces the list and does not append to it.
  std::vector<TFileTypeItem> types{{"stale", "*"}};
  filter_.BuildExtFilterforVistaDlg(ExtensionTypes({kPicture}), fstNone, FilterOption(foIncludeAnyFiles),
                                    nullptr, types);
  // "Any files" carries no "(*.*)" here because foIncludeExtension was not given.
  EXPECT_EQ(types,
            (std::vector<TFileTypeItem>{{"JPEG", "*.jpg"}, {"Anything", "*.xyz"}, {"Any files", "*.*"}}));
}

TEST_F(ExtensionFilterTest, GroupsWithoutSelectedEntriesAndRemovedGroups)
{
  filter_.RegisterExtensiongroup("Pictures", &other_tag_);
  filter_.RegisterExtension("png", "PNG", ExtensionTypes({kPicture}),
                            filter_.FindExtensiongroupByTag(&other_tag_), false);
  EXPECT_EQ(filter_.BuildExtFilter({}, fstBoth, FilterOption(foCompactByGroup), nullptr),
            "AVI|*.avi|Video|*.mpg; *.vob")
      << "the picture group has no selected entry";

  filter_.RegisterExtensiongroup("Video", &other_tag_); // a second group under the same tag
  // The tag is matched before the description, so the call above renamed the picture group to
  // "Video" and the count stays 2. In the same way the next call renames the first group to
  // "More".
  ASSERT_EQ(filter_.group_count(), 2);
  filter_.RegisterExtensiongroup("More", &video_tag_);
  filter_.UnregisterExtensiongroupByTag(&video_tag_);
  EXPECT_EQ(filter_.group_count(), 1);
  EXPECT_EQ(filter_.FindExtensionEntry("vob")->Extensiongroup, nullptr);
  // Entries outlive their group and are listed singly again.
  EXPECT_EQ(filter_.BuildExtFilter({}, fstBoth, FilterOption(foCompactByGroup), nullptr),
            "AVI|*.avi|DVD VOB|*.vob|MPEG|*.mpg");
  // Removes the former picture group under its new name, ignoring case, which frees "png".
  filter_.UnregisterExtensiongroupByDescription("video");
  EXPECT_EQ(filter_.group_count(), 0);
  EXPECT_EQ(filter_.FindExtensionEntry("png")->Extensiongroup, nullptr);

  TExtensionFilter empty;
  EXPECT_EQ(empty.BuildExtFilter({}, fstBoth, 0, nullptr), "");
  // With no entries there is no "All supported files" line, although that option is set.
  EXPECT_EQ(empty.BuildExtFilter({}, fstBoth, AllFilterOptions, nullptr), "Any files (*.*)|*.*");
  filter_.Clear();
  EXPECT_EQ(filter_.ext_count(), 0);
  EXPECT_FALSE(filter_.Matches("a.avi"));
}

} // namespace
} // namespace qv
