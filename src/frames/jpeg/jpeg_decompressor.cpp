#include "frames/jpeg/jpeg_decompressor.h"

#include <cstdlib>

#include <jerror.h>

namespace omfsrc {

// libjpeg calls these through plain function pointers; they find their
// JpegDecompressor through client_data.
struct JpegCallbacks {
  static JpegDecompressor* self(j_common_ptr c) {
    return static_cast<JpegDecompressor*>(c->client_data);
  }

  // The replaced output_message: a library does not write to its host's
  // standard error.  Errors reach the caller through lastError() (jumpExit
  // keeps their text); warnings (a truncated image, a bad restart marker)
  // still give a picture and are not reported.
  static void quietOutput(j_common_ptr) {}

  // The replaced error_exit: keep the message's text and return to the armed
  // run().  Never returns.
  [[noreturn]] static void jumpExit(j_common_ptr c) {
    JpegDecompressor* d = self(c);
    if (d == nullptr || !d->jumpArmed) {
      // A libjpeg call made outside run(): there is no frame to return to, and
      // returning from error_exit is not allowed.
      std::fputs("omfsrc: libjpeg error outside a guarded step\n", stderr);
      std::abort();
    }
    (*c->err->format_message)(c, d->lastErrorText);
    std::longjmp(d->errorJump, 1);
  }

  static void initSource(j_decompress_ptr) {}
  static void termSource(j_decompress_ptr) {}

  // The whole image is in memory, so running dry means the image is truncated.
  // Handing libjpeg nothing while answering TRUE would make it read before the
  // buffer it was given; instead end the image with an EOI marker, as libjpeg's
  // own memory source does, so a short image decodes to a partial picture.
  static boolean fillInputBuffer(j_decompress_ptr c) {
    static const JOCTET kEoi[2] = {0xFF, JPEG_EOI};
    WARNMS(c, JWRN_JPEG_EOF);
    c->src->next_input_byte = kEoi;
    c->src->bytes_in_buffer = sizeof kEoi;
    return TRUE;
  }

  // A segment length can claim more bytes than the image holds: stop at the end.
  static void skipInputData(j_decompress_ptr c, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = c->src;
    size_t n = static_cast<size_t>(count);
    if (n > src->bytes_in_buffer) n = src->bytes_in_buffer;
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
  }

  static boolean resyncToRestart(j_decompress_ptr, int) { return TRUE; }
};

bool JpegDecompressor::create(std::string& err) {
  destroy();
  lastErrorText[0] = '\0';
  decompressor.err = jpeg_std_error(&errorManager);
  errorManager.error_exit = &JpegCallbacks::jumpExit;
  errorManager.output_message = &JpegCallbacks::quietOutput;
  decompressor.client_data = this;
  // jpeg_create_decompress keeps err and client_data and zeroes the rest.
  if (!run([](j_decompress_ptr c) { jpeg_create_decompress(c); })) {
    jpeg_destroy_decompress(&decompressor);
    err = lastErrorText;
    return false;
  }
  decompressor.client_data = this;
  sourceManager.init_source = &JpegCallbacks::initSource;
  sourceManager.fill_input_buffer = &JpegCallbacks::fillInputBuffer;
  sourceManager.skip_input_data = &JpegCallbacks::skipInputData;
  sourceManager.resync_to_restart = &JpegCallbacks::resyncToRestart;
  sourceManager.term_source = &JpegCallbacks::termSource;
  sourceManager.next_input_byte = nullptr;
  sourceManager.bytes_in_buffer = 0;
  decompressor.src = &sourceManager;
  isCreated = true;
  return true;
}

void JpegDecompressor::destroy() {
  if (!isCreated) return;
  jpeg_destroy_decompress(&decompressor);
  isCreated = false;
}

void JpegDecompressor::setSource(const uint8_t* data, size_t length) {
  sourceManager.next_input_byte = data;
  sourceManager.bytes_in_buffer = data != nullptr ? length : 0;
}

bool JpegDecompressor::runUnderJump(StepFn step, void* ctx) {
  jumpArmed = true;
  if (setjmp(errorJump) != 0) {
    jumpArmed = false;
    return false;
  }
  step(&decompressor, ctx);
  jumpArmed = false;
  return true;
}

}  // namespace omfsrc
