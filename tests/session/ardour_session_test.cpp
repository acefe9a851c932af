// Sessions rendered by Ardour itself (ardour7-export, headless): a plan whose
// render is known from the rules alone (gain, envelope, fades, a crossfade,
// positions and offsets) must come back from Ardour sample for sample. The
// expectation is computed here from the source samples, never by our code.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session/ardour_session.h"

namespace fs = std::filesystem;
using namespace omfsrc::session;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "omfsrc-ardour-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

bool haveArdour() { return std::system("command -v ardour7-export >/dev/null 2>&1") == 0; }

void writeWav(const fs::path& p, const std::vector<float>& s, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
}

std::vector<float> readWav(const fs::path& p, int* channels) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> s(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, s.data(), info.frames);
  sf_close(f);
  *channels = info.channels;
  return s;
}

// Writes the session folder for the plan and renders its master bus.
std::vector<float> render(const TempDir& tmp, const SessionPlan& plan, const std::vector<std::vector<float>>& media,
                          int* channels) {
  const fs::path dir = tmp.path / plan.name;
  const fs::path audio = dir / "interchange" / plan.name / "audiofiles";
  fs::create_directories(audio);
  for (std::size_t i = 0; i < media.size(); ++i) writeWav(audio / plan.sources[i].fileName, media[i], plan.sampleRate);
  auto xml = ardourSessionXml(plan);
  if (!xml) {
    ADD_FAILURE() << xml.error().message;
    return {};
  }
  std::ofstream(dir / (plan.name + ".ardour")) << *xml;
  const fs::path out = tmp.path / "render.wav";
  const std::string cmd = "XDG_CONFIG_HOME='" + tmp.path.string() + "/cfg' XDG_CACHE_HOME='" + tmp.path.string() +
                          "/cache' ardour7-export -b float -o '" + out.string() + "' '" + dir.string() + "' '" +
                          plan.name + "' >'" + tmp.path.string() + "/export.log' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return readWav(out, channels);
}

double snrDb(const std::vector<double>& expected, const std::vector<float>& got, int stride, int channel,
             double scale) {
  double sig = 0, err = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double g = i * stride + channel < got.size() ? got[i * stride + channel] / scale : 0.0;
    sig += expected[i] * expected[i];
    err += (g - expected[i]) * (g - expected[i]);
  }
  return err == 0 ? 400.0 : 10.0 * std::log10(sig / err);
}

std::vector<float> sweep(int n, double f0, double f1, double peak, int rate) {
  std::vector<float> s(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    s[static_cast<std::size_t>(i)] =
        static_cast<float>(peak * std::sin(2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2.0 * n / rate))));
  }
  return s;
}

Region region(const char* name, std::size_t source, std::int64_t position, std::int64_t start, std::int64_t length) {
  Region r;
  r.name = name;
  r.source = source;
  r.position = position;
  r.start = start;
  r.length = length;
  return r;
}

}  // namespace

TEST(ArdourSession, RefusesWhatItCannotPlace) {
  SessionPlan plan;
  plan.name = "x";
  plan.sampleRate = 44056;  // does not divide Ardour's tick rate
  EXPECT_FALSE(ardourSessionXml(plan).ok());
  plan.sampleRate = 48000;
  plan.tracks.push_back({"A1", 1, 0.5, {region("r", 3, 0, 0, 10)}});
  EXPECT_FALSE(ardourSessionXml(plan).ok());
}

TEST(ArdourSession, NamesFromTheFileCannotBreakTheDocument) {
  SessionPlan plan;
  plan.name = "a\"b<c>&";
  plan.sources.push_back({"s.wav", 1, 100});
  plan.tracks.push_back({"T\"1</Route>\x01", 1, 0.5, {region("r\"", 0, 0, 0, 10)}});
  auto xml = ardourSessionXml(plan);
  ASSERT_TRUE(xml.ok());
  EXPECT_EQ(xml->find("</Route>\x01"), std::string::npos);
  EXPECT_NE(xml->find("name=\"a&quot;b&lt;c&gt;&amp;\""), std::string::npos);
  EXPECT_NE(xml->find("name=\"T&quot;1&lt;/Route&gt;?\""), std::string::npos);
}

// One mono track through a mono master, where no pan law applies: a clip with
// a constant gain, an offset and a linear fade-out; then a crossfade into a
// second clip whose gain varies; then a gap and a clip with a fade-in.
TEST(ArdourSession, ArdourRendersThePlanExactly) {
  if (!haveArdour()) GTEST_SKIP() << "ardour7-export is not installed";
  constexpr int kRate = 48000;
  const std::vector<float> a = sweep(kRate, 200, 2200, 0.4, kRate);
  const std::vector<float> b = sweep(kRate, 3000, 500, 0.5, kRate);

  SessionPlan plan;
  plan.name = "plan";
  plan.sampleRate = kRate;
  plan.masterChannels = 1;
  plan.sources = {{"a.wav", 1, kRate}, {"b.wav", 1, kRate}};
  Track t{"A1", 1, 0.5, {}};
  Region r1 = region("one", 0, 1000, 500, 12000);
  r1.gain = 0.5;
  const std::int64_t xf = 2400;  // the crossfade: r2 starts xf before r1 ends
  Region r2 = region("two", 1, 1000 + 12000 - xf, 100, 9600);
  r2.envelope = {{0, 0.25}, {4800, 1.0}, {9600, 0.5}};
  r2.fadeIn.length = xf;
  Region r3 = region("three", 0, 30000, 20000, 6000);
  r3.fadeIn.length = 1200;
  r3.fadeOut.length = 600;
  t.regions = {r1, r2, r3};
  plan.tracks.push_back(t);
  plan.rangeStart = 0;
  plan.rangeEnd = 38400;

  // The rules, sample by sample: a gain envelope linear between its points,
  // a fade of L samples at level k/L, the crossfade A·(1−k/L) + B·(k/L).
  std::vector<double> expected(static_cast<std::size_t>(plan.rangeEnd), 0.0);
  auto envelope = [](const Region& r, std::int64_t k) {
    if (r.envelope.empty()) return 1.0;
    for (std::size_t i = 1; i < r.envelope.size(); ++i)
      if (k <= r.envelope[i].offset) {
        const auto& p = r.envelope[i - 1];
        const auto& q = r.envelope[i];
        return p.gain + (q.gain - p.gain) * static_cast<double>(k - p.offset) / static_cast<double>(q.offset - p.offset);
      }
    return r.envelope.back().gain;
  };
  auto level = [&](const Region& r, std::int64_t k, double lowerFade) {
    double g = r.gain * envelope(r, k) * lowerFade;
    if (k < r.fadeIn.length) g *= static_cast<double>(k) / r.fadeIn.length;
    if (k >= r.length - r.fadeOut.length) g *= static_cast<double>(r.length - k) / r.fadeOut.length;
    return g;
  };
  const std::vector<const std::vector<float>*> src = {&a, &b};
  for (const Region* r : {&r1, &r2, &r3})
    for (std::int64_t k = 0; k < r->length; ++k) {
      double lower = 1.0;
      // r1 under r2's fade-in: Ardour fades the lower region by the inverse.
      if (r == &r1 && r1.position + k >= r2.position) lower = 1.0 - static_cast<double>(r1.position + k - r2.position) / xf;
      expected[static_cast<std::size_t>(r->position + k)] +=
          (*src[r->source])[static_cast<std::size_t>(r->start + k)] * level(*r, k, lower);
    }

  TempDir tmp;
  int channels = 0;
  const std::vector<float> got = render(tmp, plan, {a, b}, &channels);
  ASSERT_EQ(channels, 1);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_GE(snrDb(expected, got, 1, 0, 1.0), 90.0);
  // Every clip starts on its sample: silence before each, sound at it.
  EXPECT_EQ(got[999], 0.0f);
  EXPECT_NE(got[1001], 0.0f);
  EXPECT_EQ(got[29999], 0.0f);
}

// A centred mono track into a stereo master: Ardour's −3 dB pan law on both
// sides; a hard-left track reaches the left side only.
TEST(ArdourSession, PanOnAStereoMaster) {
  if (!haveArdour()) GTEST_SKIP() << "ardour7-export is not installed";
  constexpr int kRate = 44100;
  const std::vector<float> a = sweep(kRate / 2, 300, 900, 0.4, kRate);
  SessionPlan plan;
  plan.name = "pan";
  plan.sampleRate = kRate;
  plan.sources = {{"a.wav", 1, kRate / 2}};
  plan.tracks.push_back({"centre", 1, 0.5, {region("c", 0, 0, 0, kRate / 2)}});
  plan.tracks.push_back({"left", 1, 0.0, {region("l", 0, kRate / 2, 0, kRate / 2)}});
  plan.rangeEnd = kRate;
  TempDir tmp;
  int channels = 0;
  const std::vector<float> got = render(tmp, plan, {a}, &channels);
  ASSERT_EQ(channels, 2);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(2 * kRate));
  const double law = std::pow(10.0, -3.0 / 20.0);
  std::vector<double> centre(a.begin(), a.end());
  std::vector<float> firstHalf(got.begin(), got.begin() + kRate);
  EXPECT_GE(snrDb(centre, firstHalf, 2, 0, law), 90.0);
  EXPECT_GE(snrDb(centre, firstHalf, 2, 1, law), 90.0);
  std::vector<float> secondHalf(got.begin() + kRate, got.end());
  EXPECT_GE(snrDb(centre, secondHalf, 2, 0, 1.0), 90.0);
  double right = 0;
  for (std::size_t i = 1; i < secondHalf.size(); i += 2) right = std::max(right, std::fabs(double(secondHalf[i])));
  EXPECT_LT(right, 1e-6);
}
