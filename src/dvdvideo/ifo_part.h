#pragma once
// Typed big-endian views over the bytes of DVD navigation files. A part either owns its
// buffer or looks into the buffer of another part at an offset; every access is checked
// against the bytes that really exist behind the part, so a damaged file read from disc
// can give wrong values but never reaches memory outside its buffer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

// Raised by a write that would fall outside the bytes behind a part.
class EIfoRange : public std::out_of_range
{
public:
  using std::out_of_range::out_of_range;
};

class TIfoPart
{
public:
  explicit TIfoPart(TIfoPart* aParent = nullptr);
  // A plain view of host's bytes at offset (tables attach through SetTableBase instead).
  TIfoPart(TIfoPart* aParent, TIfoPart* host, std::size_t offset);
  virtual ~TIfoPart();
  TIfoPart(const TIfoPart&) = delete;
  TIfoPart& operator=(const TIfoPart&) = delete;

  TIfoPart* Parent() const { return FParent; }
  std::uint8_t Fps() const { return FFps; }
  virtual void SetFps(int value);
  bool IsPal() const { return FFps == 25; }
  bool Empty() const { return !FSelfAllocated && FHost == nullptr; }
  bool SelfAllocated() const { return FSelfAllocated; }
  std::int32_t TableSize() const { return GetTableSize(); }
  virtual std::int32_t GetTableSize() const { return FTableSize; }

  // The bytes from the start of the part to the end of the buffer it lies in.
  std::span<std::uint8_t> Data();
  std::span<const std::uint8_t> Data() const;
  // The part's own bytes: TableSize bytes, cut to what exists.
  std::span<const std::uint8_t> TableBytes() const;
  // Start of the part inside the buffer that holds it (0 for an own buffer).
  std::size_t HostOffset() const { return FSelfAllocated ? 0 : FOffset; }
  const TIfoPart* Host() const { return FSelfAllocated ? this : FHost; }

  // Points the part at bytes owned by host (a part with its own buffer, or a view, whose
  // own host is then used), at offset from host's start. Tables override it to parse
  // their header. A null host empties the part.
  virtual void SetTableBase(TIfoPart* host, std::size_t offset);
  void ClearTableBase() { SetTableBase(nullptr, 0); }

  // Own zero-filled buffer of newSize bytes (a resize keeps the old bytes).
  bool AllocTable(std::int32_t newSize);
  // Points the part at Parent's bytes + offset; 0 empties the part, negative is refused.
  bool SetTableAtOffset(std::int64_t offset);

  void LoadFromStream(std::istream& s);
  void SaveToStream(std::ostream& s) const;

  // Indexed accessors, big-endian. Reads past the end of the buffer give 0; writes there
  // raise EIfoRange.
  char GetChars(std::size_t i) const { return static_cast<char>(GetBytes(i)); }
  void setChars(std::size_t i, char v) { setBytes(i, static_cast<std::uint8_t>(v)); }
  std::uint8_t GetBytes(std::size_t i) const;
  void setBytes(std::size_t i, std::uint8_t v);
  std::uint16_t GetWords(std::size_t i) const;
  void setWords(std::size_t i, std::uint16_t v);
  std::uint32_t GetDWords(std::size_t i) const;
  void setDWords(std::size_t i, std::uint32_t v);
  // A 4-byte BCD time as a frame count; reading takes the rate from the time itself.
  std::int64_t GetFrame(std::size_t i);
  void setFrame(std::size_t i, std::int64_t frames);
  std::string GetIso639LangCode(std::size_t i) const;
  void SetIso639LangCode(std::size_t i, const std::string& code);

  // True when the reads of a part attached to foreign bytes stay inside them: the bytes
  // its header says it takes exist. Parts with an own buffer always fit.
  virtual bool Fits() const;
  bool Has(std::size_t index, std::size_t count) const;

protected:
  void setBits(std::size_t i, int shift, int width, unsigned value);
  unsigned getBits(std::size_t i, int shift, int width) const;
  void requireWrite(std::size_t i, std::size_t count) const;
  // Bytes the table's header claims from its start, for Fits.
  std::size_t FRequired = 0;
  TIfoPart* FParent = nullptr;
  bool FSelfAllocated = false;
  std::uint8_t FFps = 30;
  std::int32_t FTableSize = 0;

private:
  std::vector<std::uint8_t> FOwn;
  TIfoPart* FHost = nullptr;
  std::size_t FOffset = 0;
};

std::uint8_t ByteToBcd(unsigned v);
std::uint8_t BcdToByte(std::uint8_t b);
void FramesToBcdTime(std::int64_t frames, int fps, std::span<std::uint8_t, 4> out);
// Returns the frame count; fps receives the rate coded in the time.
std::int64_t BcdTimeToFrames(std::span<const std::uint8_t, 4> in, int& fps);
std::int32_t PgcTableSize(int programs, int cells, int commands);
// colour: red in the low byte, then green, then blue.
void RGBToYCrCb(std::uint32_t colour, std::span<std::uint8_t, 4> entry);
void YCrCbToRGB(std::span<const std::uint8_t, 4> entry, std::span<std::uint8_t, 3> rgb);
std::int64_t AlignUp2048(std::int64_t v);

// Video, audio and sub-picture attributes of one menu or title domain.
class TIFOVideoAttributes : public TIfoPart
{
public:
  using TIfoPart::TIfoPart;

  unsigned CodingMode() const { return getBits(0, 6, 2); }
  void SetCodingMode(unsigned v) { setBits(0, 6, 2, v); }
  unsigned Standard() const { return getBits(0, 4, 2); }
  void SetStandard(unsigned v) { setBits(0, 4, 2, v); }
  unsigned AspectRatio() const { return getBits(0, 2, 2); }
  void SetAspectRatio(unsigned v) { setBits(0, 2, 2, v); }
  bool DisableAutomaticPanScan() const { return getBits(0, 1, 1); }
  void SetDisableAutomaticPanScan(bool v) { setBits(0, 1, 1, v); }
  bool DisableAutomaticLetterBox() const { return getBits(0, 0, 1); }
  void SetDisableAutomaticLetterBox(bool v) { setBits(0, 0, 1, v); }
  bool CCForLine21_1() const { return getBits(1, 7, 1); }
  void SetCCForLine21_1(bool v) { setBits(1, 7, 1, v); }
  bool CCForLine21_2() const { return getBits(1, 6, 1); }
  void SetCCForLine21_2(bool v) { setBits(1, 6, 1, v); }
  bool CBR() const { return getBits(1, 5, 1); }
  void SetCBR(bool v) { setBits(1, 5, 1, v); }
  unsigned Resolution() const { return getBits(1, 3, 2); }
  void SetResolution(unsigned v) { setBits(1, 3, 2, v); }
  bool LetterBoxed() const { return getBits(1, 2, 1); }
  void SetLetterBoxed(bool v) { setBits(1, 2, 1, v); }
  bool Film() const { return getBits(1, 0, 1); }
  void SetFilm(bool v) { setBits(1, 0, 1, v); }
  int Width() const;
  int Height() const;

  std::uint16_t NumberOfAudioStreams() const { return GetWords(2); }
  void SetNumberOfAudioStreams(std::uint16_t v) { setWords(2, v); }
  unsigned AudioCodingMode(int s) const { return getBits(audio(s), 5, 3); }
  void SetAudioCodingMode(int s, unsigned v) { setBits(audio(s), 5, 3, v); }
  bool AudioMCEPresent(int s) const { return getBits(audio(s), 4, 1); }
  void SetAudioMCEPresent(int s, bool v) { setBits(audio(s), 4, 1, v); }
  bool AudioLangSpecified(int s) const { return getBits(audio(s), 2, 1); }
  void SetAudioLangSpecified(int s, unsigned v) { setBits(audio(s), 2, 2, v); }
  unsigned AudioApplicationMode(int s) const { return getBits(audio(s), 0, 2); }
  void SetAudioApplicationMode(int s, unsigned v) { setBits(audio(s), 0, 2, v); }
  unsigned AudioQuantization(int s) const { return getBits(audio(s) + 1, 6, 2); }
  void SetAudioQuantization(int s, unsigned v) { setBits(audio(s) + 1, 6, 2, v); }
  unsigned AudioSampleRate(int s) const { return getBits(audio(s) + 1, 4, 2); }
  void SetAudioSampleRate(int s, unsigned v) { setBits(audio(s) + 1, 4, 2, v); }
  // The setter stores the low three bits as given: writers pass the count minus 1.
  unsigned AudioChannelcount(int s) const { return getBits(audio(s) + 1, 0, 3) + 1; }
  void SetAudioChannelcount(int s, unsigned v) { setBits(audio(s) + 1, 0, 3, v); }
  std::string AudioLanguage(int s) const;
  std::string GetAudioLanguage(int s) const { return AudioLanguage(s); }
  unsigned GetAudioCodingMode(int s) const { return AudioCodingMode(s); }
  unsigned GetAudioSampleRate(int s) const { return AudioSampleRate(s); }
  unsigned GetAudioChannelcount(int s) const { return AudioChannelcount(s); }
  void SetAudioLanguage(int s, const std::string& v) { SetIso639LangCode(audio(s) + 2, v); }
  std::uint8_t AudioCodeExtension(int s) const { return GetBytes(audio(s) + 5); }
  void SetAudioCodeExtension(int s, std::uint8_t v) { setBytes(audio(s) + 5, v); }
  std::uint8_t AudioSurroundMode(int s) const { return GetBytes(audio(s) + 7); }
  void SetAudioSurroundMode(int s, std::uint8_t v) { setBytes(audio(s) + 7, v); }
  std::span<std::uint8_t> AudioAttributesPtr(int s)
  {
    requireWrite(audio(s), 8);
    return Data().subspan(audio(s), 8);
  }

  std::uint16_t NumberOfsubpicStreams() const { return GetWords(84); }
  void SetNumberOfsubpicStreams(std::uint16_t v) { setWords(84, v); }
  unsigned SubCodingMode(int s) const { return getBits(sub(s), 5, 3); }
  void SetSubCodingMode(int s, unsigned v) { setBits(sub(s), 5, 3, v); }
  unsigned SubLangSpecified(int s) const { return getBits(sub(s), 0, 2); }
  void SetSubLangSpecified(int s, unsigned v) { setBits(sub(s), 0, 2, v); }
  std::string SubLanguage(int s) const;
  std::string GetSubLanguage(int s) const { return SubLanguage(s); }
  void SetSubLanguage(int s, const std::string& v) { SetIso639LangCode(sub(s) + 2, v); }
  std::uint8_t SubLanguageCodeExtension(int s) const { return GetBytes(sub(s) + 4); }
  void SetSubLanguageCodeExtension(int s, std::uint8_t v) { setBytes(sub(s) + 4, v); }
  std::uint8_t SubCodeExtension(int s) const { return GetBytes(sub(s) + 5); }
  void SetSubCodeExtension(int s, std::uint8_t v) { setBytes(sub(s) + 5, v); }
  std::span<std::uint8_t> SubTAttributesPtr(int s)
  {
    requireWrite(sub(s), 6);
    return Data().subspan(sub(s), 6);
  }

  // Multichannel extension flags: byte 0..4 of the stream's record, one bit each.
  bool McFlag(int s, int byte, int bit) const { return getBits(mc(s) + byte, bit, 1); }
  void SetMcFlag(int s, int byte, int bit, bool v) { setBits(mc(s) + byte, bit, 1, v); }
  bool ACH0GuideMelodyExists(int s) const { return McFlag(s, 0, 0); }
  bool ACH1GuideMelodyExists(int s) const { return McFlag(s, 1, 0); }
  bool ACH2GuideVocal1exists(int s) const { return McFlag(s, 2, 3); }
  bool ACH2GuideVocal2exists(int s) const { return McFlag(s, 2, 2); }
  bool ACH2GuideMelody1exists(int s) const { return McFlag(s, 2, 1); }
  bool ACH2GuideMelody2exists(int s) const { return McFlag(s, 2, 0); }
  bool ACH3GuideVocal1exists(int s) const { return McFlag(s, 3, 3); }
  bool ACH3GuideVocal2exists(int s) const { return McFlag(s, 3, 2); }
  bool ACH3GuideMelodyAexists(int s) const { return McFlag(s, 3, 1); }
  bool ACH3SoundEffectAexists(int s) const { return McFlag(s, 3, 0); }
  bool ACH4GuideVocal1exists(int s) const { return McFlag(s, 4, 3); }
  bool ACH4GuideVocal2exists(int s) const { return McFlag(s, 4, 2); }
  bool ACH4GuideMelodyBexists(int s) const { return McFlag(s, 4, 1); }
  bool ACH4SoundEffectBexists(int s) const { return McFlag(s, 4, 0); }

  std::string AspectRatioAsString() const;
  std::string StandardAsString() const;
  std::string CodingModeAsString() const;
  std::string FilmAsString() const { return Film() ? "Film" : "Camera"; }
  std::string LetterBoxedAsString() const { return LetterBoxed() ? "Top and bottom cropped" : ""; }
  std::string CBRAsString() const { return CBR() ? "CBR" : "VBR"; }
  std::string ResolutionAsString() const;
  std::string AudioCodingModeAsText(int s) const;
  std::string AudioApplicationModeAsText(int s) const;
  std::string AudioQuantizationAsText(int s) const;
  std::string AudioSampleRateAsText(int s) const;
  std::string AudioCodeExtensionAsText(int s) const;
  std::string SubCodeExtensionAsText(int s) const;

  bool Fits() const override { return Empty() || Has(0, 472); }

private:
  static std::size_t audio(int s) { return 4 + 8 * static_cast<std::size_t>(s & 7); }
  static std::size_t sub(int s) { return 86 + 6 * static_cast<std::size_t>(s & 31); }
  static std::size_t mc(int s) { return 280 + 24 * static_cast<std::size_t>(s & 7); }
};

} // namespace qv
