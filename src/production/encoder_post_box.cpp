#include "production/encoder_post_box.h"

#include "foundation/format.h"
#include "picture/pixel_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/dict.h>
}

namespace qv {

} // namespace qv
