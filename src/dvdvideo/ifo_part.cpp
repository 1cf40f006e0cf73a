/*
 * Finds the buffer behind a part and builds words, bit fields, language codes and BCD times on top
 * of single-byte access. A part is empty, owns its bytes or views those of another part, and
 * SetTableBase and AllocTable move it between these states. Data() looks the bytes up again at
 * each call, so a view follows its host when that buffer is resized, whereas a span kept across a
 * resize may dangle. Multi-byte setters check their full width before touching anything. The free
 * functions convert times, colours and sizes, and the attribute methods turn stored codes into
 * dimensions and text.
 */
#include "dvdvideo/ifo_part.h"

#include "foundation/utils.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace qv {

TIfoPart::TIfoPart(TIfoPart* aParent) : FParent(aParent) {}

TIfoPart::TIfoPart(TIfoPart* aParent, TIfoPart* host, std::size_t offset) : FParent(aParent)
{
  // Inside a constructor this virtual call reaches the TIfoPart version, so a derived table's
  // header parsing does not run here.
  SetTableBase(host, offset);
}

TIfoPart::~TIfoPart() = default;

void TIfoPart::SetFps(int value)
{
  // The check comes before the store, so a refused value leaves the old rate in place.
  // FramesToBcdTime divides by this rate, so it must not become 0.
  if (value != 25 && value != 30)
    throw std::invalid_argument("Invalid Frame Per Second value " + std::to_string(value) +
                                " - Only 25 or 30 allowed");
  FFps = static_cast<std::uint8_t>(value);
}

std::span<std::uint8_t> TIfoPart::Data()
{
  if (FSelfAllocated) return FOwn;
  if (!FHost) return {};
  // One step is enough, since SetTableBase has already reduced chains of views to the part that
  // owns the bytes.
  auto& bytes = FHost->FOwn;
  // Required before subspan, which is undefined for an offset beyond the end. An offset equal to
  // the size also gives an empty span.
  if (FOffset >= bytes.size()) return {};
  return std::span<std::uint8_t>(bytes).subspan(FOffset);
}

std::span<const std::uint8_t> TIfoPart::Data() const
{
  return const_cast<TIfoPart*>(this)->Data();
}

std::span<const std::uint8_t> TIfoPart::TableBytes() const
{
  auto d = Data();
  // A negative size would turn into a huge number in the cast, so it counts as 0.
  std::size_t n = GetTableSize() > 0 ? static_cast<std::size_t>(GetTableSize()) : 0;
  return d.first(std::min(n, d.size()));
}

void TIfoPart::SetTableBase(TIfoPart* host, std::size_t offset)
{
  // Views of views look straight into the buffer owner, so they survive no re-pointing of
  // the intermediate view but always address live bytes.
  while (host && !host->FSelfAllocated) {
    if (!host->FHost) {
      host = nullptr;
      break;
    }
    // Offsets add up along the chain: offset 16 into a view that itself starts at 2048 becomes
    // 2064 in the owner. A chain that ends in an empty part makes this one empty too.
    offset += host->FOffset;
    host = host->FHost;
  }
  if (host == this) {
    // Re-basing onto our own buffer: keep it, only the offset 0 case is meaningful.
    if (offset == 0) return;
    throw EIfoRange("IFO part cannot view into its own buffer");
  }
  // Runs after the checks, so the throw above leaves the part unchanged. Views that still point at
  // this part see no bytes once its buffer is gone. FTableSize is kept as it was.
  FOwn.clear();
  FOwn.shrink_to_fit();
  FSelfAllocated = false;
  FHost = host;
  FOffset = host ? offset : 0;
}

bool TIfoPart::AllocTable(std::int32_t newSize)
{
  if (newSize <= 0) {
    FOwn.clear();
    FSelfAllocated = false;
    FHost = nullptr;
    FOffset = 0;
    FTableSize = 0;
    return false;
  }
  // A part that was a view starts with a fresh zeroed buffer; the bytes it was viewing are not
  // copied.
  if (!FSelfAllocated) {
    FOwn.clear();
    FHost = nullptr;
    FOffset = 0;
  }
  FOwn.resize(static_cast<std::size_t>(newSize), 0);
  FSelfAllocated = true;
  FTableSize = newSize;
  return true;
}

bool TIfoPart::SetTableAtOffset(std::int64_t offset)
{
  if (offset < 0) return false;
  // Empties the part first, so offset 0 or a missing parent ends as an empty part and still
  // returns true. An override of SetTableBase therefore runs twice when a real offset follows.
  SetTableBase(nullptr, 0);
  if (offset != 0 && FParent) SetTableBase(FParent, static_cast<std::size_t>(offset));
  return true;
}

void TIfoPart::LoadFromStream(std::istream& s)
{
  auto d = Data();
  // Needs a size and bytes beforehand, as AllocTable gives; with FTableSize 0 nothing is read. A
  // short stream leaves the remaining bytes as they were and sets the stream's fail state, which
  // the caller has to check.
  std::size_t n = std::min(d.size(), static_cast<std::size_t>(std::max(FTableSize, 0)));
  s.read(reinterpret_cast<char*>(d.data()), static_cast<std::streamsize>(n));
}

void TIfoPart::SaveToStream(std::ostream& s) const
{
  auto b = TableBytes();
  s.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool TIfoPart::Has(std::size_t index, std::size_t count) const
{
  auto n = Data().size();
  // Subtracting avoids the overflow that index + count could have. With 10 bytes, index 8 and
  // count 2 pass and count 3 fails; index 10 passes with count 0.
  return index <= n && count <= n - index;
}

bool TIfoPart::Fits() const
{
  return Empty() || Has(0, FRequired);
}

void TIfoPart::requireWrite(std::size_t i, std::size_t count) const
{
  if (!Has(i, count)) throw EIfoRange("IFO write outside its table");
}

std::uint8_t TIfoPart::GetBytes(std::size_t i) const
{
  auto d = Data();
  return i < d.size() ? d[i] : 0;
}

void TIfoPart::setBytes(std::size_t i, std::uint8_t v)
{
  requireWrite(i, 1);
  Data()[i] = v;
}

std::uint16_t TIfoPart::GetWords(std::size_t i) const
{
  // Each byte is checked separately, so a word that straddles the end keeps its first half: a last
  // byte of 0x12 reads as 0x1200.
  return static_cast<std::uint16_t>(GetBytes(i) << 8 | GetBytes(i + 1));
}

void TIfoPart::setWords(std::size_t i, std::uint16_t v)
{
  requireWrite(i, 2);
  auto d = Data();
  d[i] = static_cast<std::uint8_t>(v >> 8);
  d[i + 1] = static_cast<std::uint8_t>(v);
}

std::uint32_t TIfoPart::GetDWords(std::size_t i) const
{
  return static_cast<std::uint32_t>(GetWords(i)) << 16 | GetWords(i + 2);
}

void TIfoPart::setDWords(std::size_t i, std::uint32_t v)
{
  // Checks all four bytes up front; otherwise the high word could be written before the low one
  // throws.
  requireWrite(i, 4);
  setWords(i, static_cast<std::uint16_t>(v >> 16));
  setWords(i + 2, static_cast<std::uint16_t>(v));
}

std::int64_t TIfoPart::GetFrame(std::size_t i)
{
  std::array<std::uint8_t, 4> b{GetBytes(i), GetBytes(i + 1), GetBytes(i + 2), GetBytes(i + 3)};
  int fps = 30;
  auto frames = BcdTimeToFrames(b, fps);
  // Storing the rate is why this method is not const: a later setFrame encodes with it. Past the
  // end the four zero bytes give 0 frames and set the rate to 30.
  FFps = static_cast<std::uint8_t>(fps);
  return frames;
}

void TIfoPart::setFrame(std::size_t i, std::int64_t frames)
{
  requireWrite(i, 4);
  FramesToBcdTime(frames, FFps, Data().subspan(i).first<4>());
}

std::string TIfoPart::GetIso639LangCode(std::size_t i) const
{
  std::string s{GetChars(i), GetChars(i + 1)};
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  // Zero bytes count as blanks, so an unset code comes back as an empty string.
  while (!s.empty() && blank(s.back()))
    s.pop_back();
  while (!s.empty() && blank(s.front()))
    s.erase(s.begin());
  return s;
}

void TIfoPart::SetIso639LangCode(std::size_t i, const std::string& code)
{
  // A code that is too short clears both bytes; from a longer one the first two characters are
  // used.
  if (code.size() < 2) {
    setBytes(i, 0);
    setBytes(i + 1, 0);
    return;
  }
  setBytes(i, static_cast<std::uint8_t>(AsciiLowerChar(code[0])));
  setBytes(i + 1, static_cast<std::uint8_t>(AsciiLowerChar(code[1])));
}

void TIfoPart::setBits(std::size_t i, int shift, int width, unsigned value)
{
  // For shift 4 and width 2 the mask is 0x30. Value bits beyond the width are dropped, so 5 is
  // stored as 1, and neighbouring bits stay as they were.
  unsigned mask = ((1u << width) - 1) << shift;
  setBytes(i, static_cast<std::uint8_t>((GetBytes(i) & ~mask) | ((value << shift) & mask)));
}

unsigned TIfoPart::getBits(std::size_t i, int shift, int width) const
{
  return (GetBytes(i) >> shift) & ((1u << width) - 1);
}

std::uint8_t ByteToBcd(unsigned v)
{
  // 59 becomes 9 + 5 * 16 = 0x59. Values up to 159 survive the trip back through BcdToByte; 160
  // overflows the byte to 0.
  return static_cast<std::uint8_t>((v % 10) + (v / 10) * 16);
}

std::uint8_t BcdToByte(std::uint8_t b)
{
  return static_cast<std::uint8_t>((b >> 4) * 10 + (b & 15));
}

void FramesToBcdTime(std::int64_t frames, int fps, std::span<std::uint8_t, 4> out)
{
  if (frames < 0) frames = 0;
  auto f = static_cast<unsigned>(frames % fps);
  // The top two bits carry the rate, 01 for 25 and 11 otherwise; frame numbers up to 29 fit in the
  // six bits below. For 1510 frames at 25 the bytes are 00 01 00 50: one minute and 10 frames.
  out[3] = static_cast<std::uint8_t>(ByteToBcd(f) + (fps == 25 ? 0x40 : 0xC0));
  frames /= fps;
  out[2] = ByteToBcd(static_cast<unsigned>(frames % 60));
  frames /= 60;
  out[1] = ByteToBcd(static_cast<unsigned>(frames % 60));
  out[0] = ByteToBcd(static_cast<unsigned>(frames / 60));
}

std::int64_t BcdTimeToFrames(std::span<const std::uint8_t, 4> in, int& fps)
{
  // Rate codes other than 01 are read as 30. The bytes 00 01 00 50 give 25 and 60 * 25 + 10 = 1510
  // frames.
  fps = (in[3] >> 6) == 1 ? 25 : 30;
  std::int64_t h = BcdToByte(in[0]), m = BcdToByte(in[1]), s = BcdToByte(in[2]);
  std::int64_t f = BcdToByte(in[3] & 0x3F);
  return ((h * 60 + m) * 60 + s) * fps + f;
}

std::int32_t PgcTableSize(int programs, int cells, int commands)
{
  // The program map is padded to an even length, and the 8-byte command header exists just when
  // there are commands. Three programs, two cells and one command take 236 + 4 + 56 + 16 = 312
  // bytes.
  return 236 + (programs + (programs & 1)) + 28 * cells + (commands != 0 ? 8 + 8 * commands : 0);
}

static std::uint8_t clampRound(double v, int lo, int hi)
{
  double r = std::nearbyint(v); // halves go to the even neighbour
  // Clamps before narrowing: 278 becomes 255 instead of wrapping to 22.
  return static_cast<std::uint8_t>(std::clamp(static_cast<int>(r), lo, hi));
}

void RGBToYCrCb(std::uint32_t colour, std::span<std::uint8_t, 4> entry)
{
  double r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  entry[0] = 0;
  // The entry holds luma, then Cr, then Cb after a zero byte. White (255, 255, 255) gives 235,
  // 128, 128.
  entry[1] = clampRound(0.257 * r + 0.504 * g + 0.098 * b + 16, 16, 235);
  entry[2] = clampRound(0.439 * r - 0.368 * g - 0.071 * b + 128, 16, 239);
  entry[3] = clampRound(-0.148 * r - 0.291 * g + 0.439 * b + 128, 16, 239);
}

void YCrCbToRGB(std::span<const std::uint8_t, 4> entry, std::span<std::uint8_t, 3> rgb)
{
  double y = entry[1] - 16.0, cr = entry[2] - 128.0, cb = entry[3] - 128.0;
  rgb[0] = clampRound(1.164 * y + 1.596 * cr, 0, 255);
  rgb[1] = clampRound(1.164 * y - 0.813 * cr - 0.392 * cb, 0, 255);
  rgb[2] = clampRound(1.164 * y + 2.017 * cb, 0, 255);
}

std::int64_t AlignUp2048(std::int64_t v)
{
  // Meant for sizes of 0 or more: 0 stays 0, 1 and 2048 give 2048, and 2049 gives 4096.
  return (v + 2047) / 2048 * 2048;
}

int TIFOVideoAttributes::Width() const
{
  if (Standard() > 1) return 0;
  static const int widths[4] = {720, 704, 352, 352};
  // Resolution() is two bits wide, so the index cannot leave the table.
  return widths[Resolution()];
}

int TIFOVideoAttributes::Height() const
{
  if (Standard() > 1) return 0;
  int full = Standard() == 0 ? 480 : 576;
  return Resolution() == 3 ? full / 2 : full;
}

std::string TIFOVideoAttributes::AudioLanguage(int s) const
{
  return AudioLangSpecified(s) ? GetIso639LangCode(audio(s) + 2) : std::string();
}

std::string TIFOVideoAttributes::SubLanguage(int s) const
{
  // Returns a single space when no language is given, unlike AudioLanguage, which returns an empty
  // string; callers must not test both the same way.
  return SubLangSpecified(s) != 0 ? GetIso639LangCode(sub(s) + 2) : std::string(" ");
}

static std::string pick(unsigned i, std::initializer_list<const char*> texts)
{
  // A code without a text gives an empty string, so Standard values 2 and 3 have no name and
  // ResolutionAsString shows "0x0 ()" for them.
  return i < texts.size() ? texts.begin()[i] : "";
}

std::string TIFOVideoAttributes::AspectRatioAsString() const
{
  return pick(AspectRatio(), {"4:3", "not specified", "reserved", "16:9"});
}

std::string TIFOVideoAttributes::StandardAsString() const
{
  return pick(Standard(), {"NTSC", "PAL"});
}

std::string TIFOVideoAttributes::CodingModeAsString() const
{
  return pick(CodingMode(), {"Mpeg-1", "Mpeg-2"});
}

std::string TIFOVideoAttributes::ResolutionAsString() const
{
  return std::to_string(Width()) + "x" + std::to_string(Height()) + " (" + StandardAsString() + ")";
}

std::string TIFOVideoAttributes::AudioCodingModeAsText(int s) const
{
  return pick(AudioCodingMode(s),
              {"Dolby AC3", "unused", "MPEG-1", "MPEG-2ext", "Linear PCM", "MLPCM", "DTS", "SDDS"});
}

std::string TIFOVideoAttributes::AudioApplicationModeAsText(int s) const
{
  return pick(AudioApplicationMode(s), {"unspecified", "karakoe", "surround", ""});
}

std::string TIFOVideoAttributes::AudioQuantizationAsText(int s) const
{
  return pick(AudioQuantization(s), {"16bps", "20bps", "24bps", "DRC"});
}

std::string TIFOVideoAttributes::AudioSampleRateAsText(int s) const
{
  return pick(AudioSampleRate(s), {"48Ksps", "96Ksps"});
}

std::string TIFOVideoAttributes::AudioCodeExtensionAsText(int s) const
{
  // The code is a whole byte, so values above 4 come out empty.
  return pick(AudioCodeExtension(s), {"unspecified", "normal", "for visually impaired", "director's comments",
                                      "alternate director's comments"});
}

std::string TIFOVideoAttributes::SubCodeExtensionAsText(int s) const
{
  switch (SubCodeExtension(s)) {
  case 0:
    return "unspecified caption";
  case 1:
    return "normal caption";
  case 2:
    return "large caption";
  case 3:
    return "children caption";
  case 5:
    return "normal closed caption";
  case 6:
    return "large closed caption";
  case 7:
    return "childrens closed caption";
  case 9:
    return "forced caption";
  case 13:
    return "director comments caption";
  case 14:
    return "large director comments caption";
  case 15:
    return "director comments for children caption";
  // Catches the gaps 4, 8 and 10 to 12 as well as everything above 15.
  default:
    return "unused";
  }
}

} // namespace qv
