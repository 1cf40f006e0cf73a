#pragma once
// How far apart two pictures a widget test grabbed are, for tests that compare what is shown.
#include <QtGui/QImage>

#include <cstdlib>

namespace qv::test {

// The mean difference of two pictures of one size per colour channel (0..255); a huge value
// for pictures of different sizes. Both are read as 32-bit pixels.
inline double MeanDifference(const QImage& a, const QImage& b)
{
  if (a.size() != b.size()) return 1e9;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* pa = a.constScanLine(y);
    const auto* pb = b.constScanLine(y);
    for (int x = 0; x < a.width() * 4; ++x)
      if (x % 4 != 3) sum += std::abs(int(pa[x]) - int(pb[x]));
  }
  return sum / (a.width() * a.height() * 3.0);
}

} // namespace qv::test
