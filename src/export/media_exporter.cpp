#include "export/media_exporter.h"

#include "convert/picture_convert.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "export/mjpeg_range.h"
#include "export/temporary_output.h"
#include "media/frame_pipeline.h"

namespace omfsrc::exporting {

namespace {

// ---- libav resources ---------------------------------------------------------

struct CodecContextFree {
  void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
struct FrameFree {
  void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;
struct PacketFree {
  void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The muxer writes through our file descriptor (the temporary file we created
// exclusively), never by reopening a name.  QuickTime seeks back to patch
// sizes, so seeks are served too.
int writeToFd(void* opaque, uint8_t* data, int size) {
  const int fd = *static_cast<int*>(opaque);
  int left = size;
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    data += n;
    left -= static_cast<int>(n);
  }
  return size;
}

int64_t seekFd(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? int64_t{st.st_size} : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : int64_t{at};
}

// The output: format context over our own AVIO context on the temporary file.
class Muxer {
 public:
  ~Muxer() {
    if (format_ != nullptr) avformat_free_context(format_);
    if (io_ != nullptr) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
  }

  // `streamed`: the output cannot seek (a pipe, FIFO or device).
  bool open(Container container, int* fd, bool streamed, std::string& why) {
    const char* name = container == Container::Matroska ? "matroska"
                       : container == Container::Nut    ? "nut"
                                                        : "mov";
    if (avformat_alloc_output_context2(&format_, nullptr, name, nullptr) < 0 || format_ == nullptr) {
      why = std::string("libavformat has no ") + containerName(container) + " muxer";
      return false;
    }
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer == nullptr) {
      why = "out of memory";
      return false;
    }
    io_ = avio_alloc_context(buffer, kBufferSize, 1, fd, nullptr, writeToFd,
                             streamed ? nullptr : seekFd);
    if (io_ == nullptr) {
      av_free(buffer);
      why = "out of memory";
      return false;
    }
    io_->seekable = streamed ? 0 : AVIO_SEEKABLE_NORMAL;
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
  }

  AVFormatContext* format() { return format_; }

 private:
  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
};

// ---- what goes into the video track -----------------------------------------

struct VideoPlan {
  bool copy = false;
  AVCodecID codec = AV_CODEC_ID_NONE;
  AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;  // lossless: the encoder's input
  uint32_t codecTag = 0;
  int width = 0;
  int height = 0;
  FieldOrder fieldOrder = FieldOrder::Unknown;
  int32_t reorderDelay = 0;
  // Copied limited-range JPEG: each image gets the range sign libavcodec
  // honours (mjpeg_range.h).
  bool markVideoRange = false;
};

AVFieldOrder avFieldOrder(FieldOrder order) {
  switch (order) {
    case FieldOrder::Progressive:
      return AV_FIELD_PROGRESSIVE;
    case FieldOrder::TopFirst:
      return AV_FIELD_TT;
    case FieldOrder::BottomFirst:
      return AV_FIELD_BB;
    case FieldOrder::Unknown:
      break;
  }
  return AV_FIELD_UNKNOWN;
}

// Size and field order of an MPEG-2 stream, from libavcodec decoding its first
// coded frame (an I frame: units begin at a sequence header).  The stream is
// what a player will see, so it says these better than the descriptor: IMX
// keeps its 608 coded lines, and the picture coding extension gives the order.
bool probeMpeg2(const StoredFrame& first, VideoPlan& plan, std::string& why) {
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  CodecContext context(decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr);
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  if (!context || !packet || !frame || avcodec_open2(context.get(), decoder, nullptr) < 0) {
    why = "libavcodec cannot open its MPEG-2 decoder to read the stream's headers";
    return false;
  }
  if (av_new_packet(packet.get(), static_cast<int>(first.bytes.size())) < 0) {
    why = "out of memory";
    return false;
  }
  std::memcpy(packet->data, first.bytes.data(), first.bytes.size());
  bool got = false;
  if (avcodec_send_packet(context.get(), packet.get()) >= 0 &&
      avcodec_send_packet(context.get(), nullptr) >= 0)
    got = avcodec_receive_frame(context.get(), frame.get()) >= 0;
  if (!got || frame->width <= 0 || frame->height <= 0) {
    why = "the first MPEG-2 frame does not decode; its headers cannot be read";
    return false;
  }
  plan.width = frame->width;
  plan.height = frame->height;
  plan.fieldOrder = !frame->interlaced_frame  ? FieldOrder::Progressive
                    : frame->top_field_first ? FieldOrder::TopFirst
                                             : FieldOrder::BottomFirst;
  return true;
}

bool planEncodedVideo(FrameSource& source, const ExportRequest& request, VideoPlan& plan,
                      std::string& why);

// Raw video carries the pictures the lossless plan would encode, in the
// same pixel format, unencoded.
bool planVideo(FrameSource& source, const ExportRequest& request, VideoPlan& plan,
               std::string& why) {
  if (!planEncodedVideo(source, request, plan, why)) return false;
  if (request.videoMode == VideoMode::Raw) {
    plan.codec = AV_CODEC_ID_RAWVIDEO;
    // The raw FourCC of the pixel format ('Y42B', 'BGR\0', ...): NUT names
    // raw pictures by it, and without one its readers guess another format.
    plan.codecTag = avcodec_pix_fmt_to_codec_tag(plan.pixelFormat);
  }
  return true;
}

bool planEncodedVideo(FrameSource& source, const ExportRequest& request, VideoPlan& plan,
                      std::string& why) {
  const MediaDescriptor& d = request.descriptor;
  const StoredEssence essence = source.storedEssence();
  plan.copy = request.videoMode == VideoMode::Copy && essence != StoredEssence::None;
  plan.fieldOrder = request.video.fieldOrder;

  // MPEG-2 pictures say their own size and field order, copied or decoded
  // (libmpeg2 hands out the frames the stream codes, in its field order).
  if (essence == StoredEssence::Mpeg2) {
    StoredFrame first;
    if (!source.readStoredFrame(0, first)) {
      why = source.error();
      return false;
    }
    VideoPlan probed;
    if (!probeMpeg2(first, probed, why)) return false;
    plan.fieldOrder = probed.fieldOrder;
    plan.reorderDelay = first.reorderDelay;
    if (plan.copy) {
      plan.width = probed.width;
      plan.height = probed.height;
    }
  }

  if (plan.copy) {
    switch (essence) {
      case StoredEssence::Dv25: {
        plan.codec = AV_CODEC_ID_DVVIDEO;
        plan.width = 720;
        plan.height = request.codecKind == CodecKind::DvPal ? 576 : 480;
        plan.fieldOrder = FieldOrder::BottomFirst;
        // QuickTime's DV tags depend on the sampling: IEC 61834 625-line DV
        // is 4:2:0 (APT 0 in the first DIF block's header), SMPTE 314M
        // (DVCPRO, APT 1) and all 525-line DV25 are 4:1:1.  The source read
        // the header when it was prepared, and decodes every frame by it.
        plan.pixelFormat = AV_PIX_FMT_YUV411P;
        if (source.storedSampling() == StoredSampling::Yuv420) plan.pixelFormat = AV_PIX_FMT_YUV420P;
        break;
      }
      case StoredEssence::Mpeg2:
        plan.codec = AV_CODEC_ID_MPEG2VIDEO;
        break;
      case StoredEssence::Jpeg:
        // Both fields of a frame go in one packet; the track has the whole
        // frame's stored height, which is how MJPEG readers (QuickTime,
        // libavcodec) know a packet holds two fields.
        plan.codec = AV_CODEC_ID_MJPEG;
        plan.markVideoRange = !request.video.fullRange;
        plan.width = static_cast<int>(std::min<uint32_t>(d.StoredWidth, INT32_MAX));
        plan.height = static_cast<int>(
            std::min<uint64_t>(uint64_t{d.StoredHeight} * (d.frameLayout == 2 ? 2 : 1), INT32_MAX));
        break;
      case StoredEssence::None:
        break;
    }
    return true;
  }

  const PictureFormat& f = source.format();
  // The size comes from the descriptor; each frame is held decoded twice (the
  // served picture and the encoder's), so keep it to real video sizes.
  if (f.width == 0 || f.height == 0 || f.width > kMaxServedDimension ||
      f.height > kMaxServedDimension) {
    why = "unsupported picture size " + std::to_string(f.width) + "x" + std::to_string(f.height);
    return false;
  }
  plan.width = static_cast<int>(std::min<uint32_t>(f.width, INT32_MAX));
  plan.height = static_cast<int>(std::min<uint32_t>(f.height, INT32_MAX));
  switch (f.pixelType) {
    case PixelType::YUY2:
      if (request.container == Container::QuickTime) {
        plan.codec = AV_CODEC_ID_RAWVIDEO;
        plan.pixelFormat = AV_PIX_FMT_UYVY422;
        plan.codecTag = MKTAG('2', 'v', 'u', 'y');
      } else {
        plan.codec = AV_CODEC_ID_FFV1;
        plan.pixelFormat = AV_PIX_FMT_YUV422P;
      }
      return true;
    case PixelType::YV12:
      plan.codec = AV_CODEC_ID_FFV1;
      plan.pixelFormat = AV_PIX_FMT_YUV420P;
      return true;
    case PixelType::YUV444P8:
      plan.codec = AV_CODEC_ID_FFV1;
      plan.pixelFormat = AV_PIX_FMT_YUV444P;
      return true;
    case PixelType::YUV422P8:
      plan.codec = AV_CODEC_ID_FFV1;
      plan.pixelFormat = AV_PIX_FMT_YUV422P;
      return true;
    case PixelType::YUV444P16:
    case PixelType::YUV422P16: {
      // FFV1 keeps 9 to 16 significant bits as they are; the samples are
      // low-justified at the media's depth, as these formats hold them.
      const bool full = f.pixelType == PixelType::YUV444P16;
      switch (f.bitDepth) {
        case 9: plan.pixelFormat = full ? AV_PIX_FMT_YUV444P9LE : AV_PIX_FMT_YUV422P9LE; break;
        case 10: plan.pixelFormat = full ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV422P10LE; break;
        case 12: plan.pixelFormat = full ? AV_PIX_FMT_YUV444P12LE : AV_PIX_FMT_YUV422P12LE; break;
        case 14: plan.pixelFormat = full ? AV_PIX_FMT_YUV444P14LE : AV_PIX_FMT_YUV422P14LE; break;
        case 16: plan.pixelFormat = full ? AV_PIX_FMT_YUV444P16LE : AV_PIX_FMT_YUV422P16LE; break;
        default:
          why = std::to_string(f.bitDepth) + "-bit samples cannot be exported losslessly";
          return false;
      }
      plan.codec = AV_CODEC_ID_FFV1;
      return true;
    }
    case PixelType::RGB24:
      plan.codec = AV_CODEC_ID_FFV1;
      plan.pixelFormat = AV_PIX_FMT_BGR0;
      return true;
    case PixelType::RGBA32:
      plan.codec = AV_CODEC_ID_FFV1;
      plan.pixelFormat = AV_PIX_FMT_BGRA;
      return true;
    case PixelType::BGR24:
    case PixelType::BGR32:
      break;
  }
  why = "the media's codec is unknown, so its pictures are not known to be YUV: they cannot be "
        "exported";
  return false;
}

// ---- lossless pictures -------------------------------------------------------

// Unpacks a served picture (YUY2: Y0 Cb Y1 Cr; YV12: Y, V, U planes) into the
// encoder's frame.  Pure rearrangement: every sample keeps its value.
void fillFrame(const std::vector<uint8_t>& picture, const PictureFormat& f, AVFrame* frame) {
  const size_t w = f.width, h = f.height;
  if (f.pixelType == PixelType::RGB24 || f.pixelType == PixelType::RGBA32) {
    // R, G, B (, A) to the encoder's B, G, R, A (or 0) order.
    const size_t in = f.pixelType == PixelType::RGBA32 ? 4 : 3;
    for (size_t r = 0; r < h; ++r) {
      const uint8_t* s = picture.data() + r * w * in;
      uint8_t* o = frame->data[0] + r * size_t(frame->linesize[0]);
      for (size_t k = 0; k < w; ++k, s += in, o += 4) {
        o[0] = s[2];
        o[1] = s[1];
        o[2] = s[0];
        o[3] = in == 4 ? s[3] : 0;
      }
    }
    return;
  }
  if (f.pixelType == PixelType::YUV444P8 || f.pixelType == PixelType::YUV444P16 ||
      f.pixelType == PixelType::YUV422P16 || f.pixelType == PixelType::YUV422P8) {
    // Planes Y, Cb, Cr back to back, rows contiguous, in the encoder's order.
    const bool wide = f.pixelType == PixelType::YUV444P16 || f.pixelType == PixelType::YUV422P16;
    const size_t bytes = wide ? 2 : 1;
    const size_t cw =
        f.pixelType == PixelType::YUV422P16 || f.pixelType == PixelType::YUV422P8 ? (w + 1) / 2 : w;
    const uint8_t* s = picture.data();
    for (int plane = 0; plane < 3; ++plane) {
      const size_t rowBytes = (plane == 0 ? w : cw) * bytes;
      for (size_t r = 0; r < h; ++r, s += rowBytes)
        std::memcpy(frame->data[plane] + r * size_t(frame->linesize[plane]), s, rowBytes);
    }
    return;
  }
  if (frame->format == AV_PIX_FMT_UYVY422) {
    for (size_t r = 0; r < h; ++r) {
      const uint8_t* s = picture.data() + r * w * 2;
      uint8_t* o = frame->data[0] + r * size_t(frame->linesize[0]);
      for (size_t k = 0; k + 1 < w * 2; k += 2) {
        o[k] = s[k + 1];
        o[k + 1] = s[k];
      }
    }
  } else {
    PlanarView planes;
    for (int k = 0; k < 3; ++k) {
      planes.plane[k] = frame->data[k];
      planes.stride[k] = static_cast<size_t>(frame->linesize[k]);
    }
    if (frame->format == AV_PIX_FMT_YUV422P)
      yuy2ToPlanar422(picture.data(), f.width, f.height, planes);
    else  // YUV420P from YV12
      yv12ToPlanar420(picture.data(), f.width, f.height, planes);
  }
}

size_t servedPictureBytes(const PictureFormat& f) { return packedPictureBytes(f); }

// One decoding thread's frames from its own source.  Every picture starts
// zeroed, so what a source leaves unwritten cannot differ with the thread
// that read it.
class SourceReader final : public FrameReader {
 public:
  explicit SourceReader(FrameSource& source)
      : source_(source),
        // Room for the served picture and for what the source writes,
        // whichever is larger (a DV source writes its full 720-pixel rows).
        bytes_(std::max(servedPictureBytes(source.format()), source.pictureByteSize())) {}
  bool read(int64_t n, std::vector<uint8_t>& picture, std::string& error) override {
    picture.assign(bytes_, 0);
    if (source_.readFrame(static_cast<uint32_t>(n), picture.data(), picture.size())) return true;
    error = "frame " + std::to_string(n) + ": " + source_.error();
    return false;
  }

 private:
  FrameSource& source_;
  size_t bytes_;
};

// ---- sound -------------------------------------------------------------------

AVCodecID pcmCodec(SoundSampleFormat format) {
  switch (format) {
    case SoundSampleFormat::U8:
      return AV_CODEC_ID_PCM_U8;
    case SoundSampleFormat::S16LE:
      return AV_CODEC_ID_PCM_S16LE;
    case SoundSampleFormat::S16BE:
      return AV_CODEC_ID_PCM_S16BE;
    case SoundSampleFormat::S24LE:
      return AV_CODEC_ID_PCM_S24LE;
    case SoundSampleFormat::S24BE:
      return AV_CODEC_ID_PCM_S24BE;
    case SoundSampleFormat::S32LE:
      return AV_CODEC_ID_PCM_S32LE;
    case SoundSampleFormat::S32BE:
      return AV_CODEC_ID_PCM_S32BE;
    case SoundSampleFormat::F32LE:
      return AV_CODEC_ID_PCM_F32LE;
  }
  return AV_CODEC_ID_NONE;
}

// One sound track being written: the sample frames [first, end) of its media,
// handed to the muxer in step with the video.
struct SoundStream {
  SoundTrack* track = nullptr;
  AVStream* stream = nullptr;
  int64_t first = 0;
  int64_t end = 0;
  int64_t written = 0;  // sample frames written so far, from `first`
};

// Packets of at most this many sample frames (about 0.1 s at 48 kHz): the
// muxer interleaves by time, and smaller packets keep that close.
constexpr int64_t kMaxSoundPacketFrames = 4800;

// ---- the export --------------------------------------------------------------

// FFV1 slices per frame: what libavcodec's encoder picks by itself for
// version 3 (2x2), stated so that the layout never follows the thread count.
constexpr int kFfv1Slices = 4;

class Exporter {
 public:
  Exporter(FrameSource* source, const ExportRequest& request, const ExportProgress& progress,
           ExportSummary& summary, std::string& why)
      : source_(source), request_(request), progress_(progress), summary_(summary), why_(why) {}

  bool run(const std::vector<SoundTrack*>& sounds);
  bool runSoundOnly(const std::vector<SoundTrack*>& sounds);

 private:
  bool fail(std::string text) {
    why_ = std::move(text);
    return false;
  }
  bool setUpVideo();
  bool setUpSound(SoundTrack* track);
  bool writePacket(AVPacket* packet, AVStream* stream, AVRational from);
  // framesDone < 0: the rest of every track.
  bool writeSoundUpTo(int64_t framesDone);
  bool copyFrames();
  bool openReaders();
  bool encodeFrames();
  bool drainEncoder(bool flush);

  FrameSource* source_;  // null for a sound-only export
  const ExportRequest& request_;
  const ExportProgress& progress_;
  ExportSummary& summary_;
  std::string& why_;

  int64_t first_ = 0, last_ = 0;
  // The sound goes in whole unless frames were cut from the media: then it
  // is cut to the frames exported, with a note saying how much.
  bool wholeSound_ = true;
  int outputFd_ = -1;  // the sound-only export's file, which the muxer writes through
  AVRational frameTime_{1, 25};  // one frame: the video's time base
  VideoPlan plan_;
  Muxer muxer_;
  AVStream* video_ = nullptr;
  CodecContext encoder_;
  std::vector<SoundStream> sounds_;
  std::vector<uint8_t> soundBytes_;
  // Lossless: the decoding threads' media, their readers and the pipeline
  // over them (declared last: its threads stop before the readers go).
  std::vector<std::unique_ptr<ServedClip>> copies_;
  std::vector<std::unique_ptr<FrameReader>> readers_;
  FramePipeline pipeline_;
};

bool Exporter::setUpVideo() {
  AVFormatContext* format = muxer_.format();
  video_ = avformat_new_stream(format, nullptr);
  if (video_ == nullptr) return fail("out of memory");
  const VideoDescription& v = request_.video;
  // Matroska's reader rebuilds the pixel aspect from the display size,
  // reduced to terms of at most 255 (388:387 reads back as 1:1); QuickTime's
  // 'pasp' keeps any ratio.  Both get the ratio in those terms, so that the
  // two files say the same.
  AVRational sar{0, 1};
  if (v.sampleAspect.num > 0 && v.sampleAspect.den > 0)
    av_reduce(&sar.num, &sar.den, v.sampleAspect.num, v.sampleAspect.den, 255);
  AVCodecParameters* par = video_->codecpar;
  if (!plan_.copy) {
    const AVCodec* codec = avcodec_find_encoder(plan_.codec);
    if (codec == nullptr) return fail(std::string("libavcodec has no ") + avcodec_get_name(plan_.codec) + " encoder");
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) return fail("out of memory");
    AVCodecContext* e = encoder_.get();
    e->width = plan_.width;
    e->height = plan_.height;
    e->pix_fmt = plan_.pixelFormat;
    e->time_base = frameTime_;
    e->framerate = av_inv_q(frameTime_);
    e->sample_aspect_ratio = sar;
    e->field_order = avFieldOrder(plan_.fieldOrder);
    e->color_range = v.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    e->colorspace = v.system525 ? AVCOL_SPC_SMPTE170M : AVCOL_SPC_BT470BG;
    e->color_primaries = v.system525 ? AVCOL_PRI_SMPTE170M : AVCOL_PRI_BT470BG;
    e->color_trc = AVCOL_TRC_BT709;
    e->codec_tag = plan_.codecTag;
    if (plan_.codec == AV_CODEC_ID_FFV1) {
      // Version 3 with per-slice CRCs: the archival form, and every frame is
      // a key frame (gop 1) so that any frame can be cut or seeked to.
      av_opt_set_int(e->priv_data, "slicecrc", 1, 0);
      e->level = 3;
      e->gop_size = 1;
      // The encoder codes its slices on as many threads as the decoding
      // asked for: FFV1 costs far more than any of our decoders (bench_export),
      // so decoding threads alone would leave the encoder the whole wait.
      // The slice layout is fixed (kFfv1Slices), not taken from the thread
      // count, so the output is the same for every count.
      e->slices = kFfv1Slices;
      e->thread_type = FF_THREAD_SLICE;
      e->thread_count = std::clamp(request_.threads, 1, kFfv1Slices);
    }
    if (format->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int opened = avcodec_open2(e, codec, nullptr);
    if (opened < 0) return fail(std::string("cannot open the ") + codec->name + " encoder: " + avError(opened));
    if (avcodec_parameters_from_context(par, e) < 0) return fail("out of memory");
  } else {
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = plan_.codec;
    par->width = plan_.width;
    par->height = plan_.height;
    par->format = plan_.pixelFormat;
    par->sample_aspect_ratio = sar;
    par->field_order = avFieldOrder(plan_.fieldOrder);
    par->color_range = v.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    par->color_space = v.system525 ? AVCOL_SPC_SMPTE170M : AVCOL_SPC_BT470BG;
    // QuickTime stores colour as primaries, transfer and matrix together
    // ('colr' nclc): those of the system (6-1-6 or 5-1-6), as its own
    // writers label standard-definition video; the curve is BT.601's, which
    // is BT.709's.
    par->color_primaries = v.system525 ? AVCOL_PRI_SMPTE170M : AVCOL_PRI_BT470BG;
    par->color_trc = AVCOL_TRC_BT709;
    par->video_delay = plan_.reorderDelay;
  }
  par->codec_tag = plan_.codecTag;
  video_->sample_aspect_ratio = sar;
  video_->time_base = frameTime_;
  video_->avg_frame_rate = av_inv_q(frameTime_);
  video_->r_frame_rate = av_inv_q(frameTime_);
  if (!request_.title.empty()) av_dict_set(&video_->metadata, "title", request_.title.c_str(), 0);
  summary_.copied = plan_.copy;
  summary_.videoCodec = avcodec_get_name(plan_.codec);
  return true;
}

bool Exporter::setUpSound(SoundTrack* track) {
  AVFormatContext* format = muxer_.format();
  const AVCodecID codec = pcmCodec(track->sampleFormat());
  if (avformat_query_codec(format->oformat, codec, FF_COMPLIANCE_NORMAL) != 1)
    return fail(std::string(containerName(request_.container)) + " cannot hold " +
                avcodec_get_name(codec) + " sound");
  const uint32_t rate = track->sampleRate();
  const uint32_t channels = track->channels();
  if (rate == 0 || rate > 768000 || channels == 0 || channels > 64)
    return fail("a sound track has " + std::to_string(channels) + " channels at " +
                std::to_string(rate) + " Hz, which cannot be exported");
  AVStream* stream = avformat_new_stream(format, nullptr);
  if (stream == nullptr) return fail("out of memory");
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = codec;
  par->sample_rate = static_cast<int>(rate);
  av_channel_layout_default(&par->ch_layout, static_cast<int>(channels));
  par->bits_per_coded_sample = 8 * soundSampleBytes(track->sampleFormat());
  par->block_align = static_cast<int>(channels) * soundSampleBytes(track->sampleFormat());
  stream->time_base = AVRational{1, static_cast<int>(rate)};
  const std::string title = track->title();
  if (!title.empty()) av_dict_set(&stream->metadata, "title", title.c_str(), 0);
  // QuickTime keeps a track's name as its handler's name, not as a title.
  if (!title.empty() && request_.container == Container::QuickTime)
    av_dict_set(&stream->metadata, "handler_name", title.c_str(), 0);

  // The sound that plays with the exported frames: from the first frame's
  // time to the last frame's end, as far as the media goes.
  SoundStream s;
  s.track = track;
  s.stream = stream;
  const int64_t length = track->sampleFrames();
  s.end = length;
  if (!wholeSound_) {
    const int64_t perFrameNum = int64_t{frameTime_.num} * rate;  // samples x den per frame
    s.first = std::min(length, av_rescale(first_, perFrameNum, frameTime_.den));
    s.end = std::min(length, av_rescale(last_ + 1, perFrameNum, frameTime_.den));
    if (s.first > 0 || s.end < length) {
      char note[256];
      std::snprintf(note, sizeof note,
                    "sound track %d%s%s%s: %.3f s before and %.3f s after the exported frames "
                    "were cut (%.3f s of %.3f s kept)",
                    static_cast<int>(sounds_.size()) + 1, title.empty() ? "" : " (\"",
                    title.c_str(), title.empty() ? "" : "\")", double(s.first) / rate,
                    double(length - s.end) / rate, double(s.end - s.first) / rate,
                    double(length) / rate);
      summary_.notes.push_back(note);
    }
  }
  sounds_.push_back(s);
  return true;
}

bool Exporter::writePacket(AVPacket* packet, AVStream* stream, AVRational from) {
  packet->stream_index = stream->index;
  av_packet_rescale_ts(packet, from, stream->time_base);
  const int written = av_interleaved_write_frame(muxer_.format(), packet);
  if (written < 0) return fail("cannot write the output: " + avError(written));
  return true;
}

// Writes each sound track up to the end time of the first framesDone video
// frames (all of it when framesDone covers the range).
bool Exporter::writeSoundUpTo(int64_t framesDone) {
  for (SoundStream& s : sounds_) {
    const uint32_t rate = s.track->sampleRate();
    const int64_t until =
        framesDone < 0 ? s.end
                       : std::min(s.end, s.first + av_rescale(framesDone, int64_t{frameTime_.num} * rate,
                                                              frameTime_.den));
    while (s.first + s.written < until) {
      const int64_t at = s.first + s.written;
      const auto count = static_cast<uint32_t>(std::min(until - at, kMaxSoundPacketFrames));
      std::string why;
      if (!s.track->readSamples(at, count, soundBytes_, why)) return fail(why);
      const size_t expected = size_t{count} * s.track->channels() *
                              static_cast<size_t>(soundSampleBytes(s.track->sampleFormat()));
      if (soundBytes_.size() != expected)
        return fail("a sound track gave " + std::to_string(soundBytes_.size()) + " bytes for " +
                    std::to_string(count) + " sample frames (" + std::to_string(expected) +
                    " expected)");
      Packet packet(av_packet_alloc());
      if (!packet || av_new_packet(packet.get(), static_cast<int>(expected)) < 0) return fail("out of memory");
      std::memcpy(packet->data, soundBytes_.data(), expected);
      packet->pts = packet->dts = s.written;
      packet->duration = count;
      packet->flags |= AV_PKT_FLAG_KEY;
      if (!writePacket(packet.get(), s.stream, AVRational{1, static_cast<int>(rate)})) return false;
      s.written += count;
    }
  }
  return true;
}

bool Exporter::copyFrames() {
  Packet packet(av_packet_alloc());
  if (!packet) return fail("out of memory");
  StoredFrame frame;
  const int64_t total = last_ - first_ + 1;
  for (int64_t n = first_; n <= last_; ++n) {
    if (!source_->readStoredFrame(static_cast<uint32_t>(n), frame))
      return fail(std::string("frame ") + std::to_string(n) + ": " + source_->error());
    if (plan_.markVideoRange) frame.bytes = markVideoRange(frame.bytes);
    if (frame.bytes.empty() || frame.bytes.size() > INT32_MAX)
      return fail("frame " + std::to_string(n) + " has no stored bytes");
    if (av_new_packet(packet.get(), static_cast<int>(frame.bytes.size())) < 0) return fail("out of memory");
    std::memcpy(packet->data, frame.bytes.data(), frame.bytes.size());
    // Decoding order is stored order; a frame shows at its display number.
    // With reordering every decoding time moves back by the delay so that no
    // frame is decoded after it shows.
    packet->pts = frame.displayNumber - first_;
    packet->dts = n - first_ - plan_.reorderDelay;
    packet->duration = 1;
    if (frame.key) packet->flags |= AV_PKT_FLAG_KEY;
    if (!writePacket(packet.get(), video_, frameTime_)) return false;
    av_packet_unref(packet.get());
    const int64_t done = n - first_ + 1;
    if (!writeSoundUpTo(done)) return false;
    if (progress_ && !progress_(done, total)) return fail("interrupted");
  }
  summary_.frames = total;
  return true;
}

bool Exporter::drainEncoder(bool flush) {
  if (flush) avcodec_send_frame(encoder_.get(), nullptr);
  Packet packet(av_packet_alloc());
  if (!packet) return fail("out of memory");
  for (;;) {
    const int got = avcodec_receive_packet(encoder_.get(), packet.get());
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return fail("the video encoder failed: " + avError(got));
    if (!writePacket(packet.get(), video_, encoder_->time_base)) return false;
    av_packet_unref(packet.get());
  }
}

bool Exporter::openReaders() {
  const int threads = static_cast<int>(std::min<int64_t>(
      usefulDecodeThreads(request_.codecKind, request_.threads), last_ - first_ + 1));
  if (threads <= 1 || !request_.openCopy) {
    readers_.push_back(std::make_unique<SourceReader>(*source_));
    return true;
  }
  for (int k = 0; k < threads; ++k) {
    std::unique_ptr<ServedClip> copy = request_.openCopy(why_);
    if (!copy) return false;
    FrameSource* source = copy->servedSource();
    // The copy must serve the very pictures the plan was made for.
    if (source == nullptr || source->format().width != source_->format().width ||
        source->format().height != source_->format().height ||
        source->format().pixelType != source_->format().pixelType ||
        source->frameCount() != source_->frameCount())
      return fail("a second opening of the file serves other media");
    readers_.push_back(std::make_unique<SourceReader>(*source));
    copies_.push_back(std::move(copy));
  }
  return true;
}

bool Exporter::encodeFrames() {
  const PictureFormat& f = source_->format();
  Frame frame(av_frame_alloc());
  if (!frame) return fail("out of memory");
  frame->format = plan_.pixelFormat;
  frame->width = plan_.width;
  frame->height = plan_.height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return fail("out of memory");
  std::vector<FrameReader*> readers;
  for (auto& r : readers_) readers.push_back(r.get());
  pipeline_.start(readers, first_, last_);
  std::vector<uint8_t> picture;
  std::string error;
  const int64_t total = last_ - first_ + 1;
  for (int64_t n = first_; n <= last_; ++n) {
    if (!pipeline_.next(picture, error)) return fail(error);
    if (av_frame_make_writable(frame.get()) < 0) return fail("out of memory");
    fillFrame(picture, f, frame.get());
    frame->pts = n - first_;
    frame->interlaced_frame = plan_.fieldOrder == FieldOrder::TopFirst ||
                              plan_.fieldOrder == FieldOrder::BottomFirst;
    frame->top_field_first = plan_.fieldOrder == FieldOrder::TopFirst;
    const int sent = avcodec_send_frame(encoder_.get(), frame.get());
    if (sent < 0) return fail("the video encoder failed: " + avError(sent));
    if (!drainEncoder(false)) return false;
    const int64_t done = n - first_ + 1;
    if (!writeSoundUpTo(done)) return false;
    if (progress_ && !progress_(done, total)) return fail("interrupted");
  }
  pipeline_.stop();
  summary_.frames = total;
  return drainEncoder(true);
}

bool Exporter::run(const std::vector<SoundTrack*>& sounds) {
  const int64_t count = source_->frameCount();
  if (count <= 0) return fail("the media has no frames");
  first_ = request_.firstFrame;
  last_ = request_.lastFrame < 0 ? count - 1 : request_.lastFrame;
  if (first_ < 0 || first_ > last_ || last_ >= count)
    return fail("frames " + std::to_string(first_) + ".." + std::to_string(last_) +
                " are outside the media (0.." + std::to_string(count - 1) + ")");
  if (last_ > INT32_MAX) return fail("the media has more frames than can be exported");
  wholeSound_ = first_ == 0 && last_ == count - 1;
  const Rational rate = request_.video.frameRate;
  if (rate.num <= 0 || rate.den <= 0 || rate.num > INT32_MAX || rate.den > INT32_MAX)
    return fail("the media has no usable frame rate");
  frameTime_ = AVRational{static_cast<int>(rate.den), static_cast<int>(rate.num)};

  if (!planVideo(*source_, request_, plan_, why_)) return false;
  if (plan_.reorderDelay > 0 && plan_.copy && (first_ != 0 || last_ != count - 1))
    return fail("a long-GOP MPEG-2 copy cannot start or end inside the stream; export the "
                "whole media, or use --video lossless");

  // Everything that can be refused is refused before a file exists.
  if (!plan_.copy && !openReaders()) return false;
  TemporaryOutput output;
  int fd = -1;
  const bool streamed = TemporaryOutput::streamed(request_.outputPath);
  if (!muxer_.open(request_.container, &fd, streamed, why_)) return false;
  AVFormatContext* format = muxer_.format();
  // Copies must fit a mapping the container defines.  Matroska holds video
  // with no codec ID of its own (DV) through its Video for Windows mapping
  // (V_MS/VFW/FOURCC), which libavformat counts as unofficial but writes and
  // reads.  The lossless encodings are our own choice and fit by design (FFV1
  // in QuickTime carries its FourCC, as libavformat writes and reads it).
  const int compliance = request_.container == Container::Matroska ? FF_COMPLIANCE_UNOFFICIAL
                                                                   : FF_COMPLIANCE_NORMAL;
  if (plan_.copy && avformat_query_codec(format->oformat, plan_.codec, compliance) != 1)
    return fail(std::string(containerName(request_.container)) + " cannot hold " +
                avcodec_get_name(plan_.codec) + " video; use --video lossless");
  if (!setUpVideo()) return false;
  for (SoundTrack* track : sounds)
    if (!setUpSound(track)) return false;
  if (!request_.title.empty()) av_dict_set(&format->metadata, "title", request_.title.c_str(), 0);
  // libavformat's "timecode": QuickTime writes it as a timecode track, Matroska
  // as a tag; both read back as the file's or the video stream's timecode.
  if (!request_.timecode.empty()) {
    av_dict_set(&format->metadata, "timecode", request_.timecode.c_str(), 0);
    av_dict_set(&video_->metadata, "timecode", request_.timecode.c_str(), 0);
  }

  if (!output.create(request_.outputPath, why_)) return false;
  fd = output.fd();
  AVDictionary* options = nullptr;
  // QuickTime patches its index in at the end; a stream that cannot seek
  // gets the fragmented form (an empty 'moov', then a fragment per key
  // frame), which is whole as it arrives.
  if (request_.container == Container::QuickTime)
    av_dict_set(&options, "movflags",
                streamed ? "+write_colr+frag_keyframe+empty_moov+default_base_moof" : "+write_colr", 0);
  // libavformat's CRC-32 elements in every Matroska cluster are optional and
  // checked by few readers, yet cost more than the rest of a copy together
  // (bench_export: a copy took 4-6x a plain file copy with them, about 2x
  // without).  FFV1 carries its own slice CRCs.
  if (request_.container == Container::Matroska) av_dict_set(&options, "write_crc32", "0", 0);
  // Reproducible: no random segment UID, no date, no library version.
  if (request_.reproducible) format->flags |= AVFMT_FLAG_BITEXACT;
  const int header = avformat_write_header(format, &options);
  av_dict_free(&options);
  if (header < 0) return fail("cannot start the output: " + avError(header));
  if (!(plan_.copy ? copyFrames() : encodeFrames())) return false;
  // Sound longer than the picture goes on after its last frame.
  if (!writeSoundUpTo(-1)) return false;
  const int trailer = av_write_trailer(format);
  if (trailer < 0) return fail("cannot finish the output: " + avError(trailer));
  avio_flush(format->pb);
  if (format->pb->error < 0) return fail("cannot write the output: " + avError(format->pb->error));
  summary_.sounds = static_cast<int>(sounds_.size());
  return output.commit(why_);
}

bool Exporter::runSoundOnly(const std::vector<SoundTrack*>& sounds) {
  if (sounds.empty()) return fail("there is no sound media to export");
  wholeSound_ = true;
  const bool streamed = TemporaryOutput::streamed(request_.outputPath);
  if (!muxer_.open(request_.container, &outputFd_, streamed, why_)) return false;
  AVFormatContext* format = muxer_.format();
  for (SoundTrack* track : sounds)
    if (!setUpSound(track)) return false;
  if (!request_.title.empty()) av_dict_set(&format->metadata, "title", request_.title.c_str(), 0);
  TemporaryOutput output;
  if (!output.create(request_.outputPath, why_)) return false;
  outputFd_ = output.fd();
  AVDictionary* options = nullptr;
  if (request_.container == Container::Matroska) av_dict_set(&options, "write_crc32", "0", 0);
  if (request_.container == Container::QuickTime && streamed)
    av_dict_set(&options, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
  const int header = avformat_write_header(format, &options);
  av_dict_free(&options);
  if (header < 0) return fail("cannot start the output: " + avError(header));
  if (!writeSoundUpTo(-1)) return false;
  const int trailer = av_write_trailer(format);
  if (trailer < 0) return fail("cannot finish the output: " + avError(trailer));
  avio_flush(format->pb);
  if (format->pb->error < 0) return fail("cannot write the output: " + avError(format->pb->error));
  summary_.sounds = static_cast<int>(sounds_.size());
  return output.commit(why_);
}

}  // namespace

int soundSampleBytes(SoundSampleFormat format) {
  switch (format) {
    case SoundSampleFormat::U8:
      return 1;
    case SoundSampleFormat::S16LE:
    case SoundSampleFormat::S16BE:
      return 2;
    case SoundSampleFormat::S24LE:
    case SoundSampleFormat::S24BE:
      return 3;
    case SoundSampleFormat::S32LE:
    case SoundSampleFormat::S32BE:
    case SoundSampleFormat::F32LE:
      return 4;
  }
  return 0;
}

void showOnlyLibavErrors() { av_log_set_level(AV_LOG_ERROR); }

std::vector<std::pair<std::string, std::string>> exportLibraryVersions() {
  auto text = [](unsigned v) {
    return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
           std::to_string(AV_VERSION_MICRO(v));
  };
  return {{"libavformat", text(avformat_version())},
          {"libavcodec", text(avcodec_version())},
          {"libavutil", text(avutil_version())}};
}

bool containerForPath(const std::string& path, Container& container) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "mkv" || extension == "mka") container = Container::Matroska;
  else if (extension == "mov") container = Container::QuickTime;
  else return false;
  return true;
}

const char* containerName(Container container) {
  switch (container) {
    case Container::Matroska: return "Matroska";
    case Container::QuickTime: return "QuickTime";
    case Container::Nut: return "NUT";
  }
  return "?";
}

bool exportMedia(FrameSource& source, const ExportRequest& request,
                 const std::vector<SoundTrack*>& sounds, const ExportProgress& progress,
                 ExportSummary& summary, std::string& why) {
  summary = ExportSummary{};
  Exporter exporter(&source, request, progress, summary, why);
  return exporter.run(sounds);
}

bool exportSoundOnly(const ExportRequest& request, const std::vector<SoundTrack*>& sounds,
                     ExportSummary& summary, std::string& why) {
  summary = ExportSummary{};
  const ExportProgress none;
  Exporter exporter(nullptr, request, none, summary, why);
  return exporter.runSoundOnly(sounds);
}

}  // namespace omfsrc::exporting
