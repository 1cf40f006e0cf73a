/*
 * Checks the block cipher and the Mersenne Twister that uses its own seeding and can be stirred
 * with key bytes. The cipher is compared with known vectors, and the generator with `std::mt19937`
 * started from an identical state. The stirring tests compare whole sequences of draws, because
 * drawing moves a generator on and equal sequences need equal starting points.
 */
#include "foundation/random_generator.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

namespace qv {
namespace {

std::vector<std::uint8_t> Hex(const char* text)
{
  std::vector<std::uint8_t> bytes;
  // Testing both characters keeps the loop from reading past the terminator; an odd last digit is
  // dropped.
  for (const char* p = text; p[0] && p[1]; p += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  return bytes;
}

// The test vectors published with the cipher (RFC 2612, appendix B).
TEST(Cast256, PublishedTestVectors)
{
  // The three keys are 16, 24 and 32 bytes long, so each key size is run once, in both directions.
  struct Case
  {
    const char *key, *cipher;
  } cases[] = {
      {"2342bb9efa38542c0af75647f29f615d", "c842a08972b43d20836c91d1b7530f6b"},
      {"2342bb9efa38542cbed0ac83940ac298bac77a7717942863", "1b386c0210dcadcbdd0e41aa08a7a7e8"},
      {"2342bb9efa38542cbed0ac83940ac2988d7c47ce264908461cc1b5137ae6b604",
       "4f6a2038286897b9c9870136553317fa"},
  };
  for (const auto& c : cases) {
    const auto key = Hex(c.key);
    const Cast256 cipher(key);
    const std::uint8_t plain[16] = {};
    std::uint8_t out[16], back[16];
    cipher.Encrypt(plain, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 16), Hex(c.cipher)) << c.key;
    cipher.Decrypt(out, back);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 16), std::vector<std::uint8_t>(16, 0));
  }
}

// Our seeding fills word k with seed * 69069^k; from that state the draws must be those
// of the reference MT19937, through several regenerations.
TEST(MersenneTwister, DrawsMatchTheReferenceGenerator)
{
  for (std::uint32_t seed : {1u, 4357u, 0xDEADBEEFu}) {
    // `std::mt19937` can read its 624 state words as decimal text, which avoids its own, different
    // seeding rule.
    std::ostringstream state;
    std::uint32_t word = seed;
    for (int k = 0; k < 624; ++k) {
      state << word << ' ';
      // The unsigned product wraps modulo 2^32, which the seeding rule relies on.
      word *= 69069u;
    }
    std::mt19937 reference;
    std::istringstream(state.str()) >> reference;

    auto generator = MTMake(seed);
    // 1300 draws use up the 624 words twice and go on into a third block.
    for (int i = 0; i < 1300; ++i)
      ASSERT_EQ(MTNext(generator.get()), reference()) << "seed " << seed << " draw " << i;
  }
}

TEST(MersenneTwister, SeedZeroGivesZerosUntilStirred)
{
  // With seed 0 each word is 0 * 69069^k = 0, and the recurrence turns zeros into zeros again,
  // even past the first 624 draws.
  auto generator = MTMake(0);
  for (int i = 0; i < 700; ++i)
    ASSERT_EQ(MTNext(generator.get()), 0u);
  const std::uint64_t key = 0x0123456789ABCDEFull;
  MTSeedByArray(generator.get(), &key, sizeof key);
  bool any = false;
  for (int i = 0; i < 10; ++i)
    any |= MTNext(generator.get()) != 0;
  EXPECT_TRUE(any);
}

TEST(MersenneTwister, Stirring)
{
  std::uint8_t key[40];
  for (int i = 0; i < 40; ++i)
    key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  auto draws = [](TMTState* g, int n) {
    std::vector<std::uint32_t> v;
    for (int i = 0; i < n; ++i)
      v.push_back(MTNext(g));
    return v;
  };

  auto a = MTMake(4357), b = MTMake(4357), plain = MTMake(4357), split = MTMake(4357);
  MTSeedByArray(a.get(), key, 40);
  MTSeedByArray(b.get(), key, 40);
  // The draws are kept because calling `draws` again on the same generator would continue the
  // sequence, not repeat it.
  const auto stirred = draws(a.get(), 700);
  EXPECT_EQ(stirred, draws(b.get(), 700));
  EXPECT_NE(stirred, draws(plain.get(), 700));

  // 40 bytes stir twice: the first 32, then the last 8.
  MTSeedByArray(split.get(), key, 32);
  MTSeedByArray(split.get(), key + 32, 8);
  EXPECT_EQ(draws(split.get(), 700), stirred);

  // A different key gives another sequence.
  auto c = MTMake(4357);
  // Byte 39 lies in the last 8 bytes, so this one-bit change shows that the short final piece
  // counts too.
  key[39] ^= 1;
  MTSeedByArray(c.get(), key, 40);
  EXPECT_NE(draws(c.get(), 700), stirred);

  // An empty key changes neither the state nor the position in it.
  auto d = MTMake(99), e = MTMake(99);
  // `d` is now five draws ahead, so its next 700 must equal draws 5 to 704 of the untouched `e`.
  draws(d.get(), 5);
  MTSeedByArray(d.get(), key, 0);
  const auto reference = draws(e.get(), 705);
  EXPECT_EQ(draws(d.get(), 700), std::vector<std::uint32_t>(reference.begin() + 5, reference.end()));
}

TEST(MersenneTwister, CreateAndFree)
{
  PMTState generator = nullptr;
  // 0 means success. The caller owns the raw pointer until `MTFree`, which also sets it to null.
  EXPECT_EQ(MTCreate(generator, 5), 0);
  ASSERT_NE(generator, nullptr);
  MTNext(generator);
  MTFree(generator);
  EXPECT_EQ(generator, nullptr);
  MTFree(generator); // freeing nothing is harmless
  EXPECT_NE(ReadTimeStampCounter(), 0u);
}

} // namespace
} // namespace qv
