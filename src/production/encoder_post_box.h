/*
 * Declares interfaces only: a box hands out its list of received streams, and the list hands out
 * single streams that lead back to it. Producers offer an AVStream through post_accept and pass
 * data as TPreviewParam through Post, while seek requests travel the other way, from the box to
 * the producer. Apart from the empty destructors no behaviour is defined here, so state, locking
 * and buffering are each implementation's own matter.
 */
#pragma once
// The one path by which producers (the converter, the menu and still encoder, subtitle files,
// the preview stack) show their pictures, audio and subtitles: a post box that the preview
// implements. It is declared here, below every producer; the preview module provides the
// implementations (the control's box, a null box and a recording box for headless runs).
#include "input/preview_param.h"

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qv {

// The values number from 0 by position, so a mode inserted before the last one shifts those behind
// it.
enum TPlaybackMode
{
  PBM_NONE,
  PBM_VIDEO,
  PBM_AUDIO,
  PBM_AV
};

enum EAudioChannelMode
{
  ACM_SOURCE,
  ACM_MONO,
  ACM_STEREO,
  ACM_6CH,
  ACM_8CH,
  ACM_AC3
};

// Declared ahead because a stream returns a pointer to its list, while the list in turn is written
// in terms of the stream type.
class IReceivedStreams;

// One stream a post box has received.
class IReceivedStream
{
public:
  virtual ~IReceivedStream() = default;
  virtual int Getstream_id() const = 0;
  virtual int Getdata_type() const = 0;
  virtual std::string Getdesc() const = 0;
  virtual bool Getselected() const = 0;
  // A plain pointer back to the list: it shares no ownership, so it must not be deleted or kept
  // beyond the list's life. A shared pointer here could form a cycle with the list's shared
  // streams and keep both alive.
  virtual IReceivedStreams* Getstreams() const = 0;
  virtual TGroupTimeStamp Getsource_ts() const = 0;
  virtual std::int64_t Getoutput_ts() const = 0;
  virtual int Getaud_channel_count() const = 0;
  virtual std::int64_t Getaud_channel_layout() const = 0;
  virtual int Getaud_frame_size() const = 0;
  // Sample format, pixel format, codec and data type travel as plain int, so callers convert them
  // to and from the enums they stand for.
  virtual int Getaud_sample_format() const = 0;
  virtual int Getaud_sample_rate() const = 0;
  virtual int Getstt_format() const = 0;
  virtual int Getstt_height() const = 0;
  virtual int Getstt_width() const = 0;
  virtual int Getvid_display_height() const = 0;
  virtual int Getvid_display_width() const = 0;
  virtual int Getvid_height() const = 0;
  virtual int Getvid_pixel_format() const = 0;
  virtual int Getvid_width() const = 0;
  virtual int Getcodec_id() const = 0;
  virtual std::string Getlanguage() const = 0;
  virtual std::string Getlanguage_latin() const = 0;
  virtual std::string Getlanguage_iso639_1() const = 0;
  virtual std::string Getlanguage_iso639_2() const = 0;
  virtual bool Getraw_data() const = 0;
  virtual int GetTag() const = 0;
  virtual bool Getparam_changed() const = 0;
  virtual bool Gethave_data() const = 0;
  virtual bool Getdiscontinuous() const = 0;
  virtual void Setselected(bool v) = 0;
  virtual void Setsource_ts(const TGroupTimeStamp& v) = 0;
  virtual void Setoutput_ts(std::int64_t v) = 0;
  virtual void Setcodec_id(int v) = 0;
  virtual void Setlanguage(const std::string& v) = 0;
  virtual void Setlanguage_latin(const std::string& v) = 0;
  virtual void Setlanguage_iso639_1(const std::string& v) = 0;
  virtual void Setlanguage_iso639_2(const std::string& v) = 0;
  virtual void Setraw_data(bool v) = 0;
  virtual void SetTag(int v) = 0;
  virtual void Setdiscontinuous(bool v) = 0;
  virtual void Read_Params(const TPreviewParam& in) = 0;
  // Const and with a result: it fills the caller's structure without changing the stream, and the
  // caller must check the result before using what was written. Read_Params is the opposite
  // direction and reports nothing.
  virtual bool Write_Params(TPreviewParam& out) const = 0;
};
using IReceivedStreamPtr = std::shared_ptr<IReceivedStream>;

// The streams a post box has received, in arrival order.
class IReceivedStreams
{
public:
  virtual ~IReceivedStreams() = default;
  virtual int Count() const = 0;
  // Returns a shared pointer, so a caller can hold on to a stream even when the list is cleared
  // meanwhile.
  virtual IReceivedStreamPtr Getstream(int index) const = 0;
  virtual int GetSelected_id(int kind) const = 0;
  virtual void SetSelected_id(int kind, int id) = 0;
  virtual IReceivedStreamPtr GetSelected(int kind) const = 0;
  virtual void SetSelected(int kind, const IReceivedStreamPtr& stream) = 0;
  virtual bool Getmultiselect() const = 0;
  virtual void Setmultiselect(bool v) = 0;
  // Two ways to look a stream up: by data type together with stream id, or by tag alone. The bool
  // is the answer, and the stream comes back through the reference.
  virtual bool find(int data_type, int stream_id, IReceivedStreamPtr& stream) const = 0;
  virtual bool find(int stream_tag, IReceivedStreamPtr& stream) const = 0;
  virtual TPlaybackMode SelectionMode() const = 0;
  virtual void Clear() = 0;
};

class IPreviewPostBox
{
public:
  virtual ~IPreviewPostBox() = default;
  // A plain pointer, so the caller does not own the list and must not delete it.
  virtual IReceivedStreams* Getstreams() = 0;
  // Producers build and post data only while this is true.
  virtual bool GetEnabled() const = 0;
  virtual void SetEnabled(bool v) = 0;
  virtual bool GetSeekEnabled() const = 0;
  virtual void SetSeekEnabled(bool v) = 0;
  // Seconds in a float have limited precision: around two hours neighbouring values lie about 0.5
  // ms apart. Exact time stamps belong in the 64-bit stream fields.
  virtual void SetPlayPosition(float seconds) = 0;
  virtual void SetPlayDuration(float seconds) = 0;
  // Not const, unlike the duration getter, so an implementation may update its state while
  // answering.
  virtual float GetPlayPosition() = 0;
  virtual float GetPlayDuration() const = 0;
  virtual bool GetSeekArmed() const = 0;
  virtual void SetPlayOffset(float seconds) = 0;
  virtual float GetPlayOffset() const = 0;
  virtual void SetAudioChannelMode(EAudioChannelMode v) = 0;
  virtual EAudioChannelMode GetAudioChannelMode() const = 0;
  // The target comes back through the reference, so it should be read only after a true result.
  // Seek_complete takes the outcome of the seek as its argument.
  virtual bool Seek_pending(float& seek_to) = 0;
  virtual bool Seek_complete(bool seek_success) = 0;
  virtual bool post_begin() = 0;
  virtual bool post_accept(const AVStream* st) = 0;
  virtual bool Post(const TPreviewParam& param, bool force) = 0;
  virtual bool post_end(int post_status) = 0;
  virtual bool post_terminated() const = 0;
  virtual void Flush(bool flush_subtitle_buffer) = 0;
  virtual bool Stop_Immediate() = 0;
};
using IPreviewPostBoxPtr = std::shared_ptr<IPreviewPostBox>;

// post_end statuses.
inline constexpr int kPostEnded = 1, kPostStopped = 2;

} // namespace qv
