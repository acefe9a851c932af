#include "sound_export.h"

#include "export/temporary_output.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

namespace omfsrc::cli {

namespace {

using audio::SampleFormat;
using audio::SoundFormat;
using audio::SoundSource;

struct SndfileCloser {
  void operator()(SNDFILE* f) const noexcept { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// The libsndfile format that holds the samples unchanged.  8-bit samples
// take the container's own 8-bit kind (WAVE and W64 store them unsigned,
// AIFF and FLAC signed): the values are the same, moved by 128.
bool outputFormat(const SoundFormat& f, SoundContainer container, int& format, std::string& why) {
  int major = SF_FORMAT_WAV;
  switch (container) {
    case SoundContainer::Aiff: major = SF_FORMAT_AIFF; break;
    case SoundContainer::W64: major = SF_FORMAT_W64; break;
    case SoundContainer::Flac: major = SF_FORMAT_FLAC; break;
    case SoundContainer::Wav: break;
  }
  const bool unsigned8 = container == SoundContainer::Wav || container == SoundContainer::W64;
  int subtype = 0;
  switch (f.sampleFormat) {
    case SampleFormat::U8:
    case SampleFormat::S8: subtype = unsigned8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8; break;
    case SampleFormat::S16: subtype = SF_FORMAT_PCM_16; break;
    case SampleFormat::S24: subtype = SF_FORMAT_PCM_24; break;
    case SampleFormat::S32: subtype = SF_FORMAT_PCM_32; break;
    case SampleFormat::F32: subtype = SF_FORMAT_FLOAT; break;
  }
  format = major | subtype;
  SF_INFO info{};
  info.samplerate = f.sampleRate;
  info.channels = f.channels;
  info.format = format;
  if (!sf_format_check(&info)) {
    why = std::string("FLAC cannot hold ") + audio::sampleFormatName(f.sampleFormat) + " samples unchanged (write .wav, .aiff or .w64)";
    if (container != SoundContainer::Flac)
      why = std::string("the output cannot hold ") + std::to_string(f.channels) + " channels of " +
            audio::sampleFormatName(f.sampleFormat) + " samples at " + std::to_string(f.sampleRate) + " Hz";
    return false;
  }
  return true;
}

// Copies every frame of `source` into `out`, in blocks: libsndfile's 32-bit
// integers for integer samples (each sample in the top bits, so nothing is
// rounded) and floats for float samples.  With `zeros`, writes silence of the
// same length instead (the WAVE-to-pipe header pass below).
bool copySamples(SoundSource& source, SNDFILE* out, bool zeros, std::string& why,
                 bool& outputFault, const int* writeError = nullptr) {
  const SoundFormat& f = source.format();
  const auto channels = static_cast<size_t>(f.channels);
  const int64_t block = std::max<int64_t>(1, 65536 / f.channels);
  const bool floats = f.sampleFormat == SampleFormat::F32;
  std::vector<int32_t> ints(floats ? 0 : size_t(block) * channels);
  std::vector<float> reals(floats ? size_t(block) * channels : 0);
  for (int64_t at = 0; at < f.frames;) {
    const int64_t n = std::min(block, f.frames - at);
    bool read = true;
    sf_count_t wrote = 0;
    if (floats) {
      read = zeros || source.readFloat(at, n, reals.data());
      if (read) wrote = sf_writef_float(out, reals.data(), n);
    } else {
      read = zeros || source.readInt(at, n, ints.data());
      if (read) wrote = sf_writef_int(out, ints.data(), n);
    }
    if (!read) {
      why = source.error();
      return false;
    }
    if (wrote != n) {
      // The sink's own errno says what failed (no space, a closed pipe);
      // libsndfile's text would say only that a write failed.
      outputFault = true;
      why = std::string("cannot write: ") +
            (writeError != nullptr && *writeError != 0 ? std::strerror(*writeError) : sf_strerror(out));
      return false;
    }
    at += n;
  }
  return true;
}

// libsndfile writes a WAVE header first with the sizes unknown and rewrites
// it at the end, so it refuses pipes.  The size is known here beforehand:
// a first pass writes the same length of silence to a sink that keeps only
// the header (which libsndfile then completes), a second pass writes the
// samples through a sink that passes on everything after the header, in order.
struct VirtualSink {
  int fd = -1;                // the second pass's pipe; -1 in the first pass
  sf_count_t position = 0;
  sf_count_t length = 0;
  sf_count_t dataOffset = -1; // where the samples begin
  std::vector<uint8_t> header;  // first pass: bytes before dataOffset (or all, until it is known)
  sf_count_t next = 0;        // second pass: the next byte the pipe expects
  bool failed = false;
  int error = 0;              // errno of the write that failed
};

constexpr sf_count_t kMaxHeaderBytes = 1 << 20;  // any WAVE header libsndfile writes is far smaller

sf_count_t sinkLength(void* user) { return static_cast<VirtualSink*>(user)->length; }
sf_count_t sinkTell(void* user) { return static_cast<VirtualSink*>(user)->position; }
sf_count_t sinkRead(void*, sf_count_t, void*) { return 0; }
sf_count_t sinkSeek(sf_count_t offset, int whence, void* user) {
  auto& s = *static_cast<VirtualSink*>(user);
  const sf_count_t base = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.length : 0;
  if (base + offset < 0) return -1;
  s.position = base + offset;
  return s.position;
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) errno = EIO;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

sf_count_t sinkWrite(const void* data, sf_count_t count, void* user) {
  auto& s = *static_cast<VirtualSink*>(user);
  const auto* bytes = static_cast<const uint8_t*>(data);
  const sf_count_t at = s.position;
  s.position += count;
  s.length = std::max(s.length, s.position);
  if (s.fd < 0) {
    // libsndfile writes its header in one piece at byte 0 (when the first
    // samples come, and again at the end); the first write anywhere else is
    // the first sample.
    if (at > 0 && s.dataOffset < 0) s.dataOffset = at;
    const sf_count_t keepEnd = std::min(s.position, s.dataOffset >= 0 ? s.dataOffset : kMaxHeaderBytes);
    if (at < keepEnd) {
      if (s.header.size() < size_t(keepEnd)) s.header.resize(size_t(keepEnd));
      std::memcpy(s.header.data() + at, bytes, size_t(keepEnd - at));
    }
    return count;
  }
  // Second pass: the header went out already; everything after it must
  // arrive in order.
  if (s.position <= s.dataOffset) return count;
  const sf_count_t from = std::max(at, s.dataOffset);
  if (from != s.next) {
    s.failed = true;
    return 0;
  }
  if (!writeAll(s.fd, bytes + (from - at), size_t(s.position - from))) {
    s.failed = true;
    s.error = errno;
    return 0;
  }
  s.next = s.position;
  return count;
}

bool exportToPipe(SoundSource& source, int format, int fd, std::string& why, bool& outputFault) {
  const SoundFormat& f = source.format();
  SF_VIRTUAL_IO io{sinkLength, sinkSeek, sinkRead, sinkWrite, sinkTell};
  auto open = [&](VirtualSink& sink) {
    SF_INFO info{};
    info.samplerate = f.sampleRate;
    info.channels = f.channels;
    info.format = format;
    SndfilePtr out(sf_open_virtual(&io, SFM_WRITE, &info, &sink));
    // The header must not depend on the sample values: no PEAK chunk.
    if (out) sf_command(out.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return out;
  };

  VirtualSink first;
  {
    SndfilePtr out = open(first);
    if (!out) {
      why = std::string("cannot start the WAVE stream: ") + sf_strerror(nullptr);
      return false;
    }
    if (!copySamples(source, out.get(), true, why, outputFault)) return false;
  }
  if (first.dataOffset < 0) first.dataOffset = first.length;  // no samples at all
  first.header.resize(size_t(std::min(first.dataOffset, first.length)));
  if (!writeAll(fd, first.header.data(), first.header.size())) {
    outputFault = true;
    why = std::string("cannot write: ") + std::strerror(errno);
    return false;
  }

  VirtualSink second;
  second.fd = fd;
  second.dataOffset = second.next = first.dataOffset;
  {
    SndfilePtr out = open(second);
    if (!out) {
      why = std::string("cannot start the WAVE stream: ") + sf_strerror(nullptr);
      return false;
    }
    if (!copySamples(source, out.get(), false, why, outputFault, &second.error)) return false;
  }
  if (second.failed || second.length != first.length) {
    outputFault = true;
    why = second.error != 0 ? std::string("cannot write: ") + std::strerror(second.error)
                            : "cannot write the WAVE stream in order";
    return false;
  }
  return true;
}

// A regular file written through libsndfile's virtual I/O over our own
// descriptor, so that a failed write keeps its errno ("No space left on
// device") instead of libsndfile's generic text.
struct FileSink {
  int fd = -1;
  int error = 0;
};

sf_count_t fileLength(void* user) {
  struct stat st {};
  return ::fstat(static_cast<FileSink*>(user)->fd, &st) == 0 ? sf_count_t{st.st_size} : -1;
}
sf_count_t fileSeek(sf_count_t offset, int whence, void* user) {
  return ::lseek(static_cast<FileSink*>(user)->fd, static_cast<off_t>(offset), whence);
}
sf_count_t fileRead(void* data, sf_count_t count, void* user) {
  const ssize_t n = ::read(static_cast<FileSink*>(user)->fd, data, static_cast<size_t>(count));
  return n < 0 ? 0 : n;
}
sf_count_t fileWrite(const void* data, sf_count_t count, void* user) {
  auto& sink = *static_cast<FileSink*>(user);
  if (!writeAll(sink.fd, static_cast<const uint8_t*>(data), static_cast<size_t>(count))) {
    sink.error = errno;
    return 0;
  }
  return count;
}
sf_count_t fileTell(void* user) {
  return ::lseek(static_cast<FileSink*>(user)->fd, 0, SEEK_CUR);
}

bool exportToFile(SoundSource& source, int format, const std::string& path, std::string& why,
                  bool& outputFault) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern = (folder / ("." + target.filename().string() + ".partXXXXXX")).string();
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    outputFault = true;
    why = "cannot create a file in " + folder.string() + ": " + std::strerror(errno);
    return false;
  }
  const std::string temporary = pattern;
  auto fail = [&](const std::string& reason) {
    ::close(fd);
    ::unlink(temporary.c_str());
    why = reason;
    return false;
  };
  // mkstemp makes the file private; the result gets the permissions a new
  // file gets.
  const mode_t mask = exporting::currentUmask();
  outputFault = true;
  if (::fchmod(fd, 0666 & ~mask) != 0) return fail(std::string("cannot set permissions: ") + std::strerror(errno));

  const SoundFormat& f = source.format();
  SF_INFO info{};
  info.samplerate = f.sampleRate;
  info.channels = f.channels;
  info.format = format;
  FileSink sink{fd, 0};
  SF_VIRTUAL_IO io{fileLength, fileSeek, fileRead, fileWrite, fileTell};
  {
    SndfilePtr out(sf_open_virtual(&io, SFM_WRITE, &info, &sink));
    if (!out)
      return fail(std::string("cannot write: ") +
                  (sink.error != 0 ? std::strerror(sink.error) : sf_strerror(nullptr)));
    outputFault = false;
    std::string reason;
    if (!copySamples(source, out.get(), false, reason, outputFault, &sink.error)) return fail(reason);
    outputFault = true;
    SNDFILE* raw = out.release();
    if (sf_close(raw) != 0 || sink.error != 0)
      return fail(std::string("cannot finish the file: ") +
                  (sink.error != 0 ? std::strerror(sink.error) : "libsndfile could not complete it"));
  }
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    why = std::string("cannot write: ") + std::strerror(errno);
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    why = std::string("cannot rename the finished file: ") + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  outputFault = false;
  return true;
}

}  // namespace

bool containerForName(const std::string& name, SoundContainer& container) {
  std::string ext = std::filesystem::path(name).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".wav") container = SoundContainer::Wav;
  else if (ext == ".aif" || ext == ".aiff" || ext == ".aifc") container = SoundContainer::Aiff;
  else if (ext == ".w64") container = SoundContainer::W64;
  else if (ext == ".flac") container = SoundContainer::Flac;
  else return false;
  return true;
}

SoundExport exportSound(SoundSource& source, SoundContainer container, const std::string& path,
                        std::string& why) {
  // Standard output, a FIFO or a character device is written as it is, as
  // one WAVE stream in order (the same as to a pipe); only a regular path is
  // written under a temporary name and renamed.
  int fd = path == "-" ? STDOUT_FILENO : -1;
  struct stat st {};
  const bool node = fd < 0 && ::stat(path.c_str(), &st) == 0 &&
                    (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
  if (fd < 0 && !node && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    why = S_ISDIR(st.st_mode) ? "cannot write: it is a directory" : "cannot write: not a regular file";
    return SoundExport::OutputFailed;
  }
  const bool stream = fd >= 0 || node;
  if (stream && container != SoundContainer::Wav) {
    why = "cannot write AIFF, W64 or FLAC as a stream; a pipe, FIFO or device takes WAVE";
    return SoundExport::OutputFailed;
  }
  int format = 0;
  if (!outputFormat(source.format(), stream ? SoundContainer::Wav : container, format, why))
    return SoundExport::SourceFailed;
  bool outputFault = false;
  bool done = false;
  if (node) {
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      why = std::string("cannot open: ") + std::strerror(errno);
      return SoundExport::OutputFailed;
    }
    done = exportToPipe(source, format, fd, why, outputFault);
    if (::close(fd) != 0 && done) {
      why = std::string("cannot write: ") + std::strerror(errno);
      return SoundExport::OutputFailed;
    }
  } else if (fd >= 0) {
    done = exportToPipe(source, format, fd, why, outputFault);
  } else {
    done = exportToFile(source, format, path, why, outputFault);
  }
  if (done) return SoundExport::Written;
  return outputFault ? SoundExport::OutputFailed : SoundExport::SourceFailed;
}

std::string mediaFileName(int index, const std::string& mobName, const std::string& extension) {
  constexpr size_t kMaxNameBytes = 64;
  std::string name;
  for (char c : mobName) {
    if (name.size() == kMaxNameBytes) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    name += keep ? c : '_';
  }
  name.erase(0, name.find_first_not_of('.'));
  std::string file = std::to_string(index);
  if (!name.empty()) file += "_" + name;
  return file + extension;
}

}  // namespace omfsrc::cli
