// Kept apart from the encoder: the picture scaler's declarations and the project model's
// scaler settings do not meet in one unit.
#include "picture/scaler.h"

namespace qv {

bool ScaleStillPicture(const TQelPictureBase& still, TQelPictureBase& frame)
{
  if (still.width <= 0 || still.height <= 0) return false;
  TQelScaler scaler(still, frame, SCALER_QEL_FASTLINEAR, 1);
  if (!scaler.Initialized() && !scaler.Init()) return false;
  scaler.scale(nullptr, nullptr);
  return true;
}

} // namespace qv
