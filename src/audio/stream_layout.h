// The chunk layout of a WAVE (RIFF) or AIFF/AIFF-C (FORM) stream, walked
// before libsndfile parses it.  libsndfile reads a stream whose chunks run
// past its end by quietly serving what is there; a truncated or lying stream
// must be refused instead, so every chunk size is checked here against the
// bytes that remain.  The walk also keeps the two header fields that say how
// the samples are coded (the WAVE format tag, the AIFF-C compression type),
// which libsndfile folds into its own encodings.
#pragma once

#include <cstdint>
#include <string>

#include "platform/io/byte_source.h"

namespace omfsrc::audio {

enum class StreamKind { Wave, Aiff, Aifc };

struct StreamLayout {
  StreamKind kind = StreamKind::Wave;
  uint16_t formatTag = 0;       // WAVE: the fmt chunk's format tag
  std::string compression;      // AIFF-C: the COMM chunk's compression type ("NONE", "sowt", ...)
  uint32_t commFrames = 0;      // AIFF and AIFF-C: the COMM chunk's sample frame count
  uint64_t sampleOffset = 0;    // the first sample byte in the stream
  uint64_t sampleBytes = 0;     // sample bytes the header declares (data chunk, or SSND less its offset)
};

// Most chunks a stream may hold.  Each chunk costs a read, and a stream of
// tiny chunks could otherwise keep the walk busy for millions of reads; real
// WAVE and AIFF-C streams hold a handful.
inline constexpr int kMaxStreamChunks = 4096;

// "WAVE", "AIFF" or "AIFF-C".
const char* streamKindName(StreamKind kind);

// Walks the chunks of the stream in `bytes`.  False with the reason in `why`
// ("the data chunk says 38400 bytes, 1000 remain") when the stream is not a
// WAVE or AIFF stream or a size runs past its end.
bool walkStreamLayout(io::ByteSource& bytes, StreamLayout& layout, std::string& why);

}  // namespace omfsrc::audio
