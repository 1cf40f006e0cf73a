#pragma once
// Writes the encoded video, audio and sub-picture packets of one DVD domain as a DVD-Video
// program stream: 2048-byte packs grouped into VOBUs that open with a navigation pack,
// VOBUs into cells, cells into VOBs. What it writes is recorded in the domain's
// multiplexer title set, from which the IFO tables are filled afterwards.
#include "foundation/file_stream.h"
#include "production/encoded_packet.h"
#include "production/mux_title_set.h"
#include "production/packet_interleaver.h"
#include "production/vobu_data.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

enum EFlushType
{
  FLT_NORMAL,
  FLT_DONT_FIX_LAST_GOP_PTM,
  FLT_DROP_UNWRITTEN_GOPS
};

// A stream the multiplexer cannot write (an LPCM rate or channel count DVD does not know).
class EMuxError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class TDvdMultiplexer
{
public:
  // out is the domain's VOB byte stream (the writer cluster's read-write stream); it must be
  // seekable. titleset may be null: the multiplexer then keeps a title set of its own.
  TDvdMultiplexer(TStream& out, tmux_titleset* titleset);
  ~TDvdMultiplexer();
  TDvdMultiplexer(const TDvdMultiplexer&) = delete;
  TDvdMultiplexer& operator=(const TDvdMultiplexer&) = delete;

  // "ntsc" selects 29.97 fps; anything else 25 fps.
  void SetParameters(const std::string& standard);
  // durationUs: the expected duration of a free-standing title set. A spill file for
  // queued packets is made in the title set's folder unless spill is given.
  void Begin(const std::vector<TMuxStream>& streams, std::int64_t durationUs = 0,
             std::unique_ptr<TStream> spill = nullptr);
  void WritePacket(TEncodedPacket&& packet);
  void End();

  EFlushType flush_type = FLT_NORMAL;
  tmux_titleset& TitleSet() { return *FTitleSet; }
  TAvPacketInterleaver* Interleaver() { return FAvpi.get(); }
  const TMuxVobuWriter* VobuWriter() const { return FWriter.get(); }
  int logical_fps() const { return Flogical_fps; }
  // 25/1 or 2997/100.
  int exact_fps_num() const { return Flogical_fps == 30 ? 2997 : 25; }
  int exact_fps_den() const { return Flogical_fps == 30 ? 100 : 1; }
  int avg_vobu_frame_count() const { return Flogical_fps == 30 ? 15 : 12; }

private:
  struct TStreamInfo;
  struct TVideoStamp
  {
    bool set = false;
    std::int64_t pts = 0, dts = 0;
    bool withDts = false;
  };

  void writeGop(TAvPacketList& list, bool videoFirst);
  void add_vobu(TAvPacketList& list);
  void put_packet(TAvPacketContainer& c);
  void flushVobu(TMuxVobu& v, bool All);
  TStreamInfo& streamOf(const TAvPacketContainer& c);

  // Pack assembly.
  struct TPackBuilder;
  void startPack(TPackBuilder& p, double scr, TMPEG2_video_pack& pes);
  void finishPack(TPackBuilder& p, PACKET_TYPE kind);

  void putVideo(TStreamInfo& st, TAvPacketContainer& c);
  void flushVideo(TStreamInfo& st);
  std::size_t videoRoom(const TStreamInfo& st, const TVideoStamp& stamp) const;
  TMPEG2_video_pack videoPes(TStreamInfo& st, const TVideoStamp& stamp);
  void putSubpicture(TStreamInfo& st, TAvPacketContainer& c);
  void putFramedAudio(TStreamInfo& st, TAvPacketContainer& c);
  void writeFramedAudioPack(TStreamInfo& st, std::span<const std::uint8_t> packet, std::size_t offset,
                            bool closing, std::int64_t packetPts, std::size_t& taken);
  void putDts(TStreamInfo& st, TAvPacketContainer& c);
  void writeDtsPack(TStreamInfo& st, std::span<const std::uint8_t> payload, bool pad, int count);
  void putLpcm(TStreamInfo& st, TAvPacketContainer& c);
  void writeLpcmPack(TStreamInfo& st, std::size_t maxBytes);
  void flushAudio(TStreamInfo& st);
  void noteAudioPack(TStreamInfo& st, std::uint32_t sector);
  TMPEG2_video_pack audioPes(TStreamInfo& st, bool withPts);

  TStream& Fout;
  std::unique_ptr<tmux_titleset> FOwnTitleSet;
  tmux_titleset* FTitleSet = nullptr;
  std::unique_ptr<TAvPacketInterleaver> FAvpi;
  std::unique_ptr<TMuxVobuWriter> FWriter;
  std::vector<TMuxStream> FStreams;
  std::vector<std::unique_ptr<TStreamInfo>> FInfo;
  TMuxVobu* FCurrent = nullptr;
  int Flogical_fps = 25;
  int video_stream_index = -1;
  std::int64_t packet_number = 0;
  int subt_bound = 0, audio_bound = 0, video_bound = 0;
};

} // namespace qv
