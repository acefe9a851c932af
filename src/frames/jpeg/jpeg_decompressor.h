// JpegDecompressor: one libjpeg decompression object with its in-memory source,
// its error manager and the jump buffer its error exit returns through.
//
// libjpeg reports a fatal error by calling error_exit, which must not return.
// Ours prints the library's message (output_message, to stderr) and longjmps
// back to the point armed by run().  Two rules keep that safe in C++:
//  - setjmp lives in one small function (runUnderJump, in the .cpp) that owns no
//    object with a destructor;
//  - a step passed to run() must not own objects with non-trivial destructors
//    either, since a longjmp out of it would skip them.  Do allocation and other
//    C++ work before or after run(), never inside the step.
// No C++ exception ever travels through libjpeg: steps are noexcept in spirit and
// the callbacks below cannot throw.
//
// The object lives on the heap (the reader holds it in a unique_ptr) and never
// moves: libjpeg keeps pointers to the error and source managers inside it.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include <jpeglib.h>

namespace omfsrc {

struct JpegDecompressor {
  JpegDecompressor() = default;
  ~JpegDecompressor() { destroy(); }
  JpegDecompressor(const JpegDecompressor&) = delete;
  JpegDecompressor& operator=(const JpegDecompressor&) = delete;

  // Sets up the error manager (jpeg_std_error, our error_exit), creates the
  // decompressor and attaches the in-memory source.  On a libjpeg failure the
  // half-made object is destroyed, err receives the library's message and the
  // result is false.  Calling create() on a created object recreates it.
  bool create(std::string& err);

  // jpeg_destroy_decompress when created; safe to call any number of times.
  void destroy();

  // True once create() has succeeded (the source manager is attached).
  bool created() const { return isCreated; }

  // Points the source at one image: [data, data + length).  libjpeg never reads
  // outside it: when the bytes run out the source supplies an EOI marker (and
  // libjpeg warns of a premature end), and a skip past the end stops at the end.
  void setSource(const uint8_t* data, size_t length);

  // Bytes of the current image not yet consumed by libjpeg.
  size_t bytesRemaining() const { return sourceManager.bytes_in_buffer; }

  // Runs step(&decompressor) with the jump buffer armed.  True when the step
  // returned normally; false when libjpeg raised a fatal error inside it (the
  // message is then in lastError(); the decompressor is left as libjpeg left
  // it: call jpeg_abort_decompress before the next image).
  // The step must not own objects with non-trivial destructors (see above).
  template <class Step>
  bool run(Step&& step) {
    using StepType = std::remove_reference_t<Step>;
    return runUnderJump(
        [](j_decompress_ptr c, void* ctx) { (*static_cast<StepType*>(ctx))(c); }, &step);
  }

  // The library's text for the most recent fatal error ("" when none).
  const char* lastError() const { return lastErrorText; }

  jpeg_decompress_struct decompressor{};
  jpeg_error_mgr errorManager{};
  jpeg_source_mgr sourceManager{};
  std::jmp_buf errorJump{};

 private:
  using StepFn = void (*)(j_decompress_ptr, void*);
  // The only function that calls setjmp.
  bool runUnderJump(StepFn step, void* ctx);

  bool isCreated = false;
  // Set while a run() is active: an error_exit outside one cannot longjmp to a
  // stale frame and aborts instead (it would be a programming error).
  bool jumpArmed = false;
  char lastErrorText[JMSG_LENGTH_MAX] = {};

  friend struct JpegCallbacks;
};

}  // namespace omfsrc
