/*
 * Tests the description and the storage of an audio block. The layout tests build channels from a
 * speaker mask, sort them into a codec's order and check that the mask and the sample addresses
 * follow. The storage tests submit samples to blocks that either own memory, where each submission
 * appends, or map caller memory, where the channel pointers lead straight into the caller's data.
 * PostData is the point where a filled block is handed on.
 */
#include "audio/audio_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace qv {
namespace {

// Lists the speaker positions in the current channel order, so that a test can compare a whole
// layout at once.
std::vector<int> Positions(const TAudioIO& io)
{
  std::vector<int> p;
  for (int i = 0; i < io.channel_count(); ++i)
    p.push_back(io.channel(i).fdefinition);
  return p;
}

// Bits 0x40000 and 0x10000000 create no channel, so the mask read back is 0x60F. Bits 0 to 3, 9
// and 10 become the six positions, counted as three front, two side and one LFE.
TEST(AudioIoLayout, MaskBuildsChannelsInPositionOrderAndReadsBack)
{
  TAudioIO io;
  io.set_mask(0x60F | 0x40000 | 0x10000000); // two bits that name no speaker
  EXPECT_EQ(Positions(io), (std::vector<int>{0, 1, 2, 3, 9, 10}));
  EXPECT_EQ(io.channel(2).name, "front center");
  EXPECT_EQ(io.channel(3).name, "low frequency");
  EXPECT_EQ(io.mask(), 0x60Fu);
  EXPECT_EQ(io.front_channel_count(), 3);
  EXPECT_EQ(io.side_channel_count(), 2);
  EXPECT_EQ(io.back_channel_count(), 0);
  EXPECT_EQ(io.lfe_channel_count(), 1);
}

TEST(AudioIoLayout, ReordersFollowTheirSortKeys)
{
  struct Case
  {
    std::uint32_t mask;
    void (TAudioIO::*reorder)();
    std::vector<int> expected;
  };
  // The AC3 order puts the sides 9 and 10 before the backs 4 and 5. The OGG order moves the center
  // between left and right and the LFE to the end. The DTS order leaves 0x60F in position order.
  const Case cases[] = {
      {0x63F, &TAudioIO::AC3_Reorder, {0, 1, 2, 3, 9, 10, 4, 5}},
      {0x60F, &TAudioIO::OGG_Reorder, {0, 2, 1, 9, 10, 3}},
      {0x60F, &TAudioIO::DTS_Reorder, {0, 1, 2, 3, 9, 10}},
  };
  for (const auto& c : cases) {
    TAudioIO io;
    io.set_mask(c.mask);
    (io.*c.reorder)();
    EXPECT_EQ(Positions(io), c.expected) << std::hex << c.mask;
    // The mask is read after a second sort, so neither reorder may lose or add a channel.
    io.MCI_Reorder();
    EXPECT_EQ(io.mask(), c.mask);
  }
}

// The sort happens before the buffer is mapped, so the frame 10, 20, 30 is read as FL, FC, FR. A
// lookup by position must then find 30 for the front right although its mask bit comes second.
TEST(AudioIoLayout, SortingAnInterleavedBufferMovesTheChannelAddresses)
{
  TAudioIO io;
  io.set_format(AD_PCM16LE);
  io.set_mask(0x7); // FL FR FC
  io.OGG_Reorder(); // FL FC FR
  std::vector<std::int16_t> frames = {10, 20, 30};
  io.MapBuffer(frames.data(), 1);
  auto at = [&](int pos) { return *reinterpret_cast<std::int16_t*>(io.channel_def(pos)->sample_buffer); };
  EXPECT_EQ(at(SP_FRONT_LEFT), 10);
  EXPECT_EQ(at(SP_FRONT_CENTER), 20);
  EXPECT_EQ(at(SP_FRONT_RIGHT), 30);
  // The offset is the step in bytes to the same channel's next sample: three channels of two bytes
  // each.
  EXPECT_EQ(io.channel(0).sample_offset, 6);
}

TEST(AudioIoStorage, SubmitBufferAppendsPlanarBlocksAndGrows)
{
  TAudioIO io;
  io.set_format(AD_LINEAR32F);
  io.set_mask(0x3);
  io.set_own_buffer(true);
  // Each planar block holds channel 0 and then channel 1, so the second block has 1000 to 1099 for
  // channel 0 and 1100 to 1199 for channel 1.
  std::vector<float> first(2 * 50), second(2 * 100);
  std::iota(first.begin(), first.end(), 0.0f);
  std::iota(second.begin(), second.end(), 1000.0f);
  int posts = 0;
  // The handler only counts and leaves the sample count alone, which is why the second block lands
  // behind the first, at index 50.
  io.PostData = [&](void*, TAudioIO&) { ++posts; };
  io.Submit_buffer(nullptr, first.data(), 50);
  io.Submit_buffer(nullptr, second.data(), 100);
  EXPECT_GE(io.buffer_size(), 150);
  EXPECT_EQ(io.sample_count(), 150);
  EXPECT_EQ(io.float_channel(0)[49], 49.0f);
  EXPECT_EQ(io.float_channel(0)[50], 1000.0f);
  EXPECT_EQ(io.float_channel(1)[50], 1100.0f);
  EXPECT_EQ(io.float_channel(1)[149], 1199.0f);
  for (int c = 0; c < 2; ++c)
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(io.channel(c).sample_buffer) % 16, 0u);
  EXPECT_EQ(posts, 2);

  // Submit_buffer posts even an empty block; Post does not.
  io.set_sample_count(0);
  io.Submit_buffer(nullptr, nullptr, 0);
  EXPECT_EQ(posts, 3);
  io.Post(nullptr);
  EXPECT_EQ(posts, 3);
}

TEST(AudioIoStorage, ConsumeFillAndMapping)
{
  TAudioIO io;
  io.set_format(AD_LINEAR32F);
  io.set_mask(0x4);
  io.set_own_buffer(true);
  std::vector<float> v = {1, 2, 3, 4, 5};
  io.Submit_buffer(nullptr, v.data(), 5);
  // Consuming nothing, or more than the five samples held, is refused and leaves the block as it
  // was.
  EXPECT_FALSE(io.SetConsumedSamples(0));
  EXPECT_FALSE(io.SetConsumedSamples(6));
  EXPECT_TRUE(io.SetConsumedSamples(2));
  ASSERT_EQ(io.sample_count(), 3);
  EXPECT_EQ(io.float_channel(0)[0], 3.0f);
  // Two of five samples are gone and 3, 4, 5 have moved to the front. Filling adds four zeros
  // behind them, which makes seven.
  EXPECT_EQ(io.FillSamples(4), 7);
  EXPECT_EQ(io.float_channel(0)[2], 5.0f);
  EXPECT_EQ(io.float_channel(0)[6], 0.0f);

  // Switching ownership off releases the storage; mapping then points at caller memory.
  io.set_own_buffer(false);
  EXPECT_EQ(io.buffer_size(), 0);
  io.Submit_buffer(nullptr, v.data(), 5);
  EXPECT_EQ(io.float_channel(0), v.data());
  EXPECT_FALSE(io.own_buffer());
}

TEST(AudioIoStorage, SeparatePlanesMapOrCopy)
{
  std::vector<float> left = {1, 2, 3}, right = {-1, -2, -3};
  const void* planes[] = {left.data(), right.data()};
  TAudioIO mapped;
  mapped.set_format(AD_LINEAR32F);
  mapped.set_mask(0x3);
  // Without own storage the planes are not copied: the channel pointer is the caller's own.
  EXPECT_EQ(mapped.Submit_planes(nullptr, planes, 3), 3);
  EXPECT_EQ(mapped.float_channel(1), right.data());

  TAudioIO owned;
  owned.set_format(AD_LINEAR32F);
  owned.set_mask(0x3);
  owned.set_own_buffer(true);
  owned.Submit_planes(nullptr, planes, 3);
  owned.Submit_planes(nullptr, planes, 3);
  EXPECT_EQ(owned.sample_count(), 6);
  // Index 4 is the second sample of the second submission, since each one adds three.
  EXPECT_EQ(owned.float_channel(1)[4], -2.0f);

  TAudioIO interleaved;
  interleaved.set_format(AD_PCM16LE);
  interleaved.set_mask(0x3);
  // An interleaved format cannot take separate planes, so no samples are accepted.
  EXPECT_EQ(interleaved.Submit_planes(nullptr, planes, 3), 0);
}

TEST(AudioIoStorage, AssignCopiesTheDescriptionAndKeepsOwnedStorageUsable)
{
  TAudioIO src;
  src.name = "source";
  src.set_format(AD_PCM16LE);
  src.set_mask(0x3F);
  src.sample_rate = 44100;
  src.relation = CHR_DOLBY;
  src.set_buffer_size(64);

  TAudioIO owned;
  owned.set_format(AD_LINEAR32F);
  owned.set_mask(0x3);
  owned.set_own_buffer(true);
  owned.set_buffer_size(8);
  owned.Assign(src);
  EXPECT_EQ(owned.name, "source");
  EXPECT_EQ(owned.format(), AD_PCM16LE);
  EXPECT_EQ(owned.sample_rate, 44100);
  EXPECT_EQ(owned.relation, CHR_DOLBY);
  EXPECT_EQ(owned.mask(), 0x3Fu);
  EXPECT_TRUE(owned.own_buffer());
  EXPECT_EQ(owned.buffer_size(), 64);
  ASSERT_NE(owned.interleaved_audio_data(), nullptr);
  // The copied layout has six 16-bit channels, so channel 5 starts 10 bytes into the owned
  // storage, not at an address taken from the source.
  EXPECT_EQ(owned.channel(5).sample_buffer, owned.interleaved_audio_data() + 10);
}

} // namespace
} // namespace qv
