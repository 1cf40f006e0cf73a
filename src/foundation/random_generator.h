#pragma once
// MT19937 whose state can be stirred with a key of any length through CAST-256, giving
// stream objects identifiers that differ from run to run.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace qv {

struct TMTState;
using PMTState = TMTState*;

std::uint64_t ReadTimeStampCounter();

// Returns 0. The generator is released with MTFree.
int MTCreate(PMTState& generator, std::uint32_t seed);
void MTSeedByArray(PMTState generator, const void* key, std::size_t length);
std::uint32_t MTNext(PMTState generator);
void MTFree(PMTState& generator);

// Owning handle for code that prefers RAII.
struct MTDeleter
{
  void operator()(TMTState* generator) const;
};
using MTGenerator = std::unique_ptr<TMTState, MTDeleter>;
MTGenerator MTMake(std::uint32_t seed);

// CAST-256 block cipher; the generator's stirring uses it.
class Cast256
{
public:
  // Keys of 0..32 bytes, padded with zeros to 256 bits.
  explicit Cast256(std::span<const std::uint8_t> key);
  ~Cast256();
  Cast256(const Cast256&) = delete;
  Cast256& operator=(const Cast256&) = delete;

  // Blocks as four 32-bit words (the block's bytes read big-endian).
  void EncryptBlock(std::uint32_t block[4]) const;
  void DecryptBlock(std::uint32_t block[4]) const;
  // Byte blocks of 16.
  void Encrypt(const std::uint8_t in[16], std::uint8_t out[16]) const;
  void Decrypt(const std::uint8_t in[16], std::uint8_t out[16]) const;

private:
  std::array<std::uint32_t, 48> km_{};
  std::array<std::uint8_t, 48> kr_{};
};

} // namespace qv
