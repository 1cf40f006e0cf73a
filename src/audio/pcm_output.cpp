/*
 * Plays 16-bit PCM or AC3 over S/PDIF through a ring of equal blocks and a device thread. rawwrite
 * copies bytes into the current block and queues it when full; DeviceLoop takes blocks in order,
 * writes them to the device and frees them. The semaphore Sh counts free blocks and makes a writer
 * wait when the ring is full, while queue_mutex guards the queue, the block lengths and
 * playing_block. After an open call comes the data, then SendLast to push out a partial block,
 * then rawclose.
 */
#include "audio/pcm_output.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qv {

// Tags may repeat, as 0x0161 does, so for a search from the front the order decides which entry
// wins.
const twave_format_tag_to_fourcc wave_format_tag_to_fourcc[22] = {
    {0x0001, {'a', 'r', 'a', 'w'}, "Raw audio"},
    {0x0002, {'m', 's', 0x00, 0x02}, "Adpcm"},
    {0x0003, {'a', 'f', 'l', 't'}, "IEEE Float audio"},
    {0x0006, {'a', 'l', 'a', 'w'}, "A-Law"},
    {0x0007, {'m', 'l', 'a', 'w'}, "Mu-Law"},
    {0x0011, {'m', 's', 0x00, 0x11}, "Ima-Adpcm"},
    {0x0045, {'g', '7', '2', '6'}, "G.726 Adpcm"},
    {0x0055, {'m', 'p', 'g', 'a'}, "Mpeg Audio"},
    {0x0050, {'m', 'p', 'g', 'a'}, "Mpeg Audio"},
    {0x2000, {'a', '5', '2', ' '}, "A/52"},
    {0x0160, {'w', 'm', 'a', '1'}, "Window Media Audio v1"},
    {0x0161, {'w', 'm', 'a', '2'}, "Window Media Audio v2"},
    {0x0161, {'w', 'm', 'a', ' '}, "Window Media Audio v2"},
    {0x0162, {'w', 'm', 'a', 'p'}, "Window Media Audio 9 Professional"},
    {0x0163, {'w', 'm', 'a', 'l'}, "Window Media Audio 9 Lossless"},
    {0x0061, {'m', 's', 0x00, 'a'}, "Duck DK3"},
    {0x0062, {'m', 's', 0x00, 'b'}, "Duck DK4"},
    {0x2001, {'d', 't', 's', ' '}, "DTS Coherent Acoustics"},
    {0x0008, {'d', 't', 's', ' '}, "DTS Coherent Acoustics"},
    {0x4143, {'m', 'p', '4', 'a'}, "MPEG-4 Audio (Divio)"},
    {0x00FF, {'m', 'p', '4', 'a'}, "MPEG-4 Audio"},
    {0x0000, {'u', 'n', 'd', 'f'}, "Unknown"},
};

// Translates flag by flag, because the two bit layouts differ in order; flags without a pair are
// dropped. For example 0x1007 becomes 0xF: front left, front right, centre and LFE.
std::uint32_t ChannelFlagsToSpeakerMask(std::uint32_t flags)
{
  static constexpr std::uint32_t map[][2] = {{0x2, 0x1},   {0x4, 0x2},   {0x100, 0x200}, {0x200, 0x400},
                                             {0x20, 0x10}, {0x40, 0x20}, {0x1, 0x4},     {0x1000, 0x8}};
  std::uint32_t mask = 0;
  for (const auto& m : map)
    if (flags & m[0]) mask |= m[1];
  return mask;
}

TMCI_Out::TMCI_Out(std::unique_ptr<IPcmDevice> dev) : device(std::move(dev))
{
  if (!device) device = CreateAlsaDevice();
}

// Destroying a std::thread that is still joinable ends the program, so the device thread has to be
// joined here.
TMCI_Out::~TMCI_Out()
{
  rawclose();
}

bool TMCI_Out::open(int samplerate, int nchannels, int bitspersample, int blocklength, int blocknb,
                    std::uint32_t channel_mask)
{
  if (IsOpen() || nchannels <= 0 || blocklength <= 0 || blocknb <= 0 || bitspersample != 16) return false;
  // blocklength counts frames, blklen bytes: 2 channels with 1024 frames of 16 bits make 4096.
  blklen = nchannels * blocklength * (bitspersample / 8);
  nblk = blocknb;
  wave_format = {};
  wave_format.nChannels = nchannels;
  wave_format.nSamplesPerSec = samplerate;
  wave_format.wBitsPerSample = bitspersample;
  wave_format.nBlockAlign = nchannels * (bitspersample / 8);
  wave_format.nAvgBytesPerSec = wave_format.nBlockAlign * samplerate;
  if (nchannels <= 2) {
    wave_format.wFormatTag = WAVE_FORMAT_PCM;
  } else {
    wave_format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // 22 is the number of bytes the extensible header adds behind the basic wave format.
    wave_format.cbSize = 22;
    wave_format.dwChannelMask = ChannelFlagsToSpeakerMask(channel_mask);
  }
  // Despite its name this is the size of a whole frame, all channels together.
  OneSampleSize = wave_format.nBlockAlign;
  spdif = false;
  return StartDevice(samplerate, nchannels);
}

bool TMCI_Out::openAC3ToSpdif()
{
  if (IsOpen()) return false;
  // The AC3 stream travels as 48 kHz 16-bit stereo, so one block of 6144 bytes is 1536 frames of 4
  // bytes.
  blklen = 6144;
  nblk = 8;
  AC3buf.clear();
  AC3buf.reserve(6144);
  SPDIF_Buf.assign(8192, 0);
  SPDIF_Pos = SPDIF_Samples = 0;
  eac3_gather.clear();
  eac3_samples = 0;
  // With a unit of 1, PlaybackOffsetInSamples reports bytes in this mode; places that need the
  // real frame size use 4 instead.
  OneSampleSize = 1;
  wave_format = {};
  wave_format.wFormatTag = WAVE_FORMAT_DOLBY_AC3_SPDIF;
  wave_format.nChannels = 2;
  wave_format.nSamplesPerSec = 48000;
  wave_format.wBitsPerSample = 16;
  wave_format.nBlockAlign = 4;
  wave_format.nAvgBytesPerSec = 192000;
  spdif = true;
  return StartDevice(48000, 2);
}

bool TMCI_Out::StartDevice(int rate, int channels)
{
  try {
    playbuf.assign(static_cast<std::size_t>(nblk) * blklen, 0);
  } catch (const std::bad_alloc&) {
    playbuf.clear();
    return false;
  }
  const int frame_bytes = channels * 2;
  if (!device->Open(rate, channels, blklen / frame_bytes, nblk, wave_format.dwChannelMask)) {
    playbuf.clear();
    playbuf.shrink_to_fit();
    return false;
  }
  if (!spdif) {
    fchannel_count = channels;
    Fsample_rate = rate;
  }
  block_len.assign(nblk, 0);
  // One unit for each free block, so all of them are available at the start.
  Sh = std::make_unique<std::counting_semaphore<>>(nblk);
  curbuf = curbuflen = 0;
  PlayedBytes = 0;
  ReceivedBytes = 0;
  device_error = false;
  device_stop = false;
  queue.clear();
  playing_block = -1;
  // The thread comes last, since it reads the queue, the lengths and the counters set above as
  // soon as it runs.
  device_thread = std::thread([this] { DeviceLoop(); });
  return true;
}

// The lock is released during the device write, so a writer can go on queueing. Once device_stop
// is set, the loop still plays what is queued and returns when the queue is empty.
void TMCI_Out::DeviceLoop()
{
  std::unique_lock lock(queue_mutex);
  for (;;) {
    queue_cv.wait(lock, [this] { return device_stop || !queue.empty(); });
    if (queue.empty()) return; // stopping and nothing left
    const int index = queue.front();
    queue.pop_front();
    playing_block = index;
    const std::uint64_t generation = flush_generation;
    const int length = block_len[index];
    lock.unlock();
    const int frame_bytes = spdif ? 4 : OneSampleSize;
    // After a device error the remaining blocks are still taken and freed without being written;
    // otherwise a writer would wait in AcquireBlock for good.
    if (!device_error && length >= frame_bytes &&
        !device->Write(playbuf.data() + static_cast<std::size_t>(index) * blklen, length / frame_bytes))
      device_error = true;
    lock.lock();
    playing_block = -1;
    block_len[index] = 0;
    // A flush during the write has reset the counters, so the length of a block from before it
    // must not be added.
    if (generation == flush_generation) PlayedBytes += length;
    Sh->release();
    queue_cv.notify_all();
  }
}

// Waits until a block is free. The block found is not marked as taken, its length stays 0 until
// QueueBlock, so a caller must queue it before acquiring another.
int TMCI_Out::AcquireBlock()
{
  Sh->acquire();
  std::lock_guard lock(queue_mutex);
  for (int i = 0; i < nblk; ++i)
    if (block_len[i] == 0 && i != playing_block) return i;
  return 0; // unreachable: a semaphore unit means a free block
}

// The length must not be 0, as that value marks a free block.
void TMCI_Out::QueueBlock(int index, int length)
{
  std::lock_guard lock(queue_mutex);
  block_len[index] = length;
  queue.push_back(index);
  queue_cv.notify_all();
}

int TMCI_Out::rawwrite(const void* buf, int len)
{
  if (!IsOpen()) return 0;
  auto* src = static_cast<const std::uint8_t*>(buf);
  while (len > 0) {
    // A curbuflen of 0 means no block is held. With blklen 4096, 3000 bytes filled and 2000 to
    // write, 1096 complete the block and 904 go into a newly acquired one.
    if (curbuflen == 0) curbuf = AcquireBlock();
    const int n = std::min(len, blklen - curbuflen);
    std::memcpy(playbuf.data() + static_cast<std::size_t>(curbuf) * blklen + curbuflen, src, n);
    ReceivedBytes += n;
    curbuflen += n;
    if (curbuflen == blklen) {
      QueueBlock(curbuf, blklen);
      curbuflen = 0;
    }
    src += n;
    len -= n;
  }
  return 0;
}

void TMCI_Out::SendLast()
{
  if (!IsOpen()) return;
  if (spdif && SPDIF_Pos > 0) {
    // An S/PDIF burst is padded with zeros up to the full block length; if the data already
    // reaches it, the range is empty.
    std::fill(SPDIF_Buf.begin() + SPDIF_Pos, SPDIF_Buf.begin() + std::max(SPDIF_Pos, blklen), 0);
    SPDIF_Pos = std::max(SPDIF_Pos, blklen);
    SpdifSendBlock();
    SPDIF_Pos = 0;
    SPDIF_Samples = 0;
    return;
  }
  if (curbuflen > 0) {
    // A partial PCM block is queued with its true length, so no padding is played.
    QueueBlock(curbuf, curbuflen);
    curbuflen = 0;
  }
}

void TMCI_Out::flush()
{
  if (!IsOpen()) return;
  {
    std::lock_guard lock(queue_mutex);
    ++flush_generation;
    // The block being played is no longer in the queue; DeviceLoop frees that one itself, and
    // releasing it here would count it twice.
    for (int index : queue) {
      block_len[index] = 0;
      Sh->release();
    }
    queue.clear();
  }
  device->Drop();
  // The block being filled returns to the free pool too.
  if (curbuflen > 0) {
    Sh->release();
    curbuflen = 0;
  }
  SPDIF_Pos = SPDIF_Samples = 0;
  AC3buf.clear();
  eac3_gather.clear();
  eac3_samples = 0;
  PlayedBytes = 0;
  ReceivedBytes = 0;
}

// Covers queued blocks and the one being written, but not a partly filled block, which needs
// SendLast first.
bool TMCI_Out::StillPlaying()
{
  if (!IsOpen()) return false;
  std::lock_guard lock(queue_mutex);
  return !queue.empty() || playing_block >= 0;
}

// Plays out the queue but discards a partly filled block. The mutex is released before the join
// because DeviceLoop needs it to finish, and the buffers go only after the thread that reads them
// has ended.
void TMCI_Out::rawclose()
{
  if (!IsOpen()) return;
  if (device_thread.joinable()) {
    {
      std::lock_guard lock(queue_mutex);
      device_stop = true;
      queue_cv.notify_all();
    }
    device_thread.join(); // plays out every queued block first
  }
  device->Close();
  playbuf.clear();
  playbuf.shrink_to_fit();
  block_len.clear();
  Sh.reset();
  SPDIF_Buf.clear();
  AC3buf.clear();
  curbuflen = 0;
}

// With 4-byte frames, 8192 bytes still in the ring and a device delay of 500 frames, the result is
// 2048 + 500 = 2548.
std::int64_t TMCI_Out::PlaybackOffsetInSamples()
{
  if (!IsOpen() || device_error || OneSampleSize <= 0) return 0;
  const long delay = device->Delay();
  if (delay < 0) return 0;
  const int frame_bytes = spdif ? 4 : OneSampleSize;
  // Not yet heard: bytes still in the ring plus what the device holds.
  return (ReceivedBytes - PlayedBytes) / OneSampleSize + delay * frame_bytes / OneSampleSize;
}

std::int64_t TMCI_Out::AvPlaybackPosition()
{
  if (!IsOpen() || device_error || Fsample_rate <= 0) return -1;
  const long delay = device->Delay();
  if (delay < 0) return -1;
  const int frame_bytes = spdif ? 4 : OneSampleSize;
  // PlayedBytes restarts at 0 on a flush while the device may still report a delay, hence the
  // lower bound. At 48000 Hz, 192000 bytes of 4-byte frames less a delay of 4800 leave 43200
  // frames, or 900000 microseconds.
  const std::int64_t heard = std::max<std::int64_t>(0, PlayedBytes / frame_bytes - delay);
  return heard * 1000000 / Fsample_rate;
}

} // namespace qv
