/*
 * Tests the row kernels for copying, filling, blending, splitting and subsampling at the SIMD
 * levels this machine can run. The scalar kernels act as reference: CompareWithScalar gives a
 * scalar and a vector kernel the same random rows in guarded buffers and demands identical memory
 * afterwards. Since that cannot reveal an error shared by both, other tests pin exact results for
 * chosen inputs. The last test checks that the procedures selected at start-up belong to the level
 * the processor offers.
 */
#include "picture/offered_simd_level.h"
#include "picture/row_procs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

constexpr int kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

// A buffer with guard bytes on both sides and a chosen misalignment of the usable area.
struct GuardedBuffer
{
  std::vector<uint8_t> mem;
  int offset;
  int size;

  // Space for two guards and 16 spare bytes to shift the usable area. With an allocation aligned
  // to 16 bytes the correction below is 0, the offset is at most 32 + 15 = 47, and the rear guard
  // ends by bytes + 79 of the bytes + 80 allocated.
  GuardedBuffer(int bytes, int misalign, uint32_t seed) : mem(bytes + 2 * kGuard + 16), offset(0), size(bytes)
  {
    // Everything is filled from the seed first and the guards are laid over it, so equal seeds and
    // offsets give equal buffers.
    std::mt19937 rng(seed);
    for (auto& b : mem)
      b = static_cast<uint8_t>(rng());
    const auto base = reinterpret_cast<uintptr_t>(mem.data()) + kGuard;
    // First moves up to a multiple of 16, then adds the wanted misalignment, so data() % 16 equals
    // misalign for values of 0 to 15.
    offset = kGuard + static_cast<int>((16 - base % 16) % 16) + misalign;
    for (int i = 0; i < offset; ++i)
      mem[i] = kGuardByte;
    for (size_t i = offset + bytes; i < mem.size(); ++i)
      mem[i] = kGuardByte;
  }
  uint8_t* data() { return mem.data() + offset; }
  // Looks at kGuard bytes on each side of the usable area; a write further away is not seen here.
  bool GuardsIntact() const
  {
    for (int i = offset - kGuard; i < offset; ++i)
      if (mem[i] != kGuardByte) return false;
    for (int i = offset + size; i < offset + size + kGuard; ++i)
      if (mem[i] != kGuardByte) return false;
    return true;
  }
};

std::vector<ESimdLevel> VectorLevels()
{
  auto levels = RunnablePictureSimdLevels();
  // Depends on the list being non-empty with the scalar level first. On a machine without vector
  // levels the result is empty and the comparisons pass without running.
  levels.erase(levels.begin()); // the scalar reference
  return levels;
}

// Runs op on the scalar kernels and on every vector level, over element counts 0..70 and
// misalignments 0..15 of every row; the destinations must match byte for byte, guards included.
// op(procs, count, src, dst, aux) with rows of count * elem bytes (src and aux pre-filled).
using RowOp = std::function<void(const TPictureRowProcs&, int, uint8_t*, uint8_t*, uint8_t*)>;

// elem and dstElem are the source and destination bytes per element. Both runs read the same src
// and aux, so op must not write to them, or the second run would get different input.
void CompareWithScalar(const char* what, int elem, int dstElem, const RowOp& op)
{
  const auto& scalar = PictureRowProcsFor(ESimdLevel::Scalar);
  for (ESimdLevel level : VectorLevels()) {
    const auto& vec = PictureRowProcsFor(level);
    for (int count = 0; count <= 70; ++count) {
      for (int mis = 0; mis < 16; ++mis) {
        const uint32_t seed = count * 131 + mis;
        // The three rows are misaligned differently: mis = 1 gives 1 for src, 7 for aux and 3 for
        // the destinations. As 3 and 7 are odd, each row still passes through all 16 positions.
        // The 64 extra bytes allow kernels to load a little past the last source element.
        GuardedBuffer src(count * elem + 64, mis, seed), aux(count * elem + 64, (mis * 7) % 16, seed + 1);
        // The destinations share a seed because blending reads the old contents. They must begin
        // identical, which also needs both allocations to have the same address modulo 16.
        GuardedBuffer d1(count * dstElem, (mis * 3) % 16, seed + 2),
            d2(count * dstElem, (mis * 3) % 16, seed + 2);
        op(scalar, count, src.data(), d1.data(), aux.data());
        op(vec, count, src.data(), d2.data(), aux.data());
        ASSERT_TRUE(d1.GuardsIntact()) << what << " scalar wrote outside, count " << count;
        ASSERT_TRUE(d2.GuardsIntact())
            << what << " " << SimdLevelName(level) << " wrote outside, count " << count;
        // Compares the whole allocation, so differences outside the usable area count as well.
        ASSERT_EQ(0, std::memcmp(d1.mem.data(), d2.mem.data(), d1.mem.size()))
            << what << " " << SimdLevelName(level) << " differs, count " << count << " misalign " << mis;
      }
    }
  }
}

TEST(RowProcs, EveryVectorKernelMatchesTheScalarReference)
{
  CompareWithScalar("Move", 1, 1, [](auto& p, int n, uint8_t* s, uint8_t* d, uint8_t*) { p.Move(s, d, n); });
  CompareWithScalar("Fill16", 2, 2, [](auto& p, int n, uint8_t*, uint8_t* d, uint8_t*) {
    // The 16-bit pattern is passed in both halves of the word, as this kernel's other callers here
    // do too.
    p.Fill16(d, n, 0xBEEF | (0xBEEFu << 16));
  });
  CompareWithScalar("Fill24", 3, 3,
                    [](auto& p, int n, uint8_t*, uint8_t* d, uint8_t*) { p.Fill24(d, n, 0x77123456); });
  CompareWithScalar("Fill32", 4, 4,
                    [](auto& p, int n, uint8_t*, uint8_t* d, uint8_t*) { p.Fill32(d, n, 0x89ABCDEF); });
  for (int ch = 0; ch < 4; ++ch)
    CompareWithScalar("FillChannel32", 4, 4, [ch](auto& p, int n, uint8_t*, uint8_t* d, uint8_t*) {
      p.FillChannel32(d, n, ch, 0x5A);
    });
  CompareWithScalar("BlendOver32", 4, 4,
                    [](auto& p, int n, uint8_t* s, uint8_t* d, uint8_t*) { p.BlendOver32(s, d, n); });
  CompareWithScalar("BlendOver32Lsb", 4, 4,
                    [](auto& p, int n, uint8_t* s, uint8_t* d, uint8_t*) { p.BlendOver32Lsb(s, d, n); });
  // The two ends, their neighbours and the middle: 0 and 255 are where a kernel may leave or copy
  // pixels instead of mixing.
  for (int a : {0, 1, 128, 254, 255}) {
    CompareWithScalar("BlendMaster32", 4, 4,
                      [a](auto& p, int n, uint8_t* s, uint8_t* d, uint8_t*) { p.BlendMaster32(s, d, n, a); });
    CompareWithScalar("BlendOverMaster32", 4, 4, [a](auto& p, int n, uint8_t* s, uint8_t* d, uint8_t*) {
      p.BlendOverMaster32(s, d, n, a);
    });
    CompareWithScalar("BlendOverMaster32Lsb", 4, 4, [a](auto& p, int n, uint8_t* s, uint8_t* d, uint8_t*) {
      p.BlendOverMaster32Lsb(s, d, n, a);
    });
    CompareWithScalar("BlendMaster8", 1, 1,
                      [a](auto& p, int n, uint8_t* s, uint8_t* d, uint8_t*) { p.BlendMaster8(s, d, n, a); });
    CompareWithScalar("BlendOverMaster8", 1, 1, [a](auto& p, int n, uint8_t* s, uint8_t* d, uint8_t* m) {
      p.BlendOverMaster8(s, d, n, m, a);
    });
  }
  CompareWithScalar("BlendOver8", 1, 1,
                    [](auto& p, int n, uint8_t* s, uint8_t* d, uint8_t* m) { p.BlendOver8(s, d, n, m); });
  // One destination row holds both outputs, the first n bytes for one component and the next n for
  // the other.
  CompareWithScalar("Deinterleave", 2, 2,
                    [](auto& p, int n, uint8_t* s, uint8_t* d, uint8_t*) { p.Deinterleave(s, d, d + n, n); });
  // Subsampling reads 2^YShift rows of 2^XShift * width bytes: the source row stride is the
  // aux buffer's distance, so both rows are whole guarded buffers.
  const int shifts[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 2}, {1, 2}, {3, 0}};
  for (auto& sh : shifts) {
    const int xs = sh[0], ys = sh[1];
    // The source rows lie back to back. For shifts (2, 2) and 5 outputs the stride is 20 and four
    // rows take 80 bytes, which is 5 * elem with elem = 16.
    const int elem = 4 << xs; // room for 2^XShift bytes per output on each of up to four rows
    CompareWithScalar("SubSample", elem, 1, [xs, ys](auto& p, int n, uint8_t* s, uint8_t* d, uint8_t*) {
      p.SubSample(s, d, n, n << (xs & 3), xs, ys);
    });
  }
}

TEST(RowProcs, BlendWeightIsTheRoundedExactMix)
{
  // Every source, destination and weight: round((s * a + d * (255 - a)) / 255).
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t s = 0; s < 256; ++s)
      for (uint32_t d = 0; d < 256; ++d) {
        // A tie cannot occur, because 255 is odd and no fraction of it is exactly one half, so the
        // rounding direction at .5 does not matter. Example: 200 over 50 at 128 is 125.3 and gives
        // 125.
        const auto want = static_cast<uint32_t>(std::lround((s * a + d * (255.0 - a)) / 255.0));
        // FAIL leaves the test at the first wrong value; otherwise a broken formula could report
        // up to 16.7 million of them.
        if (BlendByte(s, d, a) != want) FAIL() << s << " over " << d << " at " << a;
      }
}

struct BlendCase
{
  const char* name;
  std::vector<uint8_t> src, dst, expect; // one element: a pixel or a byte
  // Repeated for the whole row and passed as the last argument of run; the 32-bit cases ignore it.
  uint8_t mask;
  std::function<void(const TPictureRowProcs&, const uint8_t*, uint8_t*, int, const uint8_t*)> run;
};

TEST(RowProcs, BlendResultsAtEveryLevel)
{
  using P = const TPictureRowProcs&;
  using S = const uint8_t*;
  using M = const uint8_t*;
  // Alpha is mixed like a colour byte. In the first case (128 * 128 + 255 * 127) / 255 = 191.25,
  // so 191. With constant alpha 128 a source alpha of 77 over 255 gives 165.6, so 166. Weight 0
  // must keep the destination exactly, and weight 255 must copy the source, its alpha byte
  // included.
  const std::vector<BlendCase> cases = {
      {"half alpha over opaque",
       {200, 100, 0, 128},
       {0, 0, 255, 255},
       {100, 50, 127, 191},
       0,
       [](P p, S s, uint8_t* d, int n, M) { p.BlendOver32(s, d, n); }},
      {"alpha 0 leaves the pixel",
       {0, 0, 0, 0},
       {10, 200, 30, 255},
       {10, 200, 30, 255},
       0,
       [](P p, S s, uint8_t* d, int n, M) { p.BlendOver32(s, d, n); }},
      {"alpha 255 copies all bytes",
       {1, 2, 3, 255},
       {10, 200, 30, 0},
       {1, 2, 3, 255},
       0,
       [](P p, S s, uint8_t* d, int n, M) { p.BlendOver32(s, d, n); }},
      {"lsb alpha 0 leaves the pixel",
       {0, 9, 9, 9},
       {10, 200, 30, 40},
       {10, 200, 30, 40},
       0,
       [](P p, S s, uint8_t* d, int n, M) { p.BlendOver32Lsb(s, d, n); }},
      {"master with alpha 0 leaves the pixel",
       {0, 0, 0, 0},
       {200, 200, 200, 200},
       {200, 200, 200, 200},
       0,
       [](P p, S s, uint8_t* d, int n, M) { p.BlendOverMaster32(s, d, n, 128); }},
      {"master 255 weighs by alpha only",
       {200, 100, 0, 128},
       {0, 0, 255, 255},
       {100, 50, 127, 191},
       0,
       [](P p, S s, uint8_t* d, int n, M) { p.BlendOverMaster32(s, d, n, 255); }},
      {"master 0 leaves the pixel",
       {200, 100, 0, 255},
       {1, 2, 3, 4},
       {1, 2, 3, 4},
       0,
       [](P p, S s, uint8_t* d, int n, M) { p.BlendOverMaster32(s, d, n, 0); }},
      {"constant alpha 0 leaves the pixel",
       {255, 255, 255, 255},
       {0, 7, 0, 9},
       {0, 7, 0, 9},
       0,
       [](P p, S s, uint8_t* d, int n, M) { p.BlendMaster32(s, d, n, 0); }},
      {"constant alpha weighs like per-pixel alpha",
       {200, 100, 0, 77},
       {0, 0, 255, 255},
       {100, 50, 127, 166},
       0,
       [](P p, S s, uint8_t* d, int n, M) { p.BlendMaster32(s, d, n, 128); }},
      {"byte constant alpha 0",
       {255},
       {0},
       {0},
       0,
       [](P p, S s, uint8_t* d, int n, M) { p.BlendMaster8(s, d, n, 0); }},
      {"byte mask 255 copies",
       {77},
       {3},
       {77},
       255,
       [](P p, S s, uint8_t* d, int n, M m) { p.BlendOver8(s, d, n, m); }},
      {"byte mask 0 leaves",
       {77},
       {3},
       {3},
       0,
       [](P p, S s, uint8_t* d, int n, M m) { p.BlendOver8(s, d, n, m); }},
      {"byte mask 0 with master leaves",
       {77},
       {3},
       {3},
       0,
       [](P p, S s, uint8_t* d, int n, M m) { p.BlendOverMaster8(s, d, n, m, 254); }},
      {"byte mask 255 with master 255 copies",
       {77},
       {3},
       {77},
       255,
       [](P p, S s, uint8_t* d, int n, M m) { p.BlendOverMaster8(s, d, n, m, 255); }},
  };
  for (ESimdLevel level : RunnablePictureSimdLevels()) {
    const auto& procs = PictureRowProcsFor(level);
    for (const auto& c : cases) {
      // Whole rows of the same element, so the vector body and the tail both see it.
      for (int reps : {1, 5, 17, 35}) {
        std::vector<uint8_t> s, d, want, mask(reps, c.mask);
        for (int r = 0; r < reps; ++r) {
          s.insert(s.end(), c.src.begin(), c.src.end());
          d.insert(d.end(), c.dst.begin(), c.dst.end());
          want.insert(want.end(), c.expect.begin(), c.expect.end());
        }
        // reps counts elements, not bytes: pixels for the 32-bit kernels and single bytes for the
        // others.
        c.run(procs, s.data(), d.data(), reps, mask.data());
        EXPECT_EQ(want, d) << c.name << " at " << SimdLevelName(level) << ", " << reps << " elements";
      }
    }
  }
}

TEST(RowProcs, FillsWriteTheirPatternAndNothingElse)
{
  for (ESimdLevel level : RunnablePictureSimdLevels()) {
    const auto& p = PictureRowProcsFor(level);
    SCOPED_TRACE(SimdLevelName(level));
    // The lengths lie on and around multiples of 4, 8 and 16, where the change from vector body to
    // tail is most easily got wrong.
    for (int n : {1, 3, 4, 5, 8, 9, 15, 16, 17, 33}) {
      // Room for n four-byte pixels and 8 bytes more, so the byte just behind a fill can be
      // checked for its old 0xEE.
      std::vector<uint8_t> buf(4 * n + 8, 0xEE);
      p.Fill16(buf.data(), n, 0xBEEF | (0xBEEFu << 16));
      for (int i = 0; i < n; ++i)
        ASSERT_EQ(0xBEEF, buf[2 * i] | (buf[2 * i + 1] << 8));
      EXPECT_EQ(0xEE, buf[2 * n]);

      std::fill(buf.begin(), buf.end(), 0xEE);
      // The top byte 0xFF must not appear in the output; the lower three are stored lowest first
      // as 11 22 33.
      p.Fill24(buf.data(), n, 0xFF332211);
      for (int i = 0; i < n; ++i)
        ASSERT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33}),
                  std::vector<uint8_t>(&buf[3 * i], &buf[3 * i + 3]));
      EXPECT_EQ(0xEE, buf[3 * n]);

      std::fill(buf.begin(), buf.end(), 0xEE);
      p.Fill32(buf.data(), n, 0x44332211);
      for (int i = 0; i < n; ++i)
        ASSERT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}),
                  std::vector<uint8_t>(&buf[4 * i], &buf[4 * i + 4]));
      EXPECT_EQ(0xEE, buf[4 * n]);

      // Runs on the pixels left by Fill32, with no refill in between, so the first three bytes
      // prove that the other channels are kept.
      p.FillChannel32(buf.data(), n, 3, 0x99);
      for (int i = 0; i < n; ++i)
        ASSERT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33, 0x99}),
                  std::vector<uint8_t>(&buf[4 * i], &buf[4 * i + 4]));
      EXPECT_EQ(0xEE, buf[4 * n]);
    }
  }
}

TEST(RowProcs, AlphaBlendRow32AcceptsFullMaster)
{
  uint8_t s[8] = {200, 100, 0, 128, 9, 8, 7, 255};
  uint8_t d[8] = {0, 0, 255, 255, 1, 1, 1, 1};
  // A master alpha of 255 must act as if there were none: the first pixel mixes by its own alpha
  // of 128, and the second is opaque and copied whole.
  AlphaBlendRow32(s, d, 2, 255);
  const uint8_t want[8] = {100, 50, 127, 191, 9, 8, 7, 255};
  EXPECT_EQ(0, std::memcmp(d, want, 8));
}

TEST(RowProcs, SubsampleAndDeinterleaveValues)
{
  for (ESimdLevel level : RunnablePictureSimdLevels()) {
    const auto& p = PictureRowProcsFor(level);
    SCOPED_TRACE(SimdLevelName(level));
    {
      // (0, 1) over rows of 1 and 2; (2, 0) over 255, 255, 0, 0.
      std::vector<uint8_t> rows(64, 1);
      // The second row begins at the stride of 32, so each output averages a 1 and a 2. The result
      // is 1, as the average 1.5 is rounded down.
      std::fill(rows.begin() + 32, rows.end(), 2);
      uint8_t out[20] = {};
      p.SubSample(rows.data(), out, 20, 32, 0, 1);
      for (int i = 0; i < 20; ++i)
        EXPECT_EQ(1, out[i]);
      std::vector<uint8_t> quad;
      for (int i = 0; i < 12; ++i)
        quad.insert(quad.end(), {255, 255, 0, 0});
      // (255 + 255 + 0 + 0) / 4 = 127.5, again rounded down to 127.
      p.SubSample(quad.data(), out, 12, 48, 2, 0);
      for (int i = 0; i < 12; ++i)
        EXPECT_EQ(127, out[i]);
    }
    {
      // (2, 2): sixteen 255s give 255; one 0 among them gives 239, also in the tail.
      for (int width = 1; width <= 17; ++width) {
        const int stride = 4 * width;
        std::vector<uint8_t> rows(4 * stride, 255);
        // Places the single zero in the third row, second column of the last 4x4 block: 15 * 255 /
        // 16 = 239.06, so 239. The blocks before it must stay at 255.
        rows[stride * 2 + 4 * (width - 1) + 1] = 0;
        std::vector<uint8_t> out(width, 0);
        p.SubSample(rows.data(), out.data(), width, stride, 2, 2);
        for (int j = 0; j + 1 < width; ++j)
          EXPECT_EQ(255, out[j]);
        EXPECT_EQ(239, out[width - 1]) << width;
      }
    }
    {
      // Unsupported shift pairs write nothing.
      uint8_t src[64] = {};
      uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
      // The return is silent, so the unchanged 9s are the evidence that neither pair was
      // processed.
      p.SubSample(src, out, 8, 16, 1, 2);
      p.SubSample(src, out, 8, 16, 3, 0);
      for (uint8_t b : out)
        EXPECT_EQ(9, b);
    }
  }
  // NV12 pairs split into U and V planes, line by line; no lines writes nothing.
  const uint8_t nv[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  uint8_t u[2][3] = {}, v[2][3] = {};
  // The final argument is the number of lines. With 0 the zeroed planes must stay zero, and a
  // wrongly copied first sample would show as 1.
  DeinterleaveUVPlanes(&nv[0][0], 6, &u[0][0], 3, &v[0][0], 3, 3, 0);
  EXPECT_EQ(0, u[0][0]);
  DeinterleaveUVPlanes(&nv[0][0], 6, &u[0][0], 3, &v[0][0], 3, 3, 2);
  const uint8_t wu[2][3] = {{1, 3, 5}, {7, 9, 11}}, wv[2][3] = {{2, 4, 6}, {8, 10, 12}};
  EXPECT_EQ(0, std::memcmp(u, wu, 6));
  EXPECT_EQ(0, std::memcmp(v, wv, 6));
}

// Start-up chose the widest code the processor offers, and the row procedures are that
// level's.
TEST(RowProcs, StartUpPicksTheBestLevel)
{
  const ESimdLevel offered = test::OfferedPictureSimdLevel();
  EXPECT_EQ(offered, PictureLowLevelProcsLevel());
  // Compares function pointers, so the global procedure must be the very one in that level's
  // table, not merely one with equal results.
  EXPECT_EQ(PictureRowProcsFor(offered).BlendOver32, BlendOver32Proc);
  EXPECT_EQ(PictureRowProcsFor(offered).SubSample, SubSampleProc);
}

} // namespace
} // namespace qv
