// Internal to the test writer: where laid-out bytes go (a file or memory).
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/omf_writer.h"

namespace omfsrc::testing {

class WriterSink {
 public:
  virtual ~WriterSink() = default;
  virtual void write(const uint8_t* p, uint64_t n) = 0;
  // n zero bytes; a file sink leaves a hole.
  virtual void skip(uint64_t n) = 0;
};

class FileSink final : public WriterSink {
 public:
  explicit FileSink(const std::string& path) : path_(path), f_(std::fopen(path.c_str(), "wb")) {
    if (!f_) throw std::runtime_error("cannot create " + path);
  }
  ~FileSink() override {
    if (f_) std::fclose(f_);
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  void write(const uint8_t* p, uint64_t n) override {
    if (n && std::fwrite(p, 1, n, f_) != n) throw std::runtime_error("write failed: " + path_);
  }
  void skip(uint64_t n) override {
    if (n && fseeko(f_, static_cast<off_t>(n), SEEK_CUR) != 0) throw std::runtime_error("seek failed: " + path_);
  }
  void close() {
    std::FILE* f = f_;
    f_ = nullptr;
    if (std::fclose(f) != 0) throw std::runtime_error("close failed: " + path_);
  }

 private:
  std::string path_;
  std::FILE* f_;
};

class MemorySink final : public WriterSink {
 public:
  void write(const uint8_t* p, uint64_t n) override { out.insert(out.end(), p, p + n); }
  void skip(uint64_t n) override { out.resize(out.size() + n, 0); }
  std::vector<uint8_t> out;
};

struct DataSourceAccess {
  static const auto& pieces(const DataSource& d) { return d.pieces_; }
};

// Streams bytes [offset, offset + n) of src into sink.
void emitSource(const DataSource& src, WriterSink& sink, uint64_t offset, uint64_t n);

}  // namespace omfsrc::testing
