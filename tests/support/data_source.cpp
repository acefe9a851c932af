// DataSource and ByteWriter: the bytes the test writer puts into values.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "support/omf_writer.h"
#include "support/writer_sink.h"

namespace omfsrc::testing {

// A Piece is one run of a DataSource's bytes. kind selects which fields supply them: mem for
// Memory, path and fileOffset for File, byte for Fill, gen for Generated, inner and fileOffset for
// Slice, and none for Zero. size is the run's length for every kind.
struct DataSource::Piece {
  enum class Kind : uint8_t { Memory, File, Zero, Fill, Generated, Slice };
  Kind kind = Kind::Memory;
  uint64_t size = 0;
  std::vector<uint8_t> mem;
  std::filesystem::path path;
  uint64_t fileOffset = 0;
  uint8_t byte = 0;
  Generator gen;
  DataSource inner;  // Slice: bytes [fileOffset, fileOffset + size) of inner

  // Copies n bytes starting off bytes into this piece. DataSource::read has already clipped off
  // and n to size, so no kind checks bounds here. A File piece opens, seeks and closes its file on
  // every call, and throws if the open fails or fewer than n bytes come back.
  void read(uint64_t off, uint8_t* dst, size_t n) const {
    switch (kind) {
      case Kind::Memory:
        std::memcpy(dst, mem.data() + off, n);
        return;
      case Kind::Zero:
        std::memset(dst, 0, n);
        return;
      case Kind::Fill:
        std::memset(dst, byte, n);
        return;
      case Kind::Generated:
        gen(off, dst, n);
        return;
      case Kind::Slice:
        inner.read(fileOffset + off, dst, n);
        return;
      case Kind::File: {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) throw std::runtime_error("cannot open " + path.string());
        // fseeko takes an off_t, so the absolute position fileOffset + off is not narrowed to the
        // long that fseek takes.
        bool ok = fseeko(f, static_cast<off_t>(fileOffset + off), SEEK_SET) == 0 &&
                  std::fread(dst, 1, n, f) == n;
        std::fclose(f);
        if (!ok) throw std::runtime_error("short read from " + path.string());
        return;
      }
    }
  }

  // Streams [off, off + n) into the sink without holding it all in memory.
  void emit(WriterSink& sink, uint64_t off, uint64_t n) const {
    // A Zero run reaches the sink as skip(n), so no zero bytes are buffered or passed to write.
    if (kind == Kind::Zero) {
      sink.skip(n);
      return;
    }
    if (kind == Kind::Memory) {
      sink.write(mem.data() + off, n);
      return;
    }
    // A Slice recurses into its inner source, shifted by the slice's start, so nested slices
    // recurse once per level.
    if (kind == Kind::Slice) {
      emitSource(inner, sink, fileOffset + off, n);
      return;
    }
    // Fill, Generated and File runs pass through one buffer of at most 1 MiB (1 << 20 bytes). A 3
    // MiB fill makes three reads and three writes of 1 MiB each, while a 100-byte run gets a
    // 100-byte buffer.
    constexpr size_t kChunk = 1 << 20;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(n, kChunk)));
    std::FILE* f = nullptr;
    // Unlike read(), a File run is opened once and seeked once here, then read sequentially chunk
    // by chunk; the file is closed on every exit path.
    if (kind == Kind::File) {
      f = std::fopen(path.c_str(), "rb");
      if (!f || fseeko(f, static_cast<off_t>(fileOffset + off), SEEK_SET) != 0) {
        if (f) std::fclose(f);
        throw std::runtime_error("cannot read " + path.string());
      }
    }
    while (n > 0) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(n, kChunk));
      if (f) {
        if (std::fread(buf.data(), 1, k, f) != k) {
          std::fclose(f);
          throw std::runtime_error("short read from " + path.string());
        }
      } else {
        // Fill and Generated chunks come from read() at the running offset, so a generator sees
        // the same offsets here that DataSource::read would give it.
        read(off, buf.data(), k);
      }
      sink.write(buf.data(), k);
      off += k;
      n -= k;
    }
    if (f) std::fclose(f);
  }
};

namespace {
// Sets only kind and size; each caller fills in the field its kind uses.
DataSource::Piece makePiece(DataSource::Piece::Kind k, uint64_t size) {
  DataSource::Piece p;
  p.kind = k;
  p.size = size;
  return p;
}
}  // namespace

// Builds one Memory piece that owns the vector. An empty vector gives a source of size 0 holding
// one empty piece.
DataSource DataSource::bytes(std::vector<uint8_t> b) {
  DataSource d;
  auto p = std::make_shared<Piece>(makePiece(Piece::Kind::Memory, b.size()));
  p->mem = std::move(b);
  d.size_ = p->size;
  d.pieces_.push_back(p);
  return d;
}

DataSource DataSource::bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return bytes(std::vector<uint8_t>(b, b + n));
}

// With nul set, one 0 byte follows the text, so "ab" becomes a 3-byte source.
DataSource DataSource::text(std::string_view s, bool nul) {
  std::vector<uint8_t> b(s.begin(), s.end());
  if (nul) b.push_back(0);
  return bytes(std::move(b));
}

// The range is checked against the file's size now, but the bytes are read only later, when read
// or emit opens the file. For a 1000-byte file, offset 200 with no size covers 800 bytes, while
// size 900 throws.
DataSource DataSource::file(const std::filesystem::path& path, uint64_t offset, std::optional<uint64_t> size) {
  std::error_code ec;
  uint64_t total = std::filesystem::file_size(path, ec);
  if (ec) throw std::runtime_error("cannot stat " + path.string());
  if (offset > total) throw std::invalid_argument("offset past the end of " + path.string());
  uint64_t n = size ? *size : total - offset;
  // Comparing n with total - offset, rather than offset + n with total, cannot wrap for a huge
  // size.
  if (n > total - offset) throw std::invalid_argument("range past the end of " + path.string());
  auto p = std::make_shared<Piece>(makePiece(Piece::Kind::File, n));
  p->path = path;
  p->fileOffset = offset;
  DataSource d;
  d.size_ = n;
  d.pieces_.push_back(std::move(p));
  return d;
}

DataSource DataSource::zeros(uint64_t size) {
  DataSource d;
  d.size_ = size;
  d.pieces_.push_back(std::make_shared<Piece>(makePiece(Piece::Kind::Zero, size)));
  return d;
}

DataSource DataSource::fill(uint64_t size, uint8_t byte) {
  auto p = std::make_shared<Piece>(makePiece(Piece::Kind::Fill, size));
  p->byte = byte;
  DataSource d;
  d.size_ = size;
  d.pieces_.push_back(std::move(p));
  return d;
}

DataSource DataSource::generated(uint64_t size, Generator g) {
  auto p = std::make_shared<Piece>(makePiece(Piece::Kind::Generated, size));
  p->gen = std::move(g);
  DataSource d;
  d.size_ = size;
  d.pieces_.push_back(std::move(p));
  return d;
}

// Appends the parts' piece pointers instead of copying their bytes, and sums their sizes; an empty
// list gives size 0.
DataSource DataSource::concat(const std::vector<DataSource>& parts) {
  DataSource d;
  for (const auto& s : parts) {
    d.pieces_.insert(d.pieces_.end(), s.pieces_.begin(), s.pieces_.end());
    d.size_ += s.size_;
  }
  return d;
}

// Written as offset > size_ || size > size_ - offset so that offset + size never wraps. The new
// piece keeps a copy of this DataSource, sharing its pieces, so the slice stays readable after the
// original is gone.
DataSource DataSource::slice(uint64_t offset, uint64_t size) const {
  if (offset > size_ || size > size_ - offset) throw std::out_of_range("DataSource::slice past the end");
  auto p = std::make_shared<Piece>(makePiece(Piece::Kind::Slice, size));
  p->inner = *this;
  p->fileOffset = offset;
  DataSource d;
  d.size_ = size;
  d.pieces_.push_back(std::move(p));
  return d;
}

// base is the start of the current piece within the source. Each piece the remaining range starts
// in serves what it has left, and offset then lands on the next piece's base. For pieces of 10 and
// 20 bytes, read(8, dst, 5) takes bytes 8..9 of the first piece and bytes 0..2 of the second.
void DataSource::read(uint64_t offset, uint8_t* dst, size_t n) const {
  if (offset > size_ || n > size_ - offset) throw std::out_of_range("DataSource::read past the end");
  uint64_t base = 0;
  for (const auto& p : pieces_) {
    if (n == 0) break;
    if (offset < base + p->size) {
      uint64_t inPiece = offset - base;
      size_t k = static_cast<size_t>(std::min<uint64_t>(n, p->size - inPiece));
      p->read(inPiece, dst, k);
      dst += k;
      offset += k;
      n -= k;
    }
    base += p->size;
  }
}

std::vector<uint8_t> DataSource::readAll() const {
  std::vector<uint8_t> out(static_cast<size_t>(size_));
  // An empty source skips read, since out.data() may be null then.
  if (!out.empty()) read(0, out.data(), out.size());
  return out;
}

// Uses the same walk as DataSource::read, but hands each overlapped piece to emit, so the range
// streams out without a buffer of its full size. It does no bounds check of its own.
void emitSource(const DataSource& src, WriterSink& sink, uint64_t offset, uint64_t n) {
  uint64_t base = 0;
  for (const auto& p : DataSourceAccess::pieces(src)) {
    if (n == 0) break;
    if (offset < base + p->size) {
      uint64_t inPiece = offset - base;
      uint64_t k = std::min<uint64_t>(n, p->size - inPiece);
      p->emit(sink, inPiece, k);
      offset += k;
      n -= k;
    }
    base += p->size;
  }
}

// ---- ByteWriter ---------------------------------------------------------------

ByteWriter& ByteWriter::u8(uint8_t v) {
  out_.push_back(v);
  return *this;
}

// The wider writers are built from halves. Big-endian writes the high half first: u32(0x11223344)
// gives 44 33 22 11 little-endian and 11 22 33 44 big-endian.
ByteWriter& ByteWriter::u16(uint16_t v) {
  if (endian_ == Endian::Little) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  } else {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
  }
  return *this;
}

ByteWriter& ByteWriter::u32(uint32_t v) {
  if (endian_ == Endian::Little) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  } else {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  }
  return *this;
}

ByteWriter& ByteWriter::u64(uint64_t v) {
  if (endian_ == Endian::Little) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  } else {
    u32(static_cast<uint32_t>(v >> 32));
    u32(static_cast<uint32_t>(v));
  }
  return *this;
}

ByteWriter& ByteWriter::raw(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out_.insert(out_.end(), b, b + n);
  return *this;
}

}  // namespace omfsrc::testing
