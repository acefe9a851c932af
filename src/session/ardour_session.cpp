// Ardour 7 session files. The shape is the one Ardour 7.3 writes itself
// (ardour7-new_session, then a track added and saved through ardour7-lua):
// Ardour rejects a session that lacks parts it always writes ("Invalid or
// corrupt session state", or "Cannot get samplerate from session" without the
// Config block), so the fixed parts are kept whole and only what the plan
// decides is generated: sources, regions, the session range, routes and
// playlists.
#include "session/ardour_session.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "session/xml_text.h"

namespace omfsrc::session {
namespace {

// Options as Ardour 7.3 writes them for a new session, except the audio
// search path: Ardour writes the absolute folder of the machine it ran on,
// and leaving it empty makes it look in the session's own audio folder,
// wherever the session is moved.
constexpr const char* kConfig = R"XML(  <Config>
    <Option name="use-region-fades" value="1"/>
    <Option name="use-transport-fades" value="1"/>
    <Option name="use-monitor-fades" value="1"/>
    <Option name="native-file-data-format" value="FormatFloat"/>
    <Option name="native-file-header-format" value="WAVE"/>
    <Option name="auto-play" value="0"/>
    <Option name="auto-return" value="0"/>
    <Option name="auto-input" value="1"/>
    <Option name="triggerbox-overrides-disk-monitoring" value="1"/>
    <Option name="cue-behavior" value="FollowCues"/>
    <Option name="punch-in" value="0"/>
    <Option name="punch-out" value="0"/>
    <Option name="count-in" value="0"/>
    <Option name="session-monitoring" value=""/>
    <Option name="record-mode" value="RecLayered"/>
    <Option name="draw-opaque-midi_regions" value="0"/>
    <Option name="subframes-per-frame" value="100"/>
    <Option name="timecode-format" value="timecode_30"/>
    <Option name="minitimeline-span" value="120"/>
    <Option name="raid-path" value=""/>
    <Option name="audio-search-path" value=""/>
    <Option name="midi-search-path" value=""/>
    <Option name="track-name-number" value="0"/>
    <Option name="track-name-take" value="1"/>
    <Option name="take-name" value="Take1"/>
    <Option name="jack-time-master" value="1"/>
    <Option name="use-video-sync" value="0"/>
    <Option name="video-pullup" value="0"/>
    <Option name="external-sync" value="0"/>
    <Option name="insert-merge-policy" value="InsertMergeRelax"/>
    <Option name="timecode-offset" value="0"/>
    <Option name="timecode-offset-negative" value="1"/>
    <Option name="slave-timecode-offset" value=" 00:00:00:00"/>
    <Option name="timecode-generator-offset" value=" 00:00:00:00"/>
    <Option name="glue-new-markers-to-bars-and-beats" value="0"/>
    <Option name="midi-copy-is-fork" value="1"/>
    <Option name="glue-new-regions-to-bars-and-beats" value="0"/>
    <Option name="realtime-export" value="0"/>
    <Option name="use-video-file-fps" value="0"/>
    <Option name="videotimeline-pullup" value="1"/>
    <Option name="wave-amplitude-zoom" value="0"/>
    <Option name="wave-zoom-factor" value="2"/>
    <Option name="show-summary" value="1"/>
    <Option name="show-group-tabs" value="1"/>
    <Option name="show-region-fades" value="1"/>
    <Option name="show-busses-on-meterbridge" value="0"/>
    <Option name="show-master-on-meterbridge" value="1"/>
    <Option name="show-midi-on-meterbridge" value="1"/>
    <Option name="show-rec-on-meterbridge" value="1"/>
    <Option name="show-mute-on-meterbridge" value="0"/>
    <Option name="show-solo-on-meterbridge" value="0"/>
    <Option name="show-monitor-on-meterbridge" value="0"/>
    <Option name="show-name-on-meterbridge" value="1"/>
    <Option name="show-fader-on-meterbridge" value="0"/>
    <Option name="meterbridge-label-height" value="0"/>
  </Config>
)XML";

// Kept whole and written after the route groups; its ports always connect to system playback 1 and
// 2, whatever the master's channel count, and its ids stay under the first id that Ids hands out.
constexpr const char* kClick = R"XML(  <Click>
    <IO name="Click" id="23" direction="Output" default-type="audio">
      <Port type="audio" name="Click/audio_out 1">
        <Connection other="system:playback_1"/>
      </Port>
      <Port type="audio" name="Click/audio_out 2">
        <Connection other="system:playback_2"/>
      </Port>
    </IO>
    <Processor id="24" name="Amp" active="1" user-latency="0" use-user-latency="0" type="amp">
      <Automation>
        <AutomationList automation-id="gain" id="21" interpolation-style="Exponential" time-domain="AudioTime" state="Off"/>
      </Automation>
      <Controllable name="gaincontrol" id="22" flags="GainLike" value="1"/>
    </Processor>
  </Click>
)XML";

// Written after the speakers and just before the closing Session tag. Its superclocks-per-second
// equals kSuperclockTicksPerSecond, so the "a" tick values that at() writes use the same grid as
// the tempo map, which is fixed at 120 quarter notes a minute in 4/4.
constexpr const char* kTail = R"XML(  <TempoMap superclocks-per-second="282240000">
    <Tempos>
      <Tempo npm="120" enpm="120" note-type="4" type="Tempo::Constant" active="1" locked-to-meter="0" continuing="0" sclock="0" quarters="0:0" bbt="1|1|0" omega="0"/>
    </Tempos>
    <Meters>
      <Meter note-value="4" divisions-per-bar="4" sclock="0" quarters="0:0" bbt="1|1|0"/>
    </Meters>
    <MusicTimes/>
  </TempoMap>
  <ControlProtocols>
    <Protocol name="Ableton Push 2" active="0" session-state="1"/>
    <Protocol name="ContourDesign" active="0" session-state="1"/>
    <Protocol name="Generic MIDI" active="0" session-state="1"/>
    <Protocol name="Mackie" active="0" session-state="1"/>
    <Protocol name="Novation Launch Control XL" active="0" session-state="1"/>
    <Protocol name="Open Sound Control (OSC)" active="0" session-state="1"/>
    <Protocol name="PreSonus FaderPort" active="0" session-state="1"/>
    <Protocol name="PreSonus FaderPort16" active="0" session-state="1"/>
    <Protocol name="PreSonus FaderPort2" active="0" session-state="1"/>
    <Protocol name="PreSonus FaderPort8" active="0" session-state="1"/>
    <Protocol name="Steinberg CC121" active="0" session-state="1"/>
    <Protocol name="Tascam US-2400" active="0" session-state="1"/>
    <Protocol name="WebSockets Server (Experimental)" active="0" session-state="1"/>
    <Protocol name="Wiimote" active="0" session-state="1"/>
  </ControlProtocols>
  <Script lua="Lua 5.3">c2NyaXB0cyA9IHt9IA==</Script>
  <IOPlugins/>
)XML";

// Ardour's ids are unique across the whole file; the fixed parts above use
// ids below 100.
class Ids {
 public:
  // Returns the current value, then advances it: the first call gives 100, the next 101.
  long next() { return next_++; }
  // One past the last id given out. ardourSessionXml reads it only after the whole body is
  // written, for the session's id-counter.
  long counter() const { return next_; }

 private:
  long next_ = 100;
};

std::string gainText(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Collects the session body from the Sources element onward, drawing every id from one counter.
// ticksPerSample must be set before at(), envelopeEvents() or fadeEvents() is used;
// ardourSessionXml sets it after checkPlan.
struct Writer {
  std::ostringstream x;
  Ids ids;
  std::int64_t ticksPerSample = 0;

  // Sample counts become Ardour audio-time positions in ticks: at 48 kHz, with 5,880 ticks a
  // sample, 10 samples give "a58800".
  std::string at(std::int64_t samples) const { return "a" + std::to_string(samples * ticksPerSample); }

  // Events are (ticks from the list's start, level).
  void automationList(const char* id, const char* style, const std::vector<std::pair<std::int64_t, double>>& events,
                      const char* indent) {
    // Each list draws a fresh id, so two lists never share one, even with the same automation-id.
    x << indent << "<AutomationList automation-id=\"" << id << "\" id=\"" << ids.next() << "\" interpolation-style=\""
      << style << "\" time-domain=\"AudioTime\" state=\"Off\">\n";
    x << indent << "  <events>";
    // The first event follows the opening tag on the same line; each event ends with a newline, so
    // the closing tag starts its own line.
    for (const auto& [t, v] : events) x << 'a' << t << ' ' << gainText(v) << '\n';
    x << "</events>\n" << indent << "</AutomationList>\n";
  }

  // Ardour evaluates a list that spans L samples (a fade, or a region's gain
  // envelope) at sample j as the list's value at time j·L/(L−1): its last
  // sample takes the list's last point. Our levels are those of the OMF
  // rules, evaluated at the start of each unit (j/L). The lists written here
  // undo that stretch: an envelope's points move out by L/(L−1) (the last
  // one held at the region's end), a fade's end level is the one its last
  // unit has.
  std::vector<std::pair<std::int64_t, double>> envelopeEvents(const Region& r) const {
    // Used only for regions with a non-empty envelope. Between two points it is linear: points (0,
    // 1.0) and (100, 0.5) give 0.75 at k = 50. Two points at the same offset give the later
    // point's gain, and past the last point the last gain holds.
    const auto at = [&](double k) {  // the plan's gain at unit k, linear between points
      const auto& e = r.envelope;
      if (k <= static_cast<double>(e.front().offset)) return e.front().gain;
      for (std::size_t i = 1; i < e.size(); ++i)
        if (k <= static_cast<double>(e[i].offset)) {
          const double span = static_cast<double>(e[i].offset - e[i - 1].offset);
          return span <= 0 ? e[i].gain
                           : e[i - 1].gain + (e[i].gain - e[i - 1].gain) * (k - static_cast<double>(e[i - 1].offset)) / span;
        }
      return e.back().gain;
    };
    const std::int64_t n = r.length;
    // The region's full length in ticks; the list's last event always lands here.
    const std::int64_t end = n * ticksPerSample;
    std::vector<std::pair<std::int64_t, double>> ev;
    for (const GainPoint& p : r.envelope) {
      // The stretch by n/(n−1): with n = 101 samples at 48 kHz, a point at offset 50 moves to
      // 50·101/100 = 50.5 samples, 296,940 ticks. A one-sample region is not stretched, which also
      // avoids dividing by zero.
      const long double t = n > 1 ? static_cast<long double>(p.offset) * ticksPerSample * n / (n - 1)
                                  : static_cast<long double>(p.offset) * ticksPerSample;
      const auto ticks = static_cast<std::int64_t>(std::llround(static_cast<double>(t)));
      // The loop stops at the first point that reaches the end, so no point after it is written;
      // the end event is added below instead.
      if (ticks >= end) break;
      // A point that lands before the region's start is dropped.
      if (ticks >= 0) ev.emplace_back(ticks, p.gain);
    }
    // Ardour's list needs an event at 0; when the first written point sits later, the interpolated
    // level at unit 0 goes in front.
    if (ev.empty() || ev.front().first > 0) ev.insert(ev.begin(), {0, at(0)});
    // The end event carries the level of unit n−1, the region's last sample, since Ardour's
    // stretch lands that sample on the list's end.
    ev.emplace_back(end, at(static_cast<double>(n - 1)));
    return ev;
  }

  // A fade's list, from the region's edge inwards. The curve points sit at the
  // list's full length, as Ardour draws it; their levels are taken one unit
  // short, where Ardour's stretch puts them (see above). Ardour holds 0 as
  // 1e-7 (GAIN_COEFF_SMALL) so that logarithmic views stay finite.
  std::vector<std::pair<std::int64_t, double>> fadeEvents(const Fade& f, bool rising) const {
    // Any level below this is raised to it, so a linear fade's zero and the cosine's zero are both
    // written as this floor.
    constexpr double kSmall = 1.0000000116860974e-07;
    // Without a fade the list is Ardour's own default (64 samples), unused
    // while the fade is inactive.
    const std::int64_t len = f.length > 0 ? f.length : 64;
    // A linear fade needs only its two ends; a curved one is drawn with 65 points, 0 to 64
    // inclusive.
    const int steps = f.curve == FadeCurve::Linear ? 1 : 64;
    std::vector<std::pair<std::int64_t, double>> ev;
    for (int i = 0; i <= steps; ++i) {
      const double p = static_cast<double>(i) / steps;
      // With len = 64 and p = 1, u = 63/64 = 0.984375, so a rising linear fade's last point is
      // 0.984375, the level of its last unit, rather than 1.
      const double u = p * static_cast<double>(len - 1) / static_cast<double>(len);  // the unit it lands on
      double level = f.curve == FadeCurve::Linear ? u : std::sin(u * M_PI / 2.0);
      // The falling shape mirrors the rising one: 1 − u for linear, cosine for curved, so the
      // falling shape starts at 1 when p = 0.
      if (!rising) level = f.curve == FadeCurve::Linear ? 1.0 - u : std::cos(u * M_PI / 2.0);
      // Times span the full fade length: p = 1 gives len·ticksPerSample, although the level there
      // was taken one unit short.
      const auto t = static_cast<std::int64_t>(std::llround(p * static_cast<double>(len * ticksPerSample)));
      ev.emplace_back(t, level < kSmall ? kSmall : level);
    }
    return ev;
  }

  // Writes four lists: the fade-in rising and its inverse falling, the fade-out falling and its
  // inverse rising. The inverse list reuses its fade's automation-id.
  void fades(const Region& r) {
    const char* in = "        ";
    x << in << "<FadeIn>\n";
    automationList("fadein", "Curved", fadeEvents(r.fadeIn, true), "          ");
    x << in << "</FadeIn>\n" << in << "<InverseFadeIn>\n";
    automationList("fadein", "Curved", fadeEvents(r.fadeIn, false), "          ");
    x << in << "</InverseFadeIn>\n" << in << "<FadeOut>\n";
    automationList("fadeout", "Curved", fadeEvents(r.fadeOut, false), "          ");
    x << in << "</FadeOut>\n" << in << "<InverseFadeOut>\n";
    automationList("fadeout", "Curved", fadeEvents(r.fadeOut, true), "          ");
    x << in << "</InverseFadeOut>\n";
  }

  // Writes the opening tag without closing it, so the caller ends it with "/>" for a whole-file
  // region or ">" followed by child elements. A null r means no envelope, no active fades and a
  // scale-amplitude of 1. The length attribute is length@position, both in ticks.
  void regionOpen(const char* indent, const std::string& name, long id, const std::vector<long>& sourceIds,
                  std::int64_t start, std::int64_t length, std::int64_t position, bool wholeFile, int layer,
                  const Region* r) {
    x << indent << "<Region name=\"" << xmlEscaped(name)
      << "\" muted=\"0\" opaque=\"1\" locked=\"0\" video-locked=\"0\" automatic=\"" << (wholeFile ? 1 : 0)
      << "\" whole-file=\"" << (wholeFile ? 1 : 0)
      << "\" import=\"0\" external=\"0\" sync-marked=\"0\" left-of-split=\"0\" right-of-split=\"0\" hidden=\"0\" "
         "position-locked=\"0\" valid-transients=\"0\" start=\""
      << at(start) << "\" length=\"" << at(length) << '@' << at(position) << "\" sync-position=\"" << at(start)
      << "\" ancestral-start=\"a0\" ancestral-length=\"a0@a0\" stretch=\"1\" shift=\"1\" layering-index=\"" << layer
      << "\" tags=\"\" contents=\"0\" envelope-active=\"" << (r && !r->envelope.empty() ? 1 : 0)
      << "\" default-fade-in=\"0\" default-fade-out=\"0\" fade-in-active=\"" << (r && r->fadeIn.length > 0 ? 1 : 0)
      << "\" fade-out-active=\"" << (r && r->fadeOut.length > 0 ? 1 : 0) << "\" scale-amplitude=\""
      << gainText(r ? r->gain : 1.0) << "\" id=\"" << id << "\" type=\"audio\" first-edit=\"nothing\"";
    // Each channel c names its own source id for both source-c and master-source-c, in channel
    // order.
    for (std::size_t c = 0; c < sourceIds.size(); ++c)
      x << " source-" << c << "=\"" << sourceIds[c] << "\" master-source-" << c << "=\"" << sourceIds[c] << '"';
    x << " channels=\"" << sourceIds.size() << '"';
  }

  // The master route has the fixed name Master, the MasterOut flag, a mastervolume control and no
  // playlist, disk reader or writer, or trigger box; its meter follows main-outs, while a track's
  // meter comes before it. Ids are drawn in writing order, after the route and playlist ids that
  // the caller passes in.
  void route(long routeId, const std::string& name, bool master, int order, int inputs, int outputs, double pan,
             long playlistId, int masterChannels) {
    // The name is escaped once; the escaped form also names the IO elements, the ports and the
    // meter.
    const std::string n = xmlEscaped(name);
    if (master) {
      x << "    <Route version=\"7002\" id=\"" << routeId << "\" name=\"Master\" default-type=\"audio\" strict-io=\"1\" "
           "volume-applies-to-output=\"1\" active=\"1\" denormal-protection=\"0\" meter-point=\"MeterOutput\" "
           "disk-io-point=\"DiskIOPreFader\" meter-type=\"MeterK14\">\n"
        << "      <PresentationInfo order=\"0\" flags=\"MasterOut,OrderSet\" color=\"0\"/>\n";
    } else {
      x << "    <Route version=\"7002\" id=\"" << routeId << "\" name=\"" << n
        << "\" default-type=\"audio\" strict-io=\"0\" active=\"1\" denormal-protection=\"0\" "
           "meter-point=\"MeterPostFader\" disk-io-point=\"DiskIOPreFader\" meter-type=\"MeterPeak\" audio-playlist=\""
        << playlistId
        << "\" saved-meter-point=\"MeterPostFader\" alignment-choice=\"Automatic\" mode=\"Normal\">\n"
        << "      <PresentationInfo order=\"" << order << "\" flags=\"AudioTrack,OrderSet\" color=\"0\"/>\n";
    }
    const long soloId = ids.next(), isoId = ids.next(), safeId = ids.next();
    x << "      <Controllable name=\"solo\" id=\"" << soloId
      << "\" flags=\"Toggle,RealTime\" value=\"0\" self-solo=\"0\" soloed-by-upstream=\"0\" soloed-by-downstream=\"0\"/>\n"
      << "      <Controllable name=\"solo-iso\" id=\"" << isoId
      << "\" flags=\"Toggle,RealTime\" value=\"0\" solo-isolated=\"0\"/>\n"
      << "      <Controllable name=\"solo-safe\" id=\"" << safeId << "\" flags=\"Toggle\" value=\"0\" solo-safe=\"0\"/>\n";
    const std::string ioName = master ? std::string("Master") : n;
    x << "      <IO name=\"" << ioName << "\" id=\"" << ids.next() << "\" direction=\"Input\" default-type=\"audio\">\n";
    for (int i = 1; i <= inputs; ++i) x << "        <Port type=\"audio\" name=\"" << ioName << "/audio_in " << i << "\"/>\n";
    x << "      </IO>\n";
    x << "      <IO name=\"" << ioName << "\" id=\"" << ids.next() << "\" direction=\"Output\" default-type=\"audio\">\n";
    for (int i = 1; i <= outputs; ++i) {
      x << "        <Port type=\"audio\" name=\"" << ioName << "/audio_out " << i << "\">\n";
      if (master) x << "          <Connection other=\"system:playback_" << i << "\"/>\n";
      else x << "          <Connection other=\"Master/audio_in " << (i <= masterChannels ? i : masterChannels) << "\"/>\n";
      x << "        </Port>\n";
    }
    x << "      </IO>\n";
    x << "      <MuteMaster mute-point=\"PostFader,Listen,Main\" muted=\"0\"/>\n"
      << "      <Controllable name=\"mute\" id=\"" << ids.next() << "\" flags=\"Toggle,RealTime\" value=\"0\"/>\n"
      << "      <Controllable name=\"phase\" id=\"" << ids.next() << "\" flags=\"Toggle\" value=\"0\" phase-invert=\"0\"/>\n";
    if (master)
      x << "      <Controllable name=\"mastervolume\" id=\"" << ids.next()
        << "\" flags=\"GainLike,NotAutomatable\" value=\"1\"/>\n";
    x << "      <Automation>\n";
    for (const char* a : {"solo", "solo-iso", "solo-safe", "mute"})
      x << "        <AutomationList automation-id=\"" << a << "\" id=\"" << ids.next()
        << "\" interpolation-style=\"Discrete\" time-domain=\"AudioTime\" state=\"Off\"/>\n";
    if (!master)
      for (const char* a : {"rec-enable", "rec-safe"})
        x << "        <AutomationList automation-id=\"" << a << "\" id=\"" << ids.next()
          << "\" interpolation-style=\"Discrete\" time-domain=\"AudioTime\" state=\"Off\"/>\n";
    x << "        <AutomationList automation-id=\"phase\" id=\"" << ids.next()
      << "\" interpolation-style=\"Discrete\" time-domain=\"AudioTime\" state=\"Off\"/>\n";
    if (!master)
      x << "        <AutomationList automation-id=\"monitor\" id=\"" << ids.next()
        << "\" interpolation-style=\"Discrete\" time-domain=\"AudioTime\" state=\"Off\"/>\n";
    x << "      </Automation>\n";
    x << "      <Pannable>\n";
    // Only the azimuth takes the given value; the master is written with 0.5, and each track with
    // its plan pan.
    x << "        <Controllable name=\"pan-azimuth\" id=\"" << ids.next() << "\" flags=\"\" value=\"" << gainText(pan) << "\"/>\n";
    for (const char* p : {"pan-width", "pan-elevation", "pan-frontback", "pan-lfe"})
      x << "        <Controllable name=\"" << p << "\" id=\"" << ids.next() << "\" flags=\"\" value=\"0\"/>\n";
    x << "        <Automation>\n";
    for (const char* p : {"pan-azimuth", "pan-elevation", "pan-width", "pan-frontback", "pan-lfe"})
      x << "          <AutomationList automation-id=\"" << p << "\" id=\"" << ids.next()
        << "\" interpolation-style=\"Linear\" time-domain=\"BeatTime\" state=\"Off\"/>\n";
    x << "        </Automation>\n      </Pannable>\n";
    if (!master) {
      x << "      <Processor id=\"" << ids.next() << "\" name=\"recorder:" << n
        << "\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"diskwriter\" record-safe=\"0\"/>\n"
        << "      <Processor id=\"" << ids.next() << "\" name=\"player:" << n
        << "\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"diskreader\"/>\n";
      x << "      <Processor id=\"" << ids.next()
        << "\" name=\"TriggerBox\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"triggerbox\" "
           "data-type=\"audio\" order=\"0\">\n        <Triggers>\n";
      // Sixteen empty trigger slots, indexed 0 to 15.
      for (int t = 0; t < 16; ++t)
        x << "          <Trigger name=\"\" gain=\"1\" color=\"3200171775\" follow-count=\"1\" use-follow-length=\"0\" "
             "follow-length=\"1|0|0\" legato=\"0\" velocity-effect=\"0\" follow-action-probability=\"0\" "
             "quantization=\"1|0|0\" launch-style=\"OneShot\" follow-action-0=\"Again:0\" follow-action-1=\"Stop:0\" "
             "stretchable=\"1\" cue_isolated=\"0\" allow_patch_changes=\"1\" stretch_mode=\"Crisp\" index=\""
          << t << "\" segment-tempo=\"0\" start=\"a0\"/>\n";
      x << "        </Triggers>\n      </Processor>\n";
    }
    x << "      <Processor id=\"" << ids.next()
      << "\" name=\"Polarity\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"polarity\"/>\n";
    x << "      <Processor id=\"" << ids.next()
      << "\" name=\"Amp\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"trim\">\n"
      << "        <Automation>\n          <AutomationList automation-id=\"trim\" id=\"" << ids.next()
      << "\" interpolation-style=\"Logarithmic\" time-domain=\"AudioTime\" state=\"Off\"/>\n        </Automation>\n"
      << "        <Controllable name=\"trimcontrol\" id=\"" << ids.next() << "\" flags=\"GainLike\" value=\"1\"/>\n"
      << "      </Processor>\n";
    x << "      <Processor id=\"" << ids.next()
      << "\" name=\"Amp\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"amp\">\n"
      << "        <Automation>\n          <AutomationList automation-id=\"gain\" id=\"" << ids.next()
      << "\" interpolation-style=\"Exponential\" time-domain=\"AudioTime\" state=\"Off\"/>\n        </Automation>\n"
      << "        <Controllable name=\"gaincontrol\" id=\"" << ids.next() << "\" flags=\"GainLike\" value=\"1\"/>\n"
      << "      </Processor>\n";
    // For the master this gives "meter-Master"; the name is built from ioName, which is already
    // escaped.
    const std::string meter = "meter-" + ioName;
    if (!master)
      x << "      <Processor id=\"" << ids.next() << "\" name=\"" << meter
        << "\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"meter\"/>\n";
    x << "      <Processor id=\"" << ids.next() << "\" name=\"" << ioName
      << "\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" own-input=\"1\" own-output=\"0\" output=\""
      << ioName << "\" type=\"main-outs\" role=\"Main\">\n"
      << "        <PannerShell bypassed=\"0\" user-panner=\"\" linked-to-route=\"1\"/>\n      </Processor>\n";
    if (master)
      x << "      <Processor id=\"" << ids.next() << "\" name=\"" << meter
        << "\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"meter\"/>\n";
    x << "      <Slavable/>\n";
    // These three controls come only after a track's Slavable element; the master route has none
    // of them.
    if (!master)
      x << "      <Controllable name=\"monitor\" id=\"" << ids.next() << "\" flags=\"RealTime\" value=\"0\" monitoring=\"\"/>\n"
        << "      <Controllable name=\"rec-safe\" id=\"" << ids.next() << "\" flags=\"Toggle,RealTime\" value=\"0\"/>\n"
        << "      <Controllable name=\"rec-enable\" id=\"" << ids.next() << "\" flags=\"Toggle,RealTime\" value=\"0\"/>\n";
    x << "    </Route>\n";
  }
};

// Refuses a plan before anything is written. 44.1 kHz passes (6,400 ticks a sample); 47,952 Hz
// does not divide 282,240,000 and is refused, as are a zero or negative rate and a master with
// other than 1 or 2 channels.
Result<void> checkPlan(const SessionPlan& plan) {
  if (plan.sampleRate <= 0 || kSuperclockTicksPerSecond % plan.sampleRate != 0)
    return Error::unsupported("Ardour cannot place samples of " + std::to_string(plan.sampleRate) +
                              " Hz on its time grid");
  if (plan.masterChannels != 1 && plan.masterChannels != 2)
    return Error::unsupported("the master bus has 1 or 2 channels");
  for (const Track& t : plan.tracks)
    for (const Region& r : t.regions) {
      // Checked here so that sourceIds[r.source] below always has an entry.
      if (r.source >= plan.sources.size()) return Error::range("region " + r.name + " names no source");
      // A region lists one source per channel and its track takes one input per channel, so the
      // file's channel count must equal the track's.
      if (plan.sources[r.source].channels != t.channels)
        return Error::format("region " + r.name + " has other channels than its track " + t.name);
      // A region needs a positive length, and a position and start of 0 or later.
      if (r.length <= 0 || r.position < 0 || r.start < 0) return Error::range("region " + r.name + " has no extent");
    }
  return {};
}

}  // namespace

// The body is built before the head, because the head's id-counter must be the counter after every
// id has been drawn.
Result<std::string> ardourSessionXml(const SessionPlan& plan) {
  if (auto ok = checkPlan(plan); !ok) return ok.takeError();
  Writer w;
  // The division is exact, since checkPlan has already refused any rate that leaves a remainder.
  w.ticksPerSample = kSuperclockTicksPerSecond / plan.sampleRate;
  std::ostringstream& x = w.x;

  // Sources: Ardour has one per channel of each file.
  std::vector<std::vector<long>> sourceIds(plan.sources.size());
  std::ostringstream sources;
  for (std::size_t s = 0; s < plan.sources.size(); ++s)
    for (int c = 0; c < plan.sources[s].channels; ++c) {
      // Source ids come first, from 100 upward in file and channel order: a stereo file followed
      // by a mono file gives 100, 101 and 102.
      const long id = w.ids.next();
      sourceIds[s].push_back(id);
      sources << "    <Source name=\"" << xmlEscaped(plan.sources[s].fileName) << "\" type=\"audio\" flags=\"\" id=\"" << id
              << "\" captured-for=\"\" take-id=\"\" channel=\"" << c << "\" origin=\"\" gain=\"1\"/>\n";
    }

  // The body starts without its indent because the head ends in two spaces.
  x << "<Sources>\n" << sources.str() << "  </Sources>\n  <TriggerBindings/>\n  <Regions>\n";
  // The whole-file regions Ardour keeps for each source (its region list).
  for (std::size_t s = 0; s < plan.sources.size(); ++s) {
    // Each file's whole-file region starts at sample 0, covers the file's full length, sits at
    // position 0 on layer 0 and is marked automatic.
    w.regionOpen("    ", plan.sources[s].fileName, w.ids.next(), sourceIds[s], 0, plan.sources[s].length, 0, true, 0,
                 nullptr);
    x << "/>\n";
  }
  x << "  </Regions>\n  <Selection/>\n  <Locations>\n";
  x << "    <Location id=\"" << w.ids.next() << "\" name=\"session\" start=\"" << w.at(plan.rangeStart) << "\" end=\""
    << w.at(plan.rangeEnd) << "\" flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/>\n";
  x << "  </Locations>\n  <Bundles/>\n  <VCAManager/>\n  <Routes>\n";
  // The master's playlist id of 0 is never written, since master routes get no audio-playlist
  // attribute.
  w.route(w.ids.next(), "Master", true, 0, plan.masterChannels, plan.masterChannels, 0.5, 0, plan.masterChannels);
  std::vector<long> playlistIds, routeIds;
  for (std::size_t t = 0; t < plan.tracks.size(); ++t) {
    const Track& tr = plan.tracks[t];
    routeIds.push_back(w.ids.next());
    // The route id and the playlist id are drawn before route() writes anything, so the route's
    // audio-playlist and the playlist's orig-track-id point at each other.
    playlistIds.push_back(w.ids.next());
    // Track order starts at 1, because the master holds order 0; a track has as many inputs as its
    // channels.
    w.route(routeIds.back(), tr.name, false, static_cast<int>(t + 1), tr.channels, plan.masterChannels, tr.pan, playlistIds.back(),
            plan.masterChannels);
  }
  x << "  </Routes>\n  <Playlists>\n";
  for (std::size_t t = 0; t < plan.tracks.size(); ++t) {
    const Track& tr = plan.tracks[t];
    x << "    <Playlist id=\"" << playlistIds[t] << "\" name=\"" << xmlEscaped(tr.name)
      << "\" type=\"audio\" orig-track-id=\"" << routeIds[t] << "\" pgroup-id=\"\" shared-with-ids=\"\" frozen=\"0\" combine-ops=\"0\">\n";
    // Layers follow the plan's region order within the track, so each region lies above the ones
    // listed before it.
    int layer = 0;
    for (const Region& r : tr.regions) {
      w.regionOpen("      ", r.name, w.ids.next(), sourceIds[r.source], r.start, r.length, r.position, false, layer++,
                   &r);
      x << ">\n";
      // A region without envelope points gets Ardour's default envelope, and regionOpen has
      // already marked the envelope inactive.
      if (r.envelope.empty()) {
        x << "        <Envelope default=\"yes\"/>\n";
      } else {
        x << "        <Envelope>\n";
        w.automationList("Envelope", "Linear", w.envelopeEvents(r), "          ");
        x << "        </Envelope>\n";
      }
      w.fades(r);
      x << "      </Region>\n";
    }
    x << "    </Playlist>\n";
  }
  x << "  </Playlists>\n  <UnusedPlaylists/>\n  <RouteGroups/>\n" << kClick;
  x << "  <Speakers>\n";
  // Two channels get a speaker at 240 degrees and one at 120; a mono master gets one speaker at 0.
  if (plan.masterChannels == 2)
    x << "    <Speaker azimuth=\"240\" elevation=\"0\" distance=\"1\"/>\n"
         "    <Speaker azimuth=\"120\" elevation=\"0\" distance=\"1\"/>\n";
  else
    x << "    <Speaker azimuth=\"0\" elevation=\"0\" distance=\"1\"/>\n";
  x << "  </Speakers>\n" << kTail << "</Session>\n";

  std::ostringstream head;
  // The head holds the session name, the sample rate and the final id counter, then the fixed MIDI
  // ports and Config block.
  head << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Session version=\"7002\" name=\"" << xmlEscaped(plan.name)
       << "\" sample-rate=\"" << plan.sampleRate << "\" session-range-is-free=\"1\" id-counter=\"" << w.ids.counter()
       << "\" name-counter=\"1\" event-counter=\"0\" vca-counter=\"1\">\n"
       << "  <ProgramVersion created-with=\"omfsrc\" modified-with=\"omfsrc\"/>\n"
       << R"XML(  <MIDIPorts>
    <Port name="Cue Control in" direction="input"/>
    <Port name="MIDI Clock out" direction="output"/>
    <Port name="MMC in" direction="input"/>
    <Port name="MMC out" direction="output"/>
    <Port name="MTC out" direction="output"/>
    <Port name="Scene in" direction="input"/>
    <Port name="Scene out" direction="output"/>
    <Port name="x-virtual-keyboard" direction="output"/>
  </MIDIPorts>
)XML" << kConfig << "  <Metadata/>\n  ";
  // Head and body are joined only here, once the id counter is final.
  return head.str() + x.str();
}

}  // namespace omfsrc::session
