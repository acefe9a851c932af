/*
 * Opens a WAVE or AIFF/AIFF-C sound stream held in a ByteSource and serves its sample frames.
 * open() first walks the stream's own header and checks its coding, then hands the bytes to
 * libsndfile through virtual I/O callbacks that keep a read position in the heap-held Stream. It
 * refuses encodings other than 8 to 32-bit PCM and 32-bit float, and notes where the descriptor's
 * length or rate disagree with the stream. Reads are clipped to the media: frames before 0 or past
 * the end come back as zeros. readServed converts libsndfile's int32 samples back to their stored
 * width, in blocks of about 64K samples.
 */
#include "audio/sound_source.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

namespace omfsrc::audio {

// The stream libsndfile reads: the bytes and the read position its virtual
// I/O keeps.  Heap-held so the pointer libsndfile keeps stays valid.
struct SoundSource::Stream {
  std::unique_ptr<io::ByteSource> bytes;
  sf_count_t position = 0;
  // Closed by the destructor, which runs before bytes is freed because members go in reverse order
  // of declaration.
  SNDFILE* file = nullptr;

  ~Stream() {
    if (file != nullptr) sf_close(file);
  }
};

namespace {

using Stream = SoundSource::Stream;

// The ByteSource's size, capped at the largest sf_count_t so that libsndfile never sees a negative
// length.
sf_count_t streamLength(const Stream& s) {
  return static_cast<sf_count_t>(
      std::min<uint64_t>(s.bytes->size(), std::numeric_limits<sf_count_t>::max()));
}

sf_count_t vioLength(void* user) { return streamLength(*static_cast<Stream*>(user)); }

sf_count_t vioSeek(sf_count_t offset, int whence, void* user) {
  Stream& s = *static_cast<Stream*>(user);
  // SEEK_SET, and any other whence, seeks from 0. With position 10, SEEK_CUR and offset -11, base
  // < 11 holds and the seek returns -1 with the position unchanged.
  const sf_count_t base = whence == SEEK_CUR ? s.position : whence == SEEK_END ? streamLength(s) : 0;
  // A position before the start or past what sf_count_t holds is refused;
  // one past the end is kept (reads there deliver nothing).
  if ((offset < 0 && base < -offset) || (offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset))
    return -1;
  s.position = base + offset;
  return s.position;
}

sf_count_t vioRead(void* dst, sf_count_t count, void* user) {
  Stream& s = *static_cast<Stream*>(user);
  if (count <= 0) return 0;
  // The ByteSource returns a short count only past the end or on a failed read, so the position
  // advances by exactly what was delivered.
  const size_t got = s.bytes->read(static_cast<uint64_t>(s.position), dst, static_cast<size_t>(count));
  s.position += static_cast<sf_count_t>(got);
  return static_cast<sf_count_t>(got);
}

// Reports nothing written, because the stream is opened read-only.
sf_count_t vioWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t vioTell(void* user) { return static_cast<Stream*>(user)->position; }

// libsndfile's name for an encoding ("U-Law", "IMA ADPCM", ...).
std::string encodingName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_SUBMASK;
  // Falls back to the subtype number when libsndfile gives no name for it.
  if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info) == 0 && info.name != nullptr)
    return info.name;
  return "encoding 0x" + std::to_string(format & SF_FORMAT_SUBMASK);
}

// Only these six subtypes are accepted; any other encoding makes open() refuse the stream.
bool sampleFormatOf(int format, SampleFormat& out) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8: out = SampleFormat::U8; return true;
    case SF_FORMAT_PCM_S8: out = SampleFormat::S8; return true;
    case SF_FORMAT_PCM_16: out = SampleFormat::S16; return true;
    case SF_FORMAT_PCM_24: out = SampleFormat::S24; return true;
    case SF_FORMAT_PCM_32: out = SampleFormat::S32; return true;
    case SF_FORMAT_FLOAT: out = SampleFormat::F32; return true;
    default: return false;
  }
}

// The coding the header names, before libsndfile maps it: WAVE format tags
// 1 (PCM) and 3 (IEEE float), and 0xFFFE (extensible, whose sub-format
// libsndfile resolves; anything but PCM or float is refused below by its
// encoding); AIFF-C compression types NONE and sowt (byte-swapped PCM).
bool codingServed(const StreamLayout& layout, std::string& why) {
  if (layout.kind == StreamKind::Wave) {
    if (layout.formatTag == 1 || layout.formatTag == 3 || layout.formatTag == 0xFFFE) return true;
    char tag[8];
    std::snprintf(tag, sizeof tag, "0x%04X", layout.formatTag);
    why = std::string("WAVE format tag ") + tag + " is not served (only PCM, 1, and IEEE float, 3)";
    return false;
  }
  if (layout.kind == StreamKind::Aifc && layout.compression != "NONE" && layout.compression != "sowt") {
    std::string name;
    // Bytes outside printable ASCII become '?', so the message stays readable text.
    for (char c : layout.compression) name += c >= 0x20 && c < 0x7F ? c : '?';
    why = "AIFF-C compression \"" + name + "\" is not served (only NONE and sowt)";
    return false;
  }
  return true;
}

}  // namespace

const char* sampleFormatName(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8: return "u8";
    case SampleFormat::S8: return "s8";
    case SampleFormat::S16: return "s16";
    case SampleFormat::S24: return "s24";
    case SampleFormat::S32: return "s32";
    case SampleFormat::F32: break;
  }
  // F32, and any value outside the enum, gives "f32".
  return "f32";
}

int sampleBytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
    case SampleFormat::S8: return 1;
    case SampleFormat::S16: return 2;
    case SampleFormat::S24: return 3;
    case SampleFormat::S32:
    case SampleFormat::F32: break;
  }
  // S32, F32 and any value outside the enum take 4 bytes.
  return 4;
}

SampleFormat servedFormat(SampleFormat format) {
  // Signed 8-bit samples are served as unsigned 8-bit; readServed adds 128 to each.
  return format == SampleFormat::S8 ? SampleFormat::U8 : format;
}

SoundSource::SoundSource(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

SoundSource::~SoundSource() = default;

std::unique_ptr<SoundSource> SoundSource::open(std::unique_ptr<io::ByteSource> bytes,
                                               const SoundDescriptor& descriptor, std::string& why) {
  if (!bytes) {
    why = "no stream";
    return nullptr;
  }
  StreamLayout layout;
  if (!walkStreamLayout(*bytes, layout, why) || !codingServed(layout, why)) return nullptr;

  // The Stream lives on the heap, so the user pointer libsndfile keeps stays valid when the
  // unique_ptr moves into the SoundSource.
  auto stream = std::make_unique<Stream>();
  stream->bytes = std::move(bytes);
  SF_VIRTUAL_IO io{vioLength, vioSeek, vioRead, vioWrite, vioTell};
  SF_INFO info{};
  stream->file = sf_open_virtual(&io, SFM_READ, &info, stream.get());
  const char* kind = streamKindName(layout.kind);
  if (stream->file == nullptr) {
    // With a null handle, sf_strerror reports the error from the failed open.
    why = std::string("the ") + kind + " stream cannot be read: " + sf_strerror(nullptr);
    return nullptr;
  }
  SoundFormat f;
  f.kind = layout.kind;
  if (!sampleFormatOf(info.format, f.sampleFormat)) {
    why = std::string("the ") + kind + " stream's samples (" + encodingName(info.format) +
          ") are not served (only 8, 16, 24 and 32-bit PCM and 32-bit float)";
    return nullptr;
  }
  if (info.channels < 1 || info.samplerate < 1) {
    why = std::string("the ") + kind + " stream gives " + std::to_string(info.channels) +
          " channels at " + std::to_string(info.samplerate) + " Hz";
    return nullptr;
  }
  f.channels = info.channels;
  f.sampleRate = info.samplerate;
  f.frames = info.frames;
  if (layout.kind != StreamKind::Wave) {
    // AIFF counts its frames in COMM; SSND must hold them all.
    const uint64_t frameBytes = uint64_t(f.channels) * sampleBytes(f.sampleFormat);
    // Compared by division, so a large commFrames cannot overflow; frameBytes is at least 1
    // because channels is at least 1. With 2 channels of S16, frameBytes is 4 and 1000 sample
    // bytes hold 250 frames, so a COMM count of 251 is refused.
    if (layout.commFrames > layout.sampleBytes / frameBytes) {
      why = "the COMM chunk gives " + std::to_string(layout.commFrames) + " sample frames (" +
            std::to_string(uint64_t{layout.commFrames} * frameBytes) + " bytes), the SSND chunk holds " +
            std::to_string(layout.sampleBytes) + " sample bytes";
      return nullptr;
    }
    f.frames = std::min<int64_t>(f.frames, layout.commFrames);
  }

  auto source = std::unique_ptr<SoundSource>(new SoundSource(std::move(stream)));
  source->format_ = f;
  // These disagreements only set note_; the source still opens with the stream's own values.
  if (descriptor.length != 0 && descriptor.length != f.frames)
    source->note_ = "the descriptor's Length is " + std::to_string(descriptor.length) +
                    ", the stream holds " + std::to_string(f.frames) + " sample frames";
  // Cross-multiplied in 64 bits, so an unreduced rate such as 96000/2 against 48000 Hz gives no
  // note.
  if (descriptor.rateNumerator != 0 && descriptor.rateDenominator != 0 &&
      int64_t{descriptor.rateNumerator} != int64_t{f.sampleRate} * descriptor.rateDenominator) {
    if (!source->note_.empty()) source->note_ += "; ";
    source->note_ += "the descriptor's SampleRate is " + std::to_string(descriptor.rateNumerator) +
                     "/" + std::to_string(descriptor.rateDenominator) + ", the stream's " +
                     std::to_string(f.sampleRate) + " Hz";
  }
  return source;
}

template <typename T>
bool SoundSource::readInside(int64_t start, int64_t count, T* dst) {
  SNDFILE* file = stream_->file;
  if (sf_seek(file, start, SEEK_SET) != start) {
    error_ = "cannot seek to sample frame " + std::to_string(start) + ": " + sf_strerror(file);
    return false;
  }
  sf_count_t got = 0;
  if constexpr (std::is_same_v<T, float>) got = sf_readf_float(file, dst, count);
  else got = sf_readf_int(file, dst, count);
  if (got != count) {
    error_ = "cannot read sample frames " + std::to_string(start) + ".." +
             std::to_string(start + count - 1) + ": the stream ends early or a read failed";
    return false;
  }
  return true;
}

template <typename T>
bool SoundSource::readClipped(int64_t start, int64_t count, T* dst) {
  if (count <= 0) return true;
  const size_t channels = static_cast<size_t>(format_.channels);
  std::fill_n(dst, static_cast<size_t>(count) * channels, T{});
  // The part of [start, start + count) inside [0, frames), in 128 bits so
  // that no start or count a host passes can overflow.
  const __int128 lo = std::max<__int128>(start, 0);
  const __int128 hi = std::min<__int128>(__int128{start} + count, format_.frames);
  if (lo >= hi) return true;
  return readInside(static_cast<int64_t>(lo), static_cast<int64_t>(hi - lo),
                    dst + static_cast<size_t>(lo - start) * channels);
}

bool SoundSource::readInt(int64_t start, int64_t count, int32_t* dst) {
  // Each sample kind has only one raw form; the wrong one is refused without writing to dst.
  if (format_.sampleFormat == SampleFormat::F32) {
    error_ = "float samples are read as floats";
    return false;
  }
  return readClipped(start, count, dst);
}

bool SoundSource::readFloat(int64_t start, int64_t count, float* dst) {
  if (format_.sampleFormat != SampleFormat::F32) {
    error_ = "integer samples are read as integers";
    return false;
  }
  return readClipped(start, count, dst);
}

bool SoundSource::readServed(int64_t start, int64_t count, void* dst) {
  // Every sample of the block is written whether a read succeeds or not, but a failed block still
  // makes the result false.
  if (count <= 0) return true;
  const size_t channels = static_cast<size_t>(format_.channels);
  const SampleFormat served = servedFormat(format_.sampleFormat);
  const size_t width = static_cast<size_t>(sampleBytes(served));
  // Blocks of about 64K samples keep the scratch small whatever the count.
  const int64_t blockFrames = std::max<int64_t>(1, 65536 / static_cast<int64_t>(channels));
  auto* out = static_cast<uint8_t*>(dst);
  bool ok = true;
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(blockFrames, count - done);
    const size_t samples = static_cast<size_t>(n) * channels;
    // A start near the end of int64 with frames past it: those are outside
    // the media, so silence.
    const int64_t at = start > std::numeric_limits<int64_t>::max() - done ? std::numeric_limits<int64_t>::max() : start + done;
    if (served == SampleFormat::F32) {
      scratchFloat_.resize(samples);
      if (!readClipped(at, n, scratchFloat_.data())) ok = false;
      std::memcpy(out, scratchFloat_.data(), samples * sizeof(float));
      out += samples * sizeof(float);
    } else {
      scratchInt_.resize(samples);
      if (!readClipped(at, n, scratchInt_.data())) ok = false;
      // libsndfile gives every integer sample in the top bits of an int32:
      // shifting back is exact.
      for (size_t i = 0; i < samples; ++i, out += width) {
        const int32_t v = scratchInt_[i];
        switch (served) {
          case SampleFormat::U8:
            // The top byte plus 128 turns signed into unsigned: v = -128 << 24 gives 0 and v = 0
            // gives 128.
            out[0] = static_cast<uint8_t>((v >> 24) + 128);
            break;
          case SampleFormat::S16: {
            const auto s = static_cast<int16_t>(v >> 16);
            std::memcpy(out, &s, 2);
            break;
          }
          case SampleFormat::S24: {
            // Unsigned shift, then the low three bytes are written least significant first: v =
            // 0x12345600 gives bytes 56 34 12.
            const auto u = static_cast<uint32_t>(v) >> 8;
            out[0] = static_cast<uint8_t>(u);
            out[1] = static_cast<uint8_t>(u >> 8);
            out[2] = static_cast<uint8_t>(u >> 16);
            break;
          }
          default:
            // S32 is copied whole, in the host's byte order, as S16 is above.
            std::memcpy(out, &v, 4);
            break;
        }
      }
    }
    done += n;
  }
  return ok;
}

}  // namespace omfsrc::audio
