/*
 * Checks the chunk structure of a WAVE or AIFF/AIFF-C stream by reading only small headers through
 * the ByteSource. walkStreamLayout reads the 12-byte form header and picks the byte order from it.
 * It then steps chunk by chunk up to the form's declared end, refuses any chunk whose declared
 * size exceeds the bytes that remain, and records the format tag or COMM fields and where the
 * sample bytes lie. Small helpers decode little- and big-endian integers and make a chunk ID
 * printable for messages. Each failure returns false with a sentence in `why`.
 */
#include "audio/stream_layout.h"

#include <cstring>

namespace omfsrc::audio {

namespace {

// Builds a 32-bit value with the first byte least significant, as RIFF stores sizes; be32 below is
// the same with the first byte most significant, as FORM does. Each byte is widened to uint32_t
// before shifting, so the shift by 24 never happens in signed int.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
}
// Only the WAVE format tag is read at 16 bits; p[1] << 8 is computed in int, which holds any
// 16-bit result.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Bytes outside printable ASCII become '?', so a binary header never puts control characters into
// `why`. The same text is compared with "fmt ", "data", "COMM" and "SSND" below, so an ID holding
// such a byte never matches any of them.
std::string idText(const uint8_t* id) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += id[i] >= 0x20 && id[i] < 0x7F ? static_cast<char>(id[i]) : '?';
  return text;
}

// A short read counts as failure, because the callers' fixed-size buffers would otherwise hold
// bytes that were never read.
bool readExactly(io::ByteSource& bytes, uint64_t offset, uint8_t* dst, size_t n) {
  return bytes.read(offset, dst, n) == n;
}

}  // namespace

const char* streamKindName(StreamKind kind) {
  switch (kind) {
    case StreamKind::Aiff:
      return "AIFF";
    case StreamKind::Aifc:
      return "AIFF-C";
    case StreamKind::Wave:
      break;
  }
  return "WAVE";
}

bool walkStreamLayout(io::ByteSource& bytes, StreamLayout& layout, std::string& why) {
  // Reset first, so a field the stream never sets keeps its default rather than a value from the
  // caller's earlier layout.
  layout = StreamLayout{};
  const uint64_t size = bytes.size();
  uint8_t head[12];
  if (size < sizeof head || !readExactly(bytes, 0, head, sizeof head)) {
    why = "the stream is " + std::to_string(size) + " bytes, too short for a WAVE or AIFF header";
    return false;
  }
  // RIFF must carry the form type WAVE, and FORM must carry AIFF or AIFC; anything else is refused
  // before any size is trusted.
  const bool riff = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  const bool form = std::memcmp(head, "FORM", 4) == 0 &&
                    (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
  if (!riff && !form) {
    why = "the stream is neither RIFF WAVE nor FORM AIFF/AIFC (it begins \"" + idText(head) + "\")";
    return false;
  }
  // Only the last byte of the form type tells AIFC from AIFF, and both have already been matched
  // in full.
  layout.kind = riff ? StreamKind::Wave : head[11] == 'C' ? StreamKind::Aifc : StreamKind::Aiff;
  // Every size inside the stream follows the container's byte order: little-endian for RIFF,
  // big-endian for FORM.
  auto u32 = riff ? le32 : be32;
  const uint64_t formSize = u32(head + 4);
  // The form size counts everything after its own 8-byte header, and size is at least 12 here, so
  // size - 8 cannot wrap. Example: a 1000-byte stream whose header says 992 passes; one that says
  // 993 is refused as 1001 bytes against 1000.
  if (formSize > size - 8) {
    why = std::string(riff ? "the RIFF" : "the FORM") + " header says " + std::to_string(formSize + 8) +
          " bytes, the stream holds " + std::to_string(size);
    return false;
  }
  const uint64_t end = 8 + formSize;  // trailing bytes after the form are not the stream's

  bool haveFormat = false, haveData = false;
  uint64_t at = 12;
  // The chunk cap only limits how many headers are read; `at` grows by at least 8 each round, so
  // the loop ends even without it.
  for (int count = 0; at < end; ++count) {
    if (count == kMaxStreamChunks) {
      why = "the stream holds more than " + std::to_string(kMaxStreamChunks) + " chunks";
      return false;
    }
    uint8_t chunk[8];
    // Inside the loop end - at is positive; fewer than 8 bytes left means a chunk header would
    // straddle the form's end.
    if (end - at < sizeof chunk) {
      why = "a chunk header at byte " + std::to_string(at) + " runs past the end of the stream";
      return false;
    }
    if (!readExactly(bytes, at, chunk, sizeof chunk)) {
      why = "cannot read the chunk header at byte " + std::to_string(at);
      return false;
    }
    const std::string id = idText(chunk);
    const uint64_t chunkSize = u32(chunk + 4);
    const uint64_t body = at + 8;
    // Compared against the bytes that remain rather than as body + chunkSize > end, so the sum
    // cannot overflow. Example: end 1000, header at 100, body at 108: sizes up to 892 pass.
    if (chunkSize > end - body) {
      why = "the " + id + " chunk at byte " + std::to_string(at) + " says " +
            std::to_string(chunkSize) + " bytes, " + std::to_string(end - body) + " remain";
      return false;
    }

    // Only the fmt chunk's first two bytes, the format tag, are kept, and 16 is its least size; a
    // second fmt chunk overwrites the tag.
    if (riff && id == "fmt ") {
      uint8_t fmt[2];
      if (chunkSize < 16 || !readExactly(bytes, body, fmt, sizeof fmt)) {
        why = "the fmt chunk is " + std::to_string(chunkSize) + " bytes, shorter than 16";
        return false;
      }
      layout.formatTag = le16(fmt);
      haveFormat = true;
    } else if (riff && id == "data") {
      // A WAVE data chunk before its fmt chunk is refused outright, not remembered for later.
      if (!haveFormat) {
        why = "the data chunk comes before the fmt chunk";
        return false;
      }
      // A later data chunk replaces these values, so the last data chunk in the stream is the one
      // kept.
      layout.sampleOffset = body;
      layout.sampleBytes = chunkSize;
      haveData = true;
    } else if (!riff && id == "COMM") {
      // channels (2), sample frames (4), bits (2), rate (10); AIFF-C adds the
      // compression type (4) and its name.
      const uint64_t least = layout.kind == StreamKind::Aifc ? 22 : 18;
      // Only the bytes up to the compression ID are read, so the compression name that follows is
      // never read or measured.
      uint8_t comm[22];
      if (chunkSize < least || !readExactly(bytes, body, comm, static_cast<size_t>(least))) {
        why = "the COMM chunk is " + std::to_string(chunkSize) + " bytes, shorter than " +
              std::to_string(least);
        return false;
      }
      // The frame count sits right after the two-byte channel count.
      layout.commFrames = be32(comm + 2);
      if (layout.kind == StreamKind::Aifc) layout.compression = std::string(reinterpret_cast<char*>(comm + 18), 4);
      haveFormat = true;
    } else if (!riff && id == "SSND") {
      // The SSND body begins with a four-byte offset and a four-byte block size, hence the minimum
      // of 8; only the offset is read.
      uint8_t ssnd[4];
      if (chunkSize < 8 || !readExactly(bytes, body, ssnd, sizeof ssnd)) {
        why = "the SSND chunk is " + std::to_string(chunkSize) + " bytes, shorter than 8";
        return false;
      }
      const uint64_t offset = be32(ssnd);
      // chunkSize is at least 8 here, so chunkSize - 8 cannot wrap. Example: chunkSize 108 with
      // offset 4 puts the samples at body + 12 for 96 bytes.
      if (offset > chunkSize - 8) {
        why = "the SSND chunk's offset " + std::to_string(offset) + " lies past its " +
              std::to_string(chunkSize - 8) + " sample bytes";
        return false;
      }
      layout.sampleOffset = body + 8 + offset;
      layout.sampleBytes = chunkSize - 8 - offset;
      haveData = true;
    }
    // Chunks are padded to an even size; the pad byte of the last one may be
    // missing.
    at = body + chunkSize + (chunkSize & 1);
  }
  // Both a format chunk and a sample chunk are required; for AIFF a COMM after the SSND is
  // accepted, unlike the WAVE order rule.
  if (!haveFormat) {
    why = riff ? "the stream has no fmt chunk" : "the stream has no COMM chunk";
    return false;
  }
  if (!haveData) {
    why = riff ? "the stream has no data chunk" : "the stream has no SSND chunk";
    return false;
  }
  return true;
}

}  // namespace omfsrc::audio
