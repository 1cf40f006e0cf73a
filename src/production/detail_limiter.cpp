#include "production/detail_limiter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace qv {

namespace {

// What one softening level leaves of a picture's size at the same quantiser, measured on
// random dots: one pass of the filter takes three quarters off, each further one less.
constexpr std::array<double, TDetailLimiter::kMaxLevel + 1> kKept = {1.0, 0.3, 0.2, 0.15};
// Bytes per unit of activity at the coarsest quantiser before any picture came out: random
// dots and strong noise come out at 0.5 to 0.8 KB.
constexpr double kFirstGuess = 800.0;
// The fill the limiter keeps for pictures bigger than predicted: a quarter of the buffer.
constexpr double kReserve = 0.25;

void SoftenRows(std::uint8_t* data, int linesize, int width, int height, std::vector<std::uint8_t>& row)
{
  row.resize(std::size_t(width));
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = data + std::ptrdiff_t(y) * linesize;
    std::copy(p, p + width, row.begin());
    for (int x = 0; x < width; ++x) {
      const int l = row[std::size_t(std::max(x - 1, 0))], r = row[std::size_t(std::min(x + 1, width - 1))];
      p[x] = std::uint8_t((l + 2 * row[std::size_t(x)] + r + 2) >> 2);
    }
  }
}

// Down the columns, rows step apart (2: within each field).
void SoftenColumns(std::uint8_t* data, int linesize, int width, int height, int step,
                   std::vector<std::uint8_t>& above, std::vector<std::uint8_t>& here)
{
  above.resize(std::size_t(width));
  here.resize(std::size_t(width));
  for (int first = 0; first < step; ++first) {
    std::uint8_t* p0 = data + std::ptrdiff_t(first) * linesize;
    std::copy(p0, p0 + width, above.begin());
    for (int y = first; y < height; y += step) {
      std::uint8_t* p = data + std::ptrdiff_t(y) * linesize;
      const std::uint8_t* below = y + step < height ? p + std::ptrdiff_t(step) * linesize : p;
      std::copy(p, p + width, here.begin());
      for (int x = 0; x < width; ++x)
        p[x] = std::uint8_t((above[std::size_t(x)] + 2 * here[std::size_t(x)] + below[x] + 2) >> 2);
      above.swap(here);
    }
  }
}

} // namespace

TDetailLimiter::TDetailLimiter(std::int64_t buffer_bits, std::int64_t max_rate, std::int64_t initial_bits,
                               double frame_duration, int coarsest_quality)
    : buffer_(buffer_bits / 8), per_frame_(std::int64_t(double(max_rate) * frame_duration / 8.0)),
      fill_(initial_bits / 8), coarsest_(coarsest_quality), bytes_per_activity_(kFirstGuess)
{
}

int TDetailLimiter::Prepare(const AVFrame& picture, std::int64_t index)
{
  if (buffer_ <= 0 || per_frame_ <= 0) return 0;
  double ahead = double(fill_);
  for (const auto& [n, in] : inside_)
    ahead += double(per_frame_) - in.predicted;
  TInside in;
  in.activity = PictureActivity(picture);
  const double whole = bytes_per_activity_ * in.activity;
  const double reserve = kReserve * double(buffer_);
  // A picture the coarsest quantiser keeps within the rate is left to the rate control.
  if (whole > double(per_frame_))
    while (in.level < kMaxLevel && ahead - whole * kKept[std::size_t(in.level)] < reserve)
      ++in.level;
  in.predicted = whole * kKept[std::size_t(in.level)];
  inside_[index] = in;
  return in.level;
}

void TDetailLimiter::Encoded(std::int64_t index, std::int64_t bytes, int quality)
{
  auto it = inside_.find(index);
  if (it != inside_.end()) {
    const TInside in = it->second;
    inside_.erase(it);
    // Only a picture at the coarsest quantiser tells what the coarsest quantiser makes of it.
    if (quality >= coarsest_ && in.activity >= 1.0)
      bytes_per_activity_ =
          0.5 * bytes_per_activity_ + 0.5 * double(bytes) / (in.activity * kKept[std::size_t(in.level)]);
  }
  fill_ = std::min(fill_ - bytes + per_frame_, buffer_);
}

double PictureActivity(const AVFrame& picture)
{
  const std::uint8_t* data = picture.data[0];
  const int w = picture.width, h = picture.height, ls = picture.linesize[0];
  if (!data || w < 2 || h < 2) return 0;
  std::int64_t sum = 0, count = 0;
  for (int y = 0; y + 1 < h; y += 4) {
    const std::uint8_t* p = data + std::ptrdiff_t(y) * ls;
    const std::uint8_t* q = p + ls;
    for (int x = 0; x + 1 < w; x += 2) {
      sum += std::abs(p[x] - p[x + 1]) + std::abs(p[x] - q[x]);
      ++count;
    }
  }
  return count ? double(sum) / double(count) : 0;
}

void SoftenPicture(AVFrame& picture, int level, bool interlaced)
{
  std::vector<std::uint8_t> a, b;
  for (int pass = 0; pass < level; ++pass)
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane ? (picture.width + 1) / 2 : picture.width;
      const int h = plane ? (picture.height + 1) / 2 : picture.height;
      SoftenRows(picture.data[plane], picture.linesize[plane], w, h, a);
      SoftenColumns(picture.data[plane], picture.linesize[plane], w, h, interlaced ? 2 : 1, a, b);
    }
}

} // namespace qv
