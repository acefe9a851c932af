// The minimal host: signature parsing, argument binding, error texts and frame
// layout.  A tiny in-process plug-in stands in for a real one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/host/mini_host.h"

namespace frameserver {
namespace {

// Records how the host bound the arguments (the array itself lives only for
// the call, so its elements are copied out).
std::vector<AVSValue> echoed;
// Copies each bound argument out and returns how many slots the host bound, so the count covers
// every signature slot, given or not.
AVSValue echo(AVSValue args, void*, IScriptEnvironment*) {
  echoed.assign(args.ArraySize(), AVSValue());
  for (int i = 0; i < args.ArraySize(); ++i) echoed[i] = args[i];
  return args.ArraySize();
}
// Its signature "s" requires a string, so calling it with no argument fails in binding before this
// body runs.
AVSValue fail(AVSValue args, void*, IScriptEnvironment* env) {
  throwHostError(env, args[0].AsString());
}
const char* initPlugin(IScriptEnvironment* env) {
  env->AddFunction("Echo", "[file]s[order]i[levels]i[info]i", echo, nullptr);
  env->AddFunction("Fail", "s", fail, nullptr);
  return nullptr;
}

// Returns the text of the thrown AvisynthError, or "(no error)" when the call succeeds, so a
// missing error shows up as a plain string mismatch.
std::string errorOf(MiniHost& host, const std::string& f, std::vector<AVSValue> args,
                    MiniHost::NamedArgs named = {}) {
  try {
    host.invoke(f, args, named);
  } catch (const AvisynthError& e) {
    return errorText(e);
  }
  return "(no error)";
}

TEST(MiniHost, ParsesSignatures) {
  // A bracketed name marks a named optional slot; an unbracketed type letter gives a slot with an
  // empty name, as the first slot of "ci[x]f" shows.
  const auto p = parseSignature("[file]s[order]i[levels]i[info]i");
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].name, "file");
  EXPECT_EQ(p[0].type, 's');
  EXPECT_EQ(p[3].name, "info");
  EXPECT_EQ(p[3].type, 'i');
  const auto q = parseSignature("ci[x]f");
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].name, "");
  EXPECT_EQ(q[2].type, 'f');
  // Each of these malformed signatures is refused with an AvisynthError rather than parsed partly.
  for (const char* bad : {"[file", "[]s", "[a]", "z", "s*"})
    EXPECT_THROW(parseSignature(bad), AvisynthError) << bad;
}

TEST(MiniHost, BindsPositionalAndNamedArguments) {
  MiniHost host;
  host.registerPlugin(initPlugin);
  ASSERT_TRUE(host.hasFunction("Echo"));
  EXPECT_EQ(host.signatureOf("Echo"), "[file]s[order]i[levels]i[info]i");

  // "f.omf" and 1 fill file and order by position, info is set by name, and levels stays unbound,
  // so echo still sees four slots and returns 4.
  EXPECT_EQ(host.invoke("Echo", {"f.omf", 1}, {{"info", 1}}).AsInt(), 4);
  ASSERT_EQ(echoed.size(), 4u);
  EXPECT_STREQ(echoed[0].AsString(), "f.omf");
  EXPECT_EQ(echoed[1].AsInt(), 1);
  EXPECT_FALSE(echoed[2].Defined());  // absent optional: undefined, the callback picks the default
  EXPECT_EQ(echoed[3].AsInt(), 1);

  host.invoke("Echo", {});
  EXPECT_FALSE(echoed[0].Defined());
  const AVSValue one[] = {1};
  // Indexing past the end of an array value yields an undefined value instead of reading outside
  // it.
  EXPECT_FALSE(AVSValue(one, 1)[9].Defined());  // out of range reads nothing
}

TEST(MiniHost, RejectsArgumentsThatDoNotFit) {
  MiniHost host;
  host.registerPlugin(initPlugin);
  const std::string invalid = "Script error: Invalid arguments to function \"Echo\"";
  // Five values for four slots, a string for an int slot, and order given both by position and by
  // name.
  EXPECT_EQ(errorOf(host, "Echo", {"f", 1, 0, 0, 9}), invalid);  // too many
  EXPECT_EQ(errorOf(host, "Echo", {"f", "x"}), invalid);         // wrong kind
  EXPECT_EQ(errorOf(host, "Echo", {"f", 1}, {{"order", 2}}), invalid);  // given twice
  EXPECT_EQ(errorOf(host, "Echo", {}, {{"speed", 2}}),
            "Script error: Echo does not have a named argument \"speed\"");
  EXPECT_EQ(errorOf(host, "Fail", {}), "Script error: Invalid arguments to function \"Fail\"");
  EXPECT_EQ(errorOf(host, "Nope", {}), "Script error: there is no function named \"Nope\"");
}

TEST(MiniHost, ThrowErrorCarriesTheExactText) {
  MiniHost host;
  host.registerPlugin(initPlugin);
  const std::string text = "Cannot Read Frame: 3\n100% %s %n done";
  // The '%' sequences and the newline come back unchanged, so the text is never used as a format
  // string.
  EXPECT_EQ(errorOf(host, "Fail", {text.c_str()}), text);
}

TEST(MiniHost, FramesAreAlignedAndHonourThePitchOptions) {
  struct Case {
    int pixelType, width, height;
    FrameOptions options;
    int pitch, chromaPitch;
  };
  // Worked pitches: YUY2 at 720 wide is 1440 bytes, already a multiple of 16; 7 wide is 14 bytes,
  // rounded up to 16; the second option raises 1440 to 1456. For YV12 the 360-byte chroma row
  // rounds up to 368 and the luma pitch is twice that, 736; with alignment 1 they stay 720 and
  // 360.
  const Case cases[] = {
      {VideoInfo::CS_YUY2, 720, 4, {16, 0, 0}, 1440, 0},
      {VideoInfo::CS_YUY2, 7, 4, {16, 0, 0}, 16, 0},
      {VideoInfo::CS_YUY2, 720, 4, {16, 8, 0}, 1456, 0},
      {VideoInfo::CS_BGR24, 5, 2, {1, 0, 0}, 15, 0},
      {VideoInfo::CS_YV12, 720, 6, {16, 0, 0}, 736, 368},
      {VideoInfo::CS_YV12, 720, 6, {1, 0, 0}, 720, 360},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.pixelType << std::dec << " " << c.width);
    MiniHost host(c.options);
    VideoInfo vi;
    vi.pixel_type = c.pixelType;
    vi.width = c.width;
    vi.height = c.height;
    auto f = host.NewVideoFrame(vi);
    // The read pointer is 16-byte aligned in every case, even when the pitch alignment is 1.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f->GetReadPtr()) % 16, 0u);
    EXPECT_EQ(f->GetPitch(), c.pitch);
    EXPECT_EQ(f->GetRowSize(), vi.RowSize());
    EXPECT_EQ(f->GetHeight(), c.height);
    // Packed formats report a chroma pitch of 0.
    EXPECT_EQ(f->GetPitch(PLANAR_U), c.chromaPitch);
    if (vi.IsPlanar()) {
      EXPECT_EQ(f->GetRowSize(PLANAR_V), c.width / 2);
      EXPECT_EQ(f->GetHeight(PLANAR_U), c.height / 2);
      // Planes do not overlap: V after Y, U after V.
      EXPECT_GE(f->GetReadPtr(PLANAR_V), f->GetReadPtr() + f->GetPitch() * c.height);
      EXPECT_GE(f->GetReadPtr(PLANAR_U), f->GetReadPtr(PLANAR_V) + f->GetPitch(PLANAR_V) * c.height / 2);
    }
  }
  VideoInfo bad;
  bad.pixel_type = VideoInfo::CS_YUY2;
  bad.width = -5;
  bad.height = 2;
  MiniHost host;
  // A negative width is refused instead of producing a frame.
  EXPECT_THROW(host.NewVideoFrame(bad), AvisynthError);
}

TEST(MiniHost, LoadingSomethingThatIsNotAPluginFails) {
  MiniHost host;
  EXPECT_THROW(host.loadPlugin("/nonexistent/plugin.so"), AvisynthError);
  // A real shared object without the entry point.
  try {
    // libc loads as a shared object but lacks the plug-in entry point, so the error must name
    // AvisynthPluginInit2.
    host.loadPlugin("libc.so.6");
    FAIL() << "loaded libc as a plug-in";
  } catch (const AvisynthError& e) {
    EXPECT_NE(errorText(e).find("AvisynthPluginInit2"), std::string::npos);
  }
}

}  // namespace
}  // namespace frameserver
