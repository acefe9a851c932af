// The clip against a scripted library (ClipOpener): argument defaults, VideoInfo mapping,
// levels decision, error texts, path handling and how pictures reach host
// frames of any pitch.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/omf_input_clip.h"
#include "platform/host/mini_host.h"
#include "platform/paths/paths.h"
#include "scripted_media.h"

namespace omfsrc::host {
namespace {

using frameserver::AVSValue;
using frameserver::FrameOptions;
using frameserver::errorText;
using frameserver::MiniHost;
using frameserver::PClip;
using frameserver::PLANAR_U;
using frameserver::PLANAR_V;
using frameserver::VideoInfo;
using testing::patternByte;
using testing::readerScript;

// The default descriptor is 720 wide with the given height (576 unless set), stored and displayed
// sizes equal, 25 fps, 5 frames and reference levels 16/235. Layout 1 is the default.
MediaDescriptor pal720(int32_t layout = 1, uint32_t displayHeight = 576) {
  MediaDescriptor d;
  d.frameLayout = layout;
  d.DisplayWidth = d.StoredWidth = 720;
  d.DisplayHeight = d.StoredHeight = displayHeight;
  d.sampleRate = {25, 1};
  d.frameCount = 5;
  d.blackReferenceLevel = 16;
  d.whiteReferenceLevel = 235;
  return d;
}

// Each test starts from a reset reader script holding pal720. hostWith registers createOmfInput
// with the scripted opener as its user data. open creates a default host first if none exists yet.
class ClipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::resetReaderScript();
    readerScript().descriptor = pal720();
  }
  MiniHost& hostWith(FrameOptions options = {}) {
    host_ = std::make_unique<MiniHost>(options);
    host_->AddFunction(kFunctionName, kFunctionSignature, createOmfInput,
                       const_cast<ClipOpener*>(&testing::scriptedOpener()));
    return *host_;
  }
  PClip open(std::vector<AVSValue> args, MiniHost::NamedArgs named = {}) {
    if (!host_) hostWith();
    return host_->invoke(kFunctionName, args, named).AsClip();
  }
  // The text of the host error that `f` raises.
  template <typename F>
  std::string errorOf(F f) {
    // Only AvisynthError is turned into text. Any other exception propagates and fails the test,
    // and a call that raises nothing returns "(no error)".
    try {
      f();
    } catch (const AvisynthError& e) {
      return errorText(e);
    }
    return "(no error)";
  }
  std::unique_ptr<MiniHost> host_;
};

// When order is absent or undefined, the field order passed to the reader is -1. A value such as 7
// passes through unchecked, and info=1 causes exactly one info open.
TEST_F(ClipTest, ArgumentDefaultsAndKinds) {
  struct Case {
    const char* name;
    std::vector<AVSValue> args;
    MiniHost::NamedArgs named;
    int fieldOrder;
    bool info;
  };
  const Case cases[] = {
      {"file only", {"/m/a.omf"}, {}, -1, false},
      {"order 0", {"/m/a.omf", 0}, {}, 0, false},
      {"order 1 by name", {"/m/a.omf"}, {{"order", 1}}, 1, false},
      {"odd order passes unchanged", {"/m/a.omf", 7}, {}, 7, false},
      {"info by name", {"/m/a.omf"}, {{"info", 1}}, -1, true},
      {"undefined order", {"/m/a.omf", AVSValue()}, {}, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset is needed because counters such as openInfoCalls build up across opens.
    testing::resetReaderScript();
    readerScript().descriptor = pal720();
    PClip clip = open(c.args, c.named);
    ASSERT_TRUE(clip);
    // The reader records the field order only when it reads, so a frame must be fetched before
    // that check.
    host_->getFrame(clip, 0);
    EXPECT_EQ(readerScript().fieldOrderAtRead, c.fieldOrder);
    EXPECT_EQ(readerScript().openInfoCalls, c.info ? 1 : 0);
    EXPECT_EQ(readerScript().openedPath, "/m/a.omf");
  }
}

// Calling createOmfInput directly bypasses the host's signature check, so a string, a float and a
// bool arrive where ints are expected. Each one falls back to its default: order -1, no info and
// no levels.
TEST_F(ClipTest, ArgumentsOfAnotherKindTakeTheDefault) {
  // A host that does not check kinds (the array goes straight to the callback).
  hostWith();
  const AVSValue elements[] = {"/m/a.omf", "1", 2.5, true};
  AVSValue args(elements, 4);
  PClip clip = createOmfInput(args, const_cast<ClipOpener*>(&testing::scriptedOpener()),
                              host_.get()).AsClip();
  host_->getFrame(clip, 0);
  EXPECT_EQ(readerScript().fieldOrderAtRead, -1);
  EXPECT_EQ(readerScript().openInfoCalls, 0);
  EXPECT_FALSE(dynamic_cast<OmfInputClip&>(*clip).levelsActive());
}

TEST_F(ClipTest, MissingFileIsAClearErrorBeforeAnyOpen) {
  EXPECT_EQ(errorOf([&] { open({}); }), "OMFInput: no file given");
  EXPECT_EQ(readerScript().openedPath, "");
}

// Only layout 2 doubles the display height (243 becomes 486). Mpeg2 gives YV12, the unknown codec
// gives BGR24 and the other codecs give YUY2. The frame rate is taken from sampleRate 2997/100.
TEST_F(ClipTest, VideoInfoFollowsDescriptorAndCodec) {
  struct Case {
    CodecKind codec;
    int32_t layout;
    uint32_t displayHeight;
    int pixelType;
    int height;
  };
  const Case cases[] = {
      {CodecKind::Uncompressed, 1, 486, VideoInfo::CS_YUY2, 486},
      {CodecKind::Jfif, 2, 243, VideoInfo::CS_YUY2, 486},  // two fields make one frame
      {CodecKind::DvNtsc, 2, 240, VideoInfo::CS_YUY2, 480},
      {CodecKind::DvPal, 1, 576, VideoInfo::CS_YUY2, 576},
      {CodecKind::Mpeg2, 2, 288, VideoInfo::CS_YV12, 576},
      {CodecKind::Unknown, 1, 486, VideoInfo::CS_BGR24, 486},
      {CodecKind::Uncompressed, 3, 288, VideoInfo::CS_YUY2, 288},  // only layout 2 doubles
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "codec " << static_cast<int>(c.codec) << " layout " << c.layout);
    readerScript().codecKind = c.codec;
    MediaDescriptor d = pal720(c.layout, c.displayHeight);
    d.sampleRate = {2997, 100};
    d.frameCount = 6;
    readerScript().descriptor = d;
    PClip clip = open({"/m/a.omf"});
    const VideoInfo& vi = clip->GetVideoInfo();
    EXPECT_EQ(vi.width, 720);
    EXPECT_EQ(vi.height, c.height);
    EXPECT_EQ(vi.pixel_type, c.pixelType);
    EXPECT_EQ(vi.fps_numerator, 2997u);
    EXPECT_EQ(vi.fps_denominator, 100u);
    EXPECT_EQ(vi.num_frames, 6);
    EXPECT_EQ(vi.audio_samples_per_second, 0);
    EXPECT_FALSE(vi.IsFieldBased());
    EXPECT_EQ(clip->GetVersion(), 3);  // the 2.5 interface
    EXPECT_FALSE(clip->GetParity(0));
    EXPECT_FALSE(clip->GetParity(3));
  }
}

// Plain truncation to 32 bits would turn 2^32 + 5 into 5. Instead it is clamped to INT32_MAX, and
// a negative count becomes 0.
TEST_F(ClipTest, FrameCountBeyondIntIsClampedNotWrapped) {
  readerScript().descriptor.frameCount = (int64_t{1} << 32) + 5;
  EXPECT_EQ(open({"/m/a.omf"})->GetVideoInfo().num_frames, INT32_MAX);
  readerScript().descriptor.frameCount = -3;
  EXPECT_EQ(open({"/m/a.omf"})->GetVideoInfo().num_frames, 0);
}

// The refusal still tears down the opened reader, and does so exactly once.
TEST_F(ClipTest, AbsurdPictureSizeIsRefused) {
  readerScript().descriptor.DisplayWidth = 0xFFFFFFFFu;
  EXPECT_NE(errorOf([&] { open({"/m/a.omf"}); }).find("unsupported picture size"),
            std::string::npos);
  EXPECT_EQ(readerScript().teardowns, 1);
}

// Levels is the third positional argument. It is active only when it is nonzero and the stored
// levels are not already 0/255, and any nonzero value such as 5 counts as on.
TEST_F(ClipTest, LevelsAreBuiltOnlyWhenAskedAndNeeded) {
  struct Case {
    int levels;
    uint32_t black, white;
    bool active;
  };
  const Case cases[] = {
      {1, 16, 235, true}, {1, 0, 254, true}, {1, 0, 255, false},
      {0, 16, 235, false}, {5, 16, 235, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.levels << " " << c.black << "/" << c.white);
    readerScript().descriptor.blackReferenceLevel = c.black;
    readerScript().descriptor.whiteReferenceLevel = c.white;
    PClip clip = open({"/m/a.omf", AVSValue(), c.levels});
    auto& omf = dynamic_cast<OmfInputClip&>(*clip);
    EXPECT_EQ(omf.levelsActive(), c.active);
    auto frame = host_->getFrame(clip, 2);
    // Byte 0 of the frame is luma: mapped exactly when levels are active.
    const uint8_t raw = patternByte(2, 0);
    EXPECT_EQ(frame->GetReadPtr()[0], c.active ? omf.levelsTable().lumaMap[raw] : raw);
  }
}

// The reader's text must come back exactly as given, with no formatting applied. Teardown runs
// once even though the open failed.
TEST_F(ClipTest, FailedOpenRaisesTheReaderTextVerbatimAndReleasesTheReader) {
  readerScript().openResult = -1;
  readerScript().openErrorText = "omfsOpenFile error: 5 %s %n";  // a format would crash
  EXPECT_EQ(errorOf([&] { open({"/m/a.omf"}); }), "omfsOpenFile error: 5 %s %n");
  EXPECT_EQ(readerScript().teardowns, 1);

  // When the open still fails but the reader gives no text, the message is the fixed "No Error".
  readerScript().openResult = 0;
  readerScript().openErrorText = "";
  EXPECT_EQ(errorOf([&] { open({"/m/a.omf"}); }), "No Error");
}

// Frame 5 is past the last index 4 of a 5-frame clip. The message is "Cannot Read Frame: N", a
// newline, then the reader's text.
TEST_F(ClipTest, FrameErrorCarriesNumberAndReaderText) {
  PClip clip = open({"/m/a.omf"});
  EXPECT_EQ(errorOf([&] { host_->getFrame(clip, 5); }),
            "Cannot Read Frame: 5\nRequested frame 5 is greater than Framecount 5");
  // A read that fails without a message of its own shows the text the mob
  // walk left behind.
  readerScript().textAfterOpen = "Bad Media Index";
  readerScript().failReadsWithoutText = true;
  PClip empty = open({"/m/a.omf"});
  EXPECT_EQ(errorOf([&] { host_->getFrame(empty, 0); }), "Cannot Read Frame: 0\nBad Media Index");
  // Dropping both clips releases both readers, so two opens end with two teardowns.
  clip = PClip();
  empty = PClip();
  EXPECT_EQ(readerScript().teardowns, 2);
}

// An allocation that fails below the clip (sizes a damaged file asks for)
// reaches the host as its own error, never as a C++ exception of ours.
TEST_F(ClipTest, ExceptionsFromTheLibraryBecomeHostErrors) {
  // A throwing open becomes "OMFInput: out of memory". A throwing read adds "out of memory" after
  // the frame line.
  readerScript().openThrows = true;
  EXPECT_EQ(errorOf([&] { open({"/m/a.omf"}); }), "OMFInput: out of memory");
  readerScript().openThrows = false;
  PClip clip = open({"/m/a.omf"});
  readerScript().readsThrow = true;
  EXPECT_EQ(errorOf([&] { host_->getFrame(clip, 0); }), "Cannot Read Frame: 0\nout of memory");
}

TEST_F(ClipTest, NoExceptionButTheHostsLeavesTheClip) {
  // Anything else thrown through the host's GetFrame ends its process.
  struct Case {
    std::function<void()> raise;
    const char* text;
  };
  // std::bad_alloc becomes "out of memory", another std::exception shows its what() text, and
  // anything else becomes "internal error".
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, "Cannot Read Frame: 1\nout of memory"},
      {[] { throw std::runtime_error("decoder fault"); }, "Cannot Read Frame: 1\ndecoder fault"},
      {[] { throw 7; }, "Cannot Read Frame: 1\ninternal error"},
  };
  PClip clip = open({"/m/a.omf"});
  for (const auto& c : cases) {
    readerScript().throwOnRead = c.raise;
    EXPECT_EQ(errorOf([&] { host_->getFrame(clip, 1); }), c.text);
  }
  // Once throwing stops, the same clip serves frames again.
  readerScript().throwOnRead = nullptr;
  EXPECT_NO_THROW(host_->getFrame(clip, 1));  // the clip still serves
}

TEST_F(ClipTest, RelativePathsResolveAgainstTheCurrentDirectory) {
  // A relative name is joined to the current directory. The info report is named after the file's
  // base name plus "_avs_Info.txt" and placed in the current directory.
  const std::string cwd = paths::currentDirectory().value();
  open({"clip.omf"}, {{"info", 1}});
  EXPECT_EQ(readerScript().openedPath, cwd + "/clip.omf");
  EXPECT_EQ(readerScript().infoName, cwd + "/clip.omf_avs_Info.txt");

  // The report takes only the base name, whatever directories the file is in.
  open({"/elsewhere/../up/x.omf"}, {{"info", 1}});
  EXPECT_EQ(readerScript().infoName, cwd + "/x.omf_avs_Info.txt");
}

TEST_F(ClipTest, OverlongPathIsRefusedNotTruncated) {
  // The name is 305 characters long, above the 259 limit, so it must be refused rather than
  // shortened, and no open is attempted.
  const std::string longName = "/" + std::string(300, 'a') + ".omf";
  EXPECT_NE(errorOf([&] { open({longName.c_str()}); }).find("longer than 259"), std::string::npos);
  EXPECT_EQ(readerScript().openedPath, "");  // nothing was opened
}

// The same picture must reach the host whatever its frame layout: packed
// frames are written in place, padded ones through a copy that leaves the
// padding alone.
TEST_F(ClipTest, PictureIsTheSameForAnyPitchAndPaddingIsUntouched) {
  struct Case {
    CodecKind codec;
    int32_t layout;
    uint32_t displayHeight;
  };
  const Case cases[] = {
      {CodecKind::Uncompressed, 1, 486}, {CodecKind::Jfif, 2, 243}, {CodecKind::Mpeg2, 2, 288},
      {CodecKind::Mpeg2, 1, 485},  // odd height: chroma has (H + 1) / 2 rows
      {CodecKind::Unknown, 1, 16},
  };
  // The fields are pitch alignment, extra pitch bytes and padding fill, in that order.
  const FrameOptions layouts[] = {
      {1, 0, 0xEE},    // packed: pitch == row
      {16, 0, 0xEE},   // aligned rows (YV12 chroma 360 -> 368)
      {16, 40, 0xEE},  // pitch well beyond the row
  };
  for (const auto& c : cases) {
    for (const auto& layout : layouts) {
      SCOPED_TRACE(::testing::Message() << "codec " << static_cast<int>(c.codec) << " height " << c.displayHeight
                                      << " align " << layout.pitchAlign << " extra "
                                      << layout.extraPitch);
      testing::resetReaderScript();
      readerScript().codecKind = c.codec;
      readerScript().descriptor = pal720(c.layout, c.displayHeight);
      hostWith(layout);
      PClip clip = open({"/m/a.omf"});
      const VideoInfo& vi = clip->GetVideoInfo();
      auto frame = host_->getFrame(clip, 3);
      const size_t w = vi.width, h = vi.height;

      struct PlaneCheck {
        int plane;
        size_t srcOffset, srcRow, rows;
      };
      std::vector<PlaneCheck> planes;
      if (vi.IsPlanar()) {
        // YV12 chroma is w/2 by (h + 1)/2. For example, 720x485 gives 360x243. In the reader's
        // picture V follows luma at offset w*h and U follows V, while the frame orders them by
        // plane id.
        const size_t cw = w / 2, ch = (h + 1) / 2;
        planes = {{0, 0, w, h}, {PLANAR_V, w * h, cw, ch}, {PLANAR_U, w * h + cw * ch, cw, ch}};
      } else {
        planes = {{0, 0, static_cast<size_t>(frame->GetRowSize()), h}};
      }
      // written is the number of bytes the scripted reader produced: pictureBytes when it is set,
      // otherwise the packed size for the codec and descriptor.
      const size_t written = readerScript().pictureBytes
                                 ? readerScript().pictureBytes
                                 : testing::packedPictureBytes(c.codec, readerScript().descriptor);
      for (const auto& p : planes) {
        const uint8_t* base = frame->GetReadPtr(p.plane);
        const size_t pitch = frame->GetPitch(p.plane), row = frame->GetRowSize(p.plane);
        ASSERT_EQ(row, p.srcRow);
        ASSERT_EQ(static_cast<size_t>(frame->GetHeight(p.plane)), p.rows);
        for (size_t r = 0; r < p.rows; ++r) {
          for (size_t i = 0; i < pitch; ++i) {
            const size_t src = p.srcOffset + r * p.srcRow + i;
            // Past what the reader wrote (the unknown codec's YUY2 picture in
            // a 3-byte-per-pixel frame) the content is not defined.
            if (i < row && src >= written) continue;
            // Bytes past the row must still hold the host's 0xEE fill, and every visible byte must
            // equal the reader's byte at the same packed offset.
            const uint8_t want = i >= row ? 0xEE : patternByte(3, src);
            ASSERT_EQ(base[r * pitch + i], want) << "plane " << p.plane << " row " << r << " byte " << i;
          }
        }
      }
    }
  }
}

TEST_F(ClipTest, PackedFrameIsFilledInPlaceWithItsOwnSize) {
  // In a packed host the reader writes straight into the frame. The size is 720 * 2 bytes per YUY2
  // row times 576 rows.
  hostWith({1, 0, 0});
  PClip clip = open({"/m/a.omf"});
  auto frame = host_->getFrame(clip, 0);
  EXPECT_EQ(readerScript().lastDst, frame->GetReadPtr());
  EXPECT_EQ(readerScript().lastDstSize, size_t{1440} * 576);
}

TEST_F(ClipTest, ReaderPictureLargerThanTheFrameNeverOverflowsIt) {
  // DV always decodes 720 x 480; a descriptor claiming 360 x 100 gives a much
  // smaller host frame.  The scripted reader writes its whole picture.
  readerScript().codecKind = CodecKind::DvNtsc;
  // DV output of 720x480 YUY2 is 691200 bytes, while a 360x100 frame holds only 72000.
  MediaDescriptor d = pal720(1, 100);
  d.DisplayWidth = 360;
  readerScript().descriptor = d;
  for (FrameOptions layout : {FrameOptions{1, 0, 0}, FrameOptions{16, 8, 0}}) {
    hostWith(layout);
    PClip clip = open({"/m/a.omf"});
    auto frame = host_->getFrame(clip, 1);
    // The reader writes into a separate buffer of at least the full DV size. Row 99's last byte
    // must equal source byte 720 * 99 + 719, so rows are taken at the frame's 720-byte row stride.
    EXPECT_NE(readerScript().lastDst, frame->GetReadPtr());
    EXPECT_GE(readerScript().lastDstSize, size_t{720} * 2 * 480);
    EXPECT_EQ(frame->GetReadPtr()[frame->GetPitch() * 99 + 719], patternByte(1, 720 * 99 + 719));
  }
}

TEST_F(ClipTest, DestructionTearsTheReaderDownOnce) {
  {
    // Both the clip and the fetched frame end with this scope, and after that the reader must have
    // been torn down exactly once.
    PClip clip = open({"/m/a.omf"});
    host_->getFrame(clip, 0);
  }
  EXPECT_EQ(readerScript().teardowns, 1);
}

}  // namespace
}  // namespace omfsrc::host
