// FrameContext: everything one frame source knows and keeps about its media:
// where the bytes are (copied from the StoredMedia the walk produced), and the
// working state the frame requests build up (frame size, JFIF frame index,
// relocation, the libjpeg decompressor and its rows, the MPEG-2 state).
//
// One context per source; nothing in it is shared with another source, so two
// sources decode at the same time on different threads.  The toolkit file
// handle is shared with whoever opened the file: the owner of the file makes
// sure one thread at a time uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frames/jfif_frame_index.h"
#include "omf/media_descriptor.h"
#include "omf/media_value.h"
#include "platform/io/regular_file.h"
#include "platform/omftk/toolkit/omf_toolkit.h"

struct mpeg2dec_s;

namespace omfsrc {

struct JpegDecompressor;
struct Mpeg2Media;

class FrameContext {
 public:
  static constexpr size_t kErrorTextSize = 512;

  explicit FrameContext(const StoredMedia& media);
  ~FrameContext();
  FrameContext(const FrameContext&) = delete;
  FrameContext& operator=(const FrameContext&) = delete;

  // Formats into errorText (replacing the previous text).
  void setError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* error() const { return errorText; }
  // One line for the info report, when the owner gave the source a sink.
  void report(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Opens omfPath into rawFile unless it is open already.  False when the
  // path no longer names a readable regular file (it was one when the toolkit
  // opened it, but it may have been replaced since); *why then says why.
  bool openRawFile(std::string* why = nullptr);

  // ---- the media (from the walk) ----
  StoredMedia media;  // as given: where the bytes are (file, data value, raw file)
  std::string omfPath;
  MediaDescriptor descriptor;
  CodecKind codecKind = CodecKind::Unknown;
  bool badMediaIndex = false;
  int32_t fieldOrder = -1;

  // ---- working state ----
  omfErr_t lastStatus = 0;
  char errorText[kErrorTextSize] = "No Error";
  std::function<void(const char*)> reportSink;
  uint32_t mediaDataLength = 0;      // saturated at UINT32_MAX
  uint64_t mediaDataFullLength = 0;  // the same, not saturated (fixed-size frame kinds)
  uint32_t frameByteSize = 0;
  uint64_t readOffset = 0;
  std::vector<FrameIndexEntry> frameIndex;
  bool firstFetchPending = true;
  std::vector<uint8_t> fetchBuffer;  // one frame's bytes, reused by every request
  // The OMF file opened a second time for the reads the toolkit does not
  // make: the JFIF frame index and the relocation scan (open for that one read
  // only), the MPEG-2 stream (open from prepare() on).  Every such read goes
  // through it, by offset and checked against the file's size.
  std::unique_ptr<io::RegularFile> rawFile;
  // The media data value every read of the frames goes through (made by the
  // first request's preparation).
  std::unique_ptr<MediaValue> value;

  // JFIF: the decompressor and its StoredHeight rows of 3 x StoredWidth.
  std::unique_ptr<JpegDecompressor> jpeg;
  std::vector<std::vector<uint8_t>> rowBuffers;

  // MPEG-2: mpeg2Decoder names the decoder while a request decodes (the media
  // state keeps it between requests); the media state (where the stream lies,
  // the frames found in it, the decoder) from the first request on.
  mpeg2dec_s* mpeg2Decoder = nullptr;
  std::unique_ptr<Mpeg2Media> mpeg2Media;
};

class FrameSource;
// The context behind a source made by makeFrameSource, for tests that look at
// the working state (frame index, read offsets); null for other sources.
const FrameContext* frameContextOf(const FrameSource& source);
// The same, writable: for tests that simulate a state (a closed raw file, a
// changed frame count) or call the fetch helpers on a source's context.
FrameContext* frameContextOf(FrameSource& source);

}  // namespace omfsrc
