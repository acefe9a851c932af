// "JPEG" and "AJPG" media: frames found through the JPEG frame index, one
// JPEG image (or one bare scan) per field, one or two fields per entry.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "frames/frame_context.h"
#include "frames/jfif_frame_index.h"
#include "frames/jpeg_stream.h"
#include "frames/stored_source.h"
#include "platform/io/regular_file.h"

namespace omfsrc {
namespace {

// Bytes of frame 0 read to find its frame header: the SOF of the writer's
// images follows SOI, APP0, COM, DRI and the tables, well inside this.
constexpr size_t kSamplingPeek = 4096;

class JpegMediaSource final : public StoredSource {
 public:
  JpegMediaSource(const StoredMedia& media, const FrameSourceOptions& options)
      : StoredSource(media, options), bare_(media.codecKind == CodecKind::Ajpg) {}

  bool prepare() override {
    ready_ = false;
    const MediaDescriptor& d = media_.descriptor;
    if (!openValue()) return false;
    std::string why;
    if (!fields_.create(d.StoredWidth, d.StoredHeight, why)) return fail("%s", why.c_str());
    if (!loadIndex()) return false;
    if (bare_) {
      std::vector<uint8_t> tables;
      if (!tableSegmentsFromValue(d.jpegTables.data(), d.jpegTables.size(), tables, why))
        return fail("AJPG media: %s", why.c_str());
      header_ = bareScanHeader(d.StoredWidth, d.StoredHeight, tables);
    } else if (!twoFields()) {
      chooseOutput();
    }
    ready_ = true;
    return true;
  }

 private:
  bool twoFields() const { return media_.descriptor.frameLayout == kOmfSeparateFields; }

  bool loadIndex() {
    if (media_.descriptor.FrameIndexOffset == 0 && media_.recoveredFrameIndex) return useRecoveredIndex();
    std::string why;
    // Opened for this one read, like the JFIF index: read-only, close-on-exec,
    // and never a FIFO or device that could block.
    const std::unique_ptr<io::RegularFile> file = io::RegularFile::open(media_.path, &why);
    if (!file) return fail("Unable to open the OMF file to read the JPEG frame index: %s (%s)",
                           media_.path.c_str(), why.c_str());
    if (!readFrameIndex(*file, media_.descriptor.FrameIndexOffset, frameCount_, index_, why,
                        value_->length()))
      return fail("Cannot read the JPEG frame index: %s", why.c_str());
    return true;
  }

  // The index the catalogue found by walking the images (the data has none).
  bool useRecoveredIndex() {
    const std::vector<uint64_t>& positions = *media_.recoveredFrameIndex;
    index_.clear();
    for (size_t k = 0; k + 1 < positions.size(); ++k) {
      if (positions[k + 1] > UINT32_MAX)
        return fail("Frame %zu of the walked JPEG images lies beyond 4 GiB of the media data", k);
      FrameIndexEntry e;
      e.frameStart = static_cast<uint32_t>(positions[k]);
      e.secondFieldStart = e.frameStart;
      e.frameEnd = static_cast<uint32_t>(positions[k + 1]);
      index_.push_back(e);
    }
    return true;
  }

  // Images that keep 4:2:0 go out as YV12: packing them into YUY2 would
  // repeat every chroma line.  The first frame stands for the media; a later
  // frame of other sampling still decodes, through the same packing.
  void chooseOutput() {
    if (index_.empty()) return;
    const FrameIndexEntry& e = index_[0];
    if (e.frameEnd <= e.frameStart || e.frameEnd > value_->length()) return;
    const size_t size = std::min<size_t>(e.frameEnd - e.frameStart, kSamplingPeek);
    std::vector<uint8_t> head(size);
    JpegSampling sampling;
    if (value_->readExact(e.frameStart, head.data(), size) &&
        readJpegSampling(head.data(), head.size(), sampling) && sampling.is420())
      format_.pixelType = PixelType::YV12;
  }

  bool decode(uint32_t n, uint8_t* dst, size_t dstSize) override {
    if (n >= index_.size())
      return fail("Frame %u is not in the JPEG frame index (%zu entries)", n, index_.size());
    const FrameIndexEntry& e = index_[n];
    if (e.frameEnd <= e.frameStart)
      return fail("Frame %u is empty: its index entry runs from %u to %u", n, e.frameStart,
                  e.frameEnd);
    const size_t size = e.frameEnd - e.frameStart;
    const uint8_t* frame = readBytes(n, e.frameStart, size);
    if (frame == nullptr) return false;

    // Each field's bytes: a complete image, or a bare scan.
    const uint8_t* fields[2] = {frame, nullptr};
    size_t lengths[2] = {size, 0};
    const int count = twoFields() ? 2 : 1;
    if (bare_) {
      size_t next = 0;
      lengths[0] = scanDataEnd(frame, size, &next);
      if (count == 2) {
        if (next >= size) return fail("Frame %u holds no second field scan", n);
        fields[1] = frame + next;
        lengths[1] = scanDataEnd(fields[1], size - next, &next);
      }
    } else {
      if (size < 2 || frame[0] != 0xFF || frame[1] != 0xD8)
        return fail("Frame %u is not a JPEG image (it begins %02X %02X)", n, frame[0],
                    size > 1 ? frame[1] : 0);
      if (count == 2) {
        const size_t end = jpegImageEnd(frame, size);
        if (end == 0) return fail("Frame %u: the first field's JPEG image has no end", n);
        size_t second = end;
        while (second + 1 < size && !(frame[second] == 0xFF && frame[second + 1] == 0xD8)) ++second;
        if (second + 1 >= size) return fail("Frame %u holds no second field image", n);
        lengths[0] = end;
        fields[1] = frame + second;
        lengths[1] = size - second;
      }
    }

    const MediaDescriptor& d = media_.descriptor;
    const uint32_t skip = d.DisplayYOffset > 0 ? static_cast<uint32_t>(d.DisplayYOffset) : 0;
    JfifPictureGeometry g;
    g.DisplayHeight = d.DisplayHeight;
    g.fieldOrder = options_.fieldOrder;
    const uint32_t first = count == 2 ? firstFieldRow(g) : 0;
    for (int f = 0; f < count; ++f) {
      std::string why;
      uint32_t rows = 0;
      if (bare_) {
        stream_.assign(header_.begin(), header_.end());
        stream_.insert(stream_.end(), fields[f], fields[f] + lengths[f]);
        stream_.insert(stream_.end(), {0xFF, 0xD9});
        rows = fields_.decode(stream_.data(), stream_.size(), why);
      } else {
        rows = fields_.decode(fields[f], lengths[f], why);
      }
      if (rows == 0) return fail("Frame %u, field %d: %s", n, f + 1, why.c_str());
      const uint32_t used = rows > skip ? std::min(rows - skip, d.DisplayHeight) : 0;
      if (format_.pixelType == PixelType::YV12) {
        fields_.packYv12(skip, used, format_.width, format_.height, dst, dstSize);
      } else if (count == 2) {
        const uint32_t row = f == 0 ? first : 1 - first;
        fields_.packYuy2(skip, used, format_.width, row, 2, format_.height, dst, dstSize);
      } else {
        fields_.packYuy2(skip, used, format_.width, 0, 1, format_.height, dst, dstSize);
      }
    }
    return true;
  }

  bool bare_;
  FieldDecoder fields_;
  std::vector<FrameIndexEntry> index_;
  std::vector<uint8_t> header_;  // "AJPG": SOI, tables, SOF0, SOS
  std::vector<uint8_t> stream_;  // "AJPG": the field's complete stream, reused
};

}  // namespace

std::unique_ptr<FrameSource> makeJpegMediaSource(const StoredMedia& media,
                                                 const FrameSourceOptions& options) {
  return std::make_unique<JpegMediaSource>(media, options);
}

}  // namespace omfsrc
