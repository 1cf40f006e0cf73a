/*
 * Produces pseudo-random numbers with a Mersenne Twister whose state can be stirred with a key of
 * any length, and provides the CAST-256 block cipher that does the stirring. MTCreate() fills the
 * state from a number, MTSeedByArray() encrypts that state in place, and MTNext() hands out words,
 * renewing the whole state when it is used up. The cipher expands its key once in the constructor
 * and then works on blocks of 16 bytes. Key material and generator state are overwritten with
 * zeros when they are released.
 */
#include "foundation/random_generator.h"

#include "foundation/random_generator_sboxes.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <chrono>
#endif

namespace qv {

struct TMTState
{
  std::uint32_t mt[624];
  // Next word to hand out, 0 to 623; 624 means the state is used up and must be renewed first.
  int index;
  void* cipher; // never attached here
  std::uint32_t extra;
};

namespace {

constexpr int kN = 624;
constexpr int kM = 397;

// Zero-fills memory in a way the optimiser may not drop.
void Wipe(void* data, std::size_t size)
{
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--)
    *p++ = 0;
}

void Regenerate(TMTState& s)
{
  // The renewal works in place and must run upwards: from i = 227 on, the word 397 places ahead
  // wraps round to one already renewed in this pass.
  for (int i = 0; i < kN; ++i) {
    const std::uint32_t y = (s.mt[i] & 0x80000000u) | (s.mt[(i + 1) % kN] & 0x7FFFFFFFu);
    s.mt[i] = s.mt[(i + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
  }
  s.index = 0;
}

inline std::uint32_t Rotl(std::uint32_t x, unsigned r)
{
  r &= 31;
  // A shift by 32 is undefined in C++, so a rotation by 0 returns x directly.
  return r ? (x << r) | (x >> (32 - r)) : x;
}

// The three round functions differ in how the mask key enters (add, xor, subtract) and in the
// order of the operations joining the four table values. All arithmetic wraps at 32 bits, and
// swapping any operator changes the cipher.
inline std::uint32_t F1(std::uint32_t d, std::uint32_t km, unsigned kr)
{
  const std::uint32_t i = Rotl(km + d, kr);
  return ((kCastSBox[0][i >> 24] ^ kCastSBox[1][(i >> 16) & 0xFF]) - kCastSBox[2][(i >> 8) & 0xFF]) +
         kCastSBox[3][i & 0xFF];
}

inline std::uint32_t F2(std::uint32_t d, std::uint32_t km, unsigned kr)
{
  const std::uint32_t i = Rotl(km ^ d, kr);
  return ((kCastSBox[0][i >> 24] - kCastSBox[1][(i >> 16) & 0xFF]) + kCastSBox[2][(i >> 8) & 0xFF]) ^
         kCastSBox[3][i & 0xFF];
}

inline std::uint32_t F3(std::uint32_t d, std::uint32_t km, unsigned kr)
{
  const std::uint32_t i = Rotl(km - d, kr);
  return ((kCastSBox[0][i >> 24] + kCastSBox[1][(i >> 16) & 0xFF]) ^ kCastSBox[2][(i >> 8) & 0xFF]) -
         kCastSBox[3][i & 0xFF];
}

std::uint32_t LoadBE(const std::uint8_t* p)
{
  // Bytes 01 02 03 04 give 0x01020304 on any machine, so keys and blocks do not depend on the
  // host's byte order.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void StoreBE(std::uint32_t v, std::uint8_t* p)
{
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

} // namespace

Cast256::Cast256(std::span<const std::uint8_t> key)
{
  std::uint8_t padded[32] = {};
  // Shorter keys are filled up with zeros and bytes after the 32nd are ignored; a 16-byte key
  // leaves E to H at zero.
  std::memcpy(padded, key.data(), std::min<std::size_t>(key.size(), 32));
  std::uint32_t k[8]; // A..H
  for (int i = 0; i < 8; ++i)
    k[i] = LoadBE(padded + 4 * i);

  std::uint32_t cm = 0x5A827999u;
  unsigned cr = 19;
  std::uint32_t tm[8];
  unsigned tr[8];
  for (int round = 0; round < 12; ++round) {
    // Two octaves run before each set of round keys is taken. The constants carry on across all 24
    // octaves, with rotations going 19, 4, 21, 6 and so on, so cm and cr must not be reset inside
    // the loops.
    for (int half = 0; half < 2; ++half) {
      for (int j = 0; j < 8; ++j) {
        tm[j] = cm;
        cm += 0x6ED9EBA1u;
        tr[j] = cr;
        cr = (cr + 17) & 31;
      }
      // The forward octave W on kappa = A..H.
      k[6] ^= F1(k[7], tm[0], tr[0]);
      k[5] ^= F2(k[6], tm[1], tr[1]);
      k[4] ^= F3(k[5], tm[2], tr[2]);
      k[3] ^= F1(k[4], tm[3], tr[3]);
      k[2] ^= F2(k[3], tm[4], tr[4]);
      k[1] ^= F3(k[2], tm[5], tr[5]);
      k[0] ^= F1(k[1], tm[6], tr[6]);
      k[7] ^= F2(k[0], tm[7], tr[7]);
    }
    // Rotations come from A, C, E and G, masks from H, F, D and B, in the order in which
    // EncryptBlock() uses them.
    kr_[4 * round + 0] = static_cast<std::uint8_t>(k[0] & 31);
    kr_[4 * round + 1] = static_cast<std::uint8_t>(k[2] & 31);
    kr_[4 * round + 2] = static_cast<std::uint8_t>(k[4] & 31);
    kr_[4 * round + 3] = static_cast<std::uint8_t>(k[6] & 31);
    km_[4 * round + 0] = k[7];
    km_[4 * round + 1] = k[5];
    km_[4 * round + 2] = k[3];
    km_[4 * round + 3] = k[1];
  }
  // Only these two buffers hold key material; tm and tr are built from constants.
  Wipe(padded, sizeof padded);
  Wipe(k, sizeof k);
}

Cast256::~Cast256()
{
  Wipe(km_.data(), sizeof km_);
  Wipe(kr_.data(), sizeof kr_);
}

// Encrypts four words in place: six forward quad-rounds, then six that take the same steps in
// reverse order.
void Cast256::EncryptBlock(std::uint32_t b[4]) const
{
  for (int i = 0; i < 12; ++i) {
    const std::uint32_t* m = &km_[4 * i];
    const std::uint8_t* r = &kr_[4 * i];
    if (i < 6) { // forward quad-round
      b[2] ^= F1(b[3], m[0], r[0]);
      b[1] ^= F2(b[2], m[1], r[1]);
      b[0] ^= F3(b[1], m[2], r[2]);
      b[3] ^= F1(b[0], m[3], r[3]);
    } else { // inverse quad-round
      b[3] ^= F1(b[0], m[3], r[3]);
      b[0] ^= F3(b[1], m[2], r[2]);
      b[1] ^= F2(b[2], m[1], r[1]);
      b[2] ^= F1(b[3], m[0], r[0]);
    }
  }
}

void Cast256::DecryptBlock(std::uint32_t b[4]) const
{
  // Each step xors one word with a value made from another word it leaves alone, so repeating the
  // steps backwards undoes them. The key sets therefore run from 11 down to 0, and the two step
  // orders change places.
  for (int i = 11; i >= 0; --i) {
    const std::uint32_t* m = &km_[4 * i];
    const std::uint8_t* r = &kr_[4 * i];
    if (i >= 6) {
      b[2] ^= F1(b[3], m[0], r[0]);
      b[1] ^= F2(b[2], m[1], r[1]);
      b[0] ^= F3(b[1], m[2], r[2]);
      b[3] ^= F1(b[0], m[3], r[3]);
    } else {
      b[3] ^= F1(b[0], m[3], r[3]);
      b[0] ^= F3(b[1], m[2], r[2]);
      b[1] ^= F2(b[2], m[1], r[1]);
      b[2] ^= F1(b[3], m[0], r[0]);
    }
  }
}

void Cast256::Encrypt(const std::uint8_t in[16], std::uint8_t out[16]) const
{
  // The whole block is loaded before anything is written, so in and out may be the same buffer.
  std::uint32_t b[4];
  for (int i = 0; i < 4; ++i)
    b[i] = LoadBE(in + 4 * i);
  EncryptBlock(b);
  for (int i = 0; i < 4; ++i)
    StoreBE(b[i], out + 4 * i);
}

void Cast256::Decrypt(const std::uint8_t in[16], std::uint8_t out[16]) const
{
  std::uint32_t b[4];
  for (int i = 0; i < 4; ++i)
    b[i] = LoadBE(in + 4 * i);
  DecryptBlock(b);
  for (int i = 0; i < 4; ++i)
    StoreBE(b[i], out + 4 * i);
}

// The unit depends on the platform, processor counter or steady clock ticks, so values must not be
// read as a fixed time unit.
std::uint64_t ReadTimeStampCounter()
{
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

int MTCreate(PMTState& generator, std::uint32_t seed)
{
  // The caller owns the new state and ends it with MTFree(). A generator already held in the
  // reference is not released here.
  generator = std::make_unique<TMTState>().release();
  generator->mt[0] = seed;
  // Each word is the one before times 69069, modulo 2^32: seed 1 gives 1, 69069, 475559465.
  for (int k = 1; k < kN; ++k)
    generator->mt[k] = generator->mt[k - 1] * 69069u;
  generator->index = kN;
  generator->cipher = nullptr;
  generator->extra = 0xFFFFFFFFu;
  return 0;
}

void MTSeedByArray(PMTState generator, const void* key, std::size_t length)
{
  if (!generator || length == 0) return;
  const auto* bytes = static_cast<const std::uint8_t*>(key);
  // Each 32-byte piece of the key makes its own pass over the state left by the one before; 40
  // bytes make two passes, the second with 8 key bytes. The result thus also depends on the seed
  // given to MTCreate() and on earlier calls.
  for (std::size_t offset = 0; offset < length; offset += 32) {
    const Cast256 cipher(
        std::span<const std::uint8_t>(bytes + offset, std::min<std::size_t>(32, length - offset)));
    // Overlapping blocks, two words apart, so every word is mixed with both neighbours.
    for (int start = 0; start + 4 <= kN; start += 2)
      cipher.EncryptBlock(&generator->mt[start]);
    // The loop's last block starts at word 620, so this one joins the end of the state to its
    // beginning.
    std::uint32_t wrap[4] = {generator->mt[622], generator->mt[623], generator->mt[0], generator->mt[1]};
    cipher.EncryptBlock(wrap);
    generator->mt[622] = wrap[0];
    generator->mt[623] = wrap[1];
    generator->mt[0] = wrap[2];
    generator->mt[1] = wrap[3];
    Wipe(wrap, sizeof wrap);
  }
  // Words not yet handed out are dropped, and the next MTNext() renews the state from the mixed
  // words.
  generator->index = kN;
  generator->extra = 0xFFFFFFFFu;
}

// Needs a non-null generator and changes its state, so threads sharing one must take turns.
std::uint32_t MTNext(PMTState generator)
{
  if (generator->index >= kN) Regenerate(*generator);
  std::uint32_t y = generator->mt[generator->index++];
  // The tempering changes only the copy in y; the stored word must stay as it is for the next
  // renewal.
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

void MTFree(PMTState& generator)
{
  if (!generator) return;
  // The owner deletes the state on return, after the wipe. The caller's pointer becomes null, so a
  // second call does nothing.
  std::unique_ptr<TMTState> owned(generator);
  Wipe(owned.get(), sizeof(TMTState));
  generator = nullptr;
}

void MTDeleter::operator()(TMTState* generator) const
{
  MTFree(generator);
}

MTGenerator MTMake(std::uint32_t seed)
{
  PMTState generator = nullptr;
  MTCreate(generator, seed);
  return MTGenerator(generator);
}

} // namespace qv
