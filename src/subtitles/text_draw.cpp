#include "subtitles/text_draw.h"

namespace qv {

TCharSet MakeCharSet(std::string_view chars)
{
  TCharSet set;
  for (char c : chars)
    set.set(static_cast<unsigned char>(c));
  return set;
}

bool InCharSet(const TCharSet& set, char32_t c)
{
  return c < 256 && set.test(c);
}

const TCharSet& DefaultContextCharset()
{
  static const TCharSet set = MakeCharSet(std::string_view("\t\n\r !#*,.:;?|"));
  return set;
}

TTextExtent MeasureText(const TFont&, std::string_view, int, bool)
{
  return {};
}

void DrawText(Bitmap32&, int, int, std::string_view, const TFont&, int, TColor32, TTextPaint, bool, bool) {}

void TransformBitmap(const Bitmap32&, Bitmap32&, int, int, double, double, double, int, int,
                     const std::function<void(TColor32, TColor32&)>&)
{
}

} // namespace qv
