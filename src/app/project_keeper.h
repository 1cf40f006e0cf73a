#pragma once
// Keeps a project's stored values across a run that works on it: what a conversion fits for
// the disc (smaller text styles, the snapshots standing in for pictures, the streams they were
// taken from) belongs to the disc, and the user's project reads as before once it is over.
#include <memory>

namespace qv {

class Persistent;
class Tinput_titlesets;

// Puts saved's stored values back into live, object by object, keeping live's objects (the
// window points at them). A list whose items came or went is copied whole.
void RestoreStoredValues(Persistent& live, const Persistent& saved);

class TProjectKeeper
{
public:
  explicit TProjectKeeper(Tinput_titlesets& project);
  // Restores, whatever ended the run.
  ~TProjectKeeper();
  TProjectKeeper(const TProjectKeeper&) = delete;
  TProjectKeeper& operator=(const TProjectKeeper&) = delete;
  // The project as it was when the keeper was made; a second call does nothing more.
  void Restore();
  // The project as the user left it (its menu styles included), until Restore.
  const Tinput_titlesets* Kept() const { return kept_.get(); }

private:
  Tinput_titlesets& project_;
  std::unique_ptr<Tinput_titlesets> kept_;
};

} // namespace qv
