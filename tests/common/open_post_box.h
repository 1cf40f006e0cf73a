#pragma once
// A preview post box for tests that look at what a producer posts: enabled, taking every
// stream, never seeking. A test derives from it and keeps what it wants from Post.
#include "production/encoder_post_box.h"

namespace qv::test {

class TOpenPostBox : public IPreviewPostBox
{
public:
  IReceivedStreams* Getstreams() override { return nullptr; }
  bool GetEnabled() const override { return true; }
  void SetEnabled(bool) override {}
  bool GetSeekEnabled() const override { return false; }
  void SetSeekEnabled(bool) override {}
  void SetPlayPosition(float) override {}
  void SetPlayDuration(float) override {}
  float GetPlayPosition() override { return 0; }
  float GetPlayDuration() const override { return 0; }
  bool GetSeekArmed() const override { return false; }
  void SetPlayOffset(float) override {}
  float GetPlayOffset() const override { return 0; }
  void SetAudioChannelMode(EAudioChannelMode) override {}
  EAudioChannelMode GetAudioChannelMode() const override { return ACM_SOURCE; }
  bool Seek_pending(float&) override { return false; }
  bool Seek_complete(bool) override { return true; }
  bool post_begin() override { return true; }
  bool post_accept(const AVStream*) override { return true; }
  bool Post(const TPreviewParam&, bool) override { return true; }
  bool post_end(int) override { return true; }
  bool post_terminated() const override { return false; }
  void Flush(bool) override {}
  bool Stop_Immediate() override { return true; }
};

} // namespace qv::test
