/*
 * Renders the frames of one picture track of a composition in a single planar Y'CbCr format shared
 * by all its media. open() picks the track and opens each media it plays through Plan::sourceFor,
 * which keeps at most sixteen decoders open and closes the one used longest ago. It takes the
 * frame size and black level from the first media it can serve, and the depth and chroma width
 * from all of them. It then lays out time-sorted segments: items trimmed around transitions, and
 * transitions spanning their neighbours. readFrame finds the segment that holds a frame and draws
 * one or two items into the working pictures through drawItem and loadMediaFrame, mixing them for
 * a dissolve or wipe, then writes bytes or little-endian words. Every call reuses the Plan's
 * buffers, and notes_ gathers what is shown as black or simplified.
 */
#include "conform/composition_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "convert/picture_convert.h"

namespace omfsrc::conform {

using composition::DataKind;
using composition::EffectKind;
using composition::Item;
using composition::ItemKind;
using composition::Rational;

namespace {

// A picture in the common format, every sample a 16-bit word at the output
// depth (8-bit output keeps 0..255 in them): blends and wipes work on one
// type whatever the output.
struct Picture {
  // chromaWidth is the width of planes 1 and 2: the full width for 4:4:4, (width + 1) / 2 for
  // 4:2:2. Every plane has height rows.
  std::uint32_t width = 0, height = 0, chromaWidth = 0;
  std::vector<std::uint16_t> plane[3];
  std::uint32_t planeWidth(int p) const { return p == 0 ? width : chromaWidth; }
  // Zero-fills every plane, so resizing throws away the old contents.
  void allocate(std::uint32_t w, std::uint32_t h, std::uint32_t cw) {
    width = w;
    height = h;
    chromaWidth = cw;
    plane[0].assign(static_cast<std::size_t>(w) * h, 0);
    plane[1].assign(static_cast<std::size_t>(cw) * h, 0);
    plane[2].assign(static_cast<std::size_t>(cw) * h, 0);
  }
};

// Types whose chroma is full width: the 4:4:4 planar ones, and the RGB kinds, which loadMediaFrame
// converts pixel by pixel. YUY2, YV12 and the 4:2:2 types are not wide.
bool isWide(PixelType t) {
  return t == PixelType::YUV444P8 || t == PixelType::YUV444P16 || t == PixelType::RGB24 || t == PixelType::RGBA32 ||
         t == PixelType::BGR24 || t == PixelType::BGR32;
}
// Only the word-sample planar types count as deep, and only if they declare more than 8 bits; a
// YUV422P16 that declares 8 bits is not deep.
bool isDeep(const PictureFormat& f) {
  return (f.pixelType == PixelType::YUV444P16 || f.pixelType == PixelType::YUV422P16) && f.bitDepth > 8;
}

// The value of a level curve at x (0..1), linear between its points; a
// constant is itself.  No points: 0 → 1.
double levelAt(const composition::Value& v, double x) {
  if (!v.varying) return v.constant.toDouble();
  if (v.points.empty()) return x;
  const auto& p = v.points;
  // Before the first point the curve holds the first value, and past the last point it holds the
  // last value. For points (0,0) and (1,1), x = 0.25 gives 0.25.
  if (x <= p.front().time.toDouble()) return p.front().value.toDouble();
  for (std::size_t i = 1; i < p.size(); ++i) {
    const double t0 = p[i - 1].time.toDouble(), t1 = p[i].time.toDouble();
    if (x <= t1) {
      // Constant interpolation holds the earlier point's value. Two points with the same time take
      // this branch too, which keeps the division below from being by zero.
      if (v.interpolation == composition::Interpolation::Constant || t1 <= t0) return p[i - 1].value.toDouble();
      const double v0 = p[i - 1].value.toDouble(), v1 = p[i].value.toDouble();
      return v0 + (v1 - v0) * (x - t0) / (t1 - t0);
    }
  }
  return p.back().value.toDouble();
}

// Level 0 gives a and level 1 gives b. For a = 16, b = 235 and level 0.5, v = 125.5, which rounds
// to 126.
std::uint16_t roundedMix(std::uint16_t a, std::uint16_t b, double level) {
  // Halves up; the small allowance keeps an exact half that the doubles
  // land just under (1/3 + 2/3, ...) on the side the rule says.
  const double v = (1.0 - level) * a + level * b;
  return static_cast<std::uint16_t>(std::floor(v + 0.5 + 1e-9));
}

}  // namespace

// One stretch of the track: a single item, or a transition between two.
struct Segment {
  // The segment covers [start, end) in the track's edit units.
  std::int64_t start = 0, end = 0;
  // An index into the track's items. -1 means black, because drawItem fills black for a negative
  // index.
  int a = -1;  // the item shown (or the outgoing one)
  int b = -1;  // the incoming item of a transition
  // The transition item's index, or -1 when the segment shows a single item.
  int transition = -1;
};

// The state kept between readFrame calls: the track, its segments, the open media, and the buffers
// each frame reuses.
struct CompositionPicture::Plan {
  composition::Track track;
  std::vector<Segment> segments;
  // There is one entry for each media index ever asked for. A failed entry stays in the list, so
  // later lookups return -1 at once and do not retry the open.
  struct Source {
    int mediaIndex = 0;
    std::unique_ptr<FrameSource> frames;  // null while closed (or failed)
    PictureFormat format;
    std::int64_t frameCount = 0;
    bool failed = false;
    // The value of `uses` at the last lookup. The smallest value among the open sources marks the
    // one to close.
    std::uint64_t lastUse = 0;
  };
  // A source keeps its decoder and buffers (a JPEG frame index, a picture)
  // while open: past this many open at once, the one used longest ago is
  // closed, so an edit of a thousand media stays within a few of them.
  static constexpr std::size_t kMaxOpenSources = 16;
  std::vector<Source> sources;
  // A counter that each lookup increments, which gives lastUse its order.
  std::uint64_t uses = 0;
  std::vector<std::uint8_t> packed;  // one native frame
  std::vector<std::uint8_t> planar;  // its planes, 8-bit types
  Picture a, b;                      // the working pictures
  Picture native;                    // a media frame before it is made common
  // Black at 8-bit video levels. open() replaces Y with the first media's black reference level
  // and shifts all three values up to the output depth.
  std::uint16_t black[3] = {16, 128, 128};
  // The output bits per sample. It stays 8 unless every served media is deep.
  std::uint32_t depth = 8;
  // True when every served media is 4:4:4 or RGB, so the output keeps full-width chroma.
  bool wide = false;

  int sourceFor(MediaFile& file, int mediaIndex, std::vector<std::string>& notes);
};

// Returns an index into sources, or -1 when the media cannot be served. The reason goes into notes
// the first time it fails.
int CompositionPicture::Plan::sourceFor(MediaFile& file, int mediaIndex, std::vector<std::string>& notes) {
  std::size_t at = sources.size();
  // A new entry is only pushed when no match exists, so a media index appears at most once.
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (sources[i].mediaIndex == mediaIndex) at = i;
  if (at < sources.size()) {
    Source& known = sources[at];
    if (known.failed) return -1;
    known.lastUse = ++uses;
    // An entry closed earlier by the limit below falls through and is opened again.
    if (known.frames) return static_cast<int>(at);
  }
  // Room for one more open source.
  std::size_t open = 0, oldest = sources.size();
  // The entry being reopened has no frames, so it is never the one picked for closing.
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (sources[i].frames) {
      ++open;
      if (oldest == sources.size() || sources[i].lastUse < sources[oldest].lastUse) oldest = i;
    }
  // With sixteen open, closing the least recently used one keeps the count at the limit once this
  // source opens.
  if (open >= kMaxOpenSources && oldest < sources.size()) sources[oldest].frames.reset();

  // The reference below is taken only after push_back, because push_back can move the elements.
  if (at == sources.size()) {
    Source s;
    s.mediaIndex = mediaIndex;
    s.lastUse = ++uses;
    sources.push_back(std::move(s));
  }
  Source& s = sources[at];
  Result<MediaSelection> sel = file.select(mediaIndex);
  if (!sel) {
    notes.push_back("media " + std::to_string(mediaIndex) + " is black: " + sel.error().message);
    s.failed = true;
    return -1;
  }
  s.frames = file.openFrameSource(*sel, -1, true);
  // A failure to create the source and a failure to open it are handled the same way: the entry is
  // marked failed and nothing stays open.
  if (!s.frames || !s.frames->open()) {
    notes.push_back("media " + std::to_string(mediaIndex) + " is black: " +
                    (s.frames ? std::string(s.frames->error()) : std::string("no frame source")));
    s.failed = true;
    s.frames.reset();
    return -1;
  }
  // The format and frame count are cached on each open. A reopened source refreshes them.
  s.format = s.frames->format();
  s.frameCount = s.frames->frameCount();
  return static_cast<int>(at);
}

CompositionPicture::CompositionPicture() : plan_(std::make_unique<Plan>()) {}
CompositionPicture::~CompositionPicture() = default;

// The planes are laid out as Y at width × height, then two chroma planes at cw × height, at 1 or 2
// bytes a sample. For 720x486 8-bit 4:2:2, cw is 360, so the frame is (720 + 720) × 486 = 699840
// bytes.
std::size_t CompositionPicture::frameBytes() const {
  const std::size_t bytes = format_.bitDepth > 8 ? 2 : 1;
  const std::size_t cw = plan_->wide ? format_.width : (format_.width + 1) / 2;
  return bytes * format_.height * (format_.width + 2 * cw);
}

// Track 0 asks for the first picture track. Any other number must match the trackId of a picture
// track that has one.
Result<std::unique_ptr<CompositionPicture>> CompositionPicture::open(MediaFile& file,
                                                                     const composition::Composition& comp, int track) {
  const composition::Track* chosen = nullptr;
  for (const composition::Track& t : comp.tracks) {
    if (t.kind != DataKind::Picture) continue;
    if (track == 0 || (t.hasTrackId && t.trackId == static_cast<std::uint32_t>(track))) {
      chosen = &t;
      break;
    }
  }
  const std::string what = "composition " + std::to_string(comp.index);
  if (chosen == nullptr)
    return Error::notFound(track == 0 ? what + " has no picture track"
                                      : what + " has no picture track " + std::to_string(track));
  // The rate must have a positive numerator and denominator, since frame positions are converted
  // through it.
  if (!chosen->editRate.usable() || chosen->editRate.num <= 0 || chosen->editRate.den <= 0)
    return Error::format(what + ": the picture track's edit rate " + composition::rationalText(chosen->editRate) +
                         " is not a rate");

  std::unique_ptr<CompositionPicture> p(new CompositionPicture());
  p->file_ = &file;
  p->rate_ = chosen->editRate;
  p->length_ = chosen->length;
  p->trackId_ = chosen->trackId;
  // An unnamed track is labelled "V" followed by its id in the notes.
  p->trackName_ = chosen->name.empty() ? "V" + std::to_string(chosen->trackId) : chosen->name;
  Plan& plan = *p->plan_;
  // The track is copied into the plan, so its items stay valid after comp is gone.
  plan.track = *chosen;
  const auto& items = plan.track.items;
  const std::string label = p->trackName_;

  // Open every media the track plays once, now: the common format needs them
  // all, and the first one gives the size.
  bool first = true, allDeep = true, allWide = true;
  std::vector<int> resized;  // media noted for their other size
  std::uint32_t depth = 16;
  for (const Item& it : items) {
    // Only clips and effects play media. Every other item kind is drawn as black.
    if (it.kind != ItemKind::Clip && it.kind != ItemKind::Effect) continue;
    for (const composition::MediaSpan& m : it.clip.media) {
      if (!m.available()) continue;
      const int s = plan.sourceFor(file, m.mediaIndex, p->notes_);
      if (s < 0) continue;
      const Plan::Source& src = plan.sources[static_cast<std::size_t>(s)];
      if (first) {
        first = false;
        p->firstMedia_ = m.mediaIndex;
        p->format_.width = src.format.width;
        p->format_.height = src.format.height;
        // The black level is stored at componentWidth bits and shifted down to 8. A 10-bit level
        // of 64 gives 64 >> 2 = 16. A width of 8 or less is treated as 8, so no shift happens.
        if (auto e = file.catalogue().find(m.mediaIndex)) {
          const MediaDescriptor& d = e->stored.descriptor;
          const int cw = d.componentWidth > 8 ? d.componentWidth : 8;
          if (d.blackReferenceLevel > 0) plan.black[0] = static_cast<std::uint16_t>(d.blackReferenceLevel >> (cw - 8));
        }
      }
      // The first media always matches its own size. Each media of another size is noted once,
      // because the resized list remembers it.
      if (!first && (src.format.width != p->format_.width || src.format.height != p->format_.height) &&
          std::find(resized.begin(), resized.end(), m.mediaIndex) == resized.end()) {
        resized.push_back(m.mediaIndex);
        p->notes_.push_back("media " + std::to_string(m.mediaIndex) + " is " + std::to_string(src.format.width) + "x" +
                            std::to_string(src.format.height) + ": centred in the track's " +
                            std::to_string(p->format_.width) + "x" + std::to_string(p->format_.height));
      }
      allDeep = allDeep && isDeep(src.format);
      allWide = allWide && isWide(src.format.pixelType);
      // The lowest depth among the deep media. It is used only if all of them are deep.
      if (isDeep(src.format)) depth = std::min(depth, src.format.bitDepth);
    }
  }
  // When first is still set, no clip's media could be served at all.
  if (first)
    return Error::unsupported(what + ": no clip of picture track " + label + " plays media that can be served");
  if (p->format_.width == 0 || p->format_.height == 0)
    return Error::unsupported(what + ": the first clip's media has no picture size");

  // For example, one 10-bit YUV422P16 media together with one 8-bit YUY2 media gives depth 8 and
  // YUV422P8.
  plan.depth = allDeep ? depth : 8;
  plan.wide = allWide;
  p->format_.bitDepth = plan.depth;
  p->format_.pixelType = plan.wide ? (allDeep ? PixelType::YUV444P16 : PixelType::YUV444P8)
                                   : (allDeep ? PixelType::YUV422P16 : PixelType::YUV422P8);
  // At depth 10, up is 2, so black becomes Y 64 and chroma 512.
  const std::uint32_t up = plan.depth - 8;
  plan.black[0] = static_cast<std::uint16_t>(plan.black[0] << up);
  plan.black[1] = plan.black[2] = static_cast<std::uint16_t>(128u << up);

  // The segments: each item alone, trimmed where a transition overlaps it,
  // and each transition between the items either side.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    // Items of zero or negative length take no time and make no segment.
    if (it.length <= 0) continue;
    Segment s;
    s.start = it.position;
    s.end = it.position + it.length;
    // A transition's segment covers its own length and names the items either side as outgoing (a)
    // and incoming (b). At either end of the track the missing side is -1, which draws black.
    if (it.kind == ItemKind::Transition) {
      s.a = i > 0 ? static_cast<int>(i - 1) : -1;
      s.b = i + 1 < items.size() ? static_cast<int>(i + 1) : -1;
      s.transition = static_cast<int>(i);
      const composition::Transition& tr = it.transition;
      // "Wipe" in the effect id marks a wipe. Only wipe numbers 1 and 2 are drawn, and any other
      // transition that is not drawn becomes a cut at its cutPoint in readFrame.
      const bool dissolve = tr.drawn && tr.effectId.find("Wipe") == std::string::npos;
      const bool wipe = tr.effectId.find("Wipe") != std::string::npos;
      if (wipe && tr.wipeNumber != 1 && tr.wipeNumber != 2)
        p->notes_.push_back(label + " at " + std::to_string(it.position) + ": SMPTE wipe " +
                            std::to_string(tr.wipeNumber) + " is not drawn; a cut at its cut point");
      else if (!dissolve && !wipe)
        p->notes_.push_back(label + " at " + std::to_string(it.position) + ": transition " +
                            (tr.effectId.empty() ? std::string("(none)") : tr.effectId) +
                            " is not drawn; a cut at its cut point");
    } else {
      // The item is trimmed to end where a following transition begins and to start where a
      // preceding one ends, so the transition's segment alone covers that stretch.
      s.a = static_cast<int>(i);
      if (i + 1 < items.size() && items[i + 1].kind == ItemKind::Transition)
        s.end = std::min(s.end, items[i + 1].position);
      if (i > 0 && items[i - 1].kind == ItemKind::Transition)
        s.start = std::max(s.start, items[i - 1].position + items[i - 1].length);
      // A clip gets one note, however many of its spans run past their media.
      for (const composition::MediaSpan& m : it.clip.media)
        if (m.pastEnd) {
          p->notes_.push_back(label + " at " + std::to_string(it.position) + ": the clip asks for more than media " +
                              std::to_string(m.mediaIndex) + " holds; black past its end");
          break;
        }
      if (it.kind == ItemKind::Effect && !it.effect.drawn)
        p->notes_.push_back(label + " at " + std::to_string(it.position) + ": effect " + it.effect.effectId +
                            " is not drawn; " +
                            (it.effect.fallback == composition::EffectFallback::Rendering ? "its rendering is shown"
                                                                                          : "its input is shown"));
      else if (it.kind == ItemKind::Effect &&
               (it.effect.kind == EffectKind::Dissolve || it.effect.kind == EffectKind::Wipe))
        p->notes_.push_back(label + " at " + std::to_string(it.position) + ": effect " + it.effect.effectId +
                            " outside a transition shows its first input");
      else if (it.kind == ItemKind::Timecode || it.kind == ItemKind::Other)
        p->notes_.push_back(label + " at " + std::to_string(it.position) + ": " + it.component + " is black" +
                            (it.reason.empty() ? "" : " (" + it.reason + ")"));
    }
    // An item covered entirely by transitions is left with no segment.
    if (s.end > s.start) plan.segments.push_back(s);
  }
  // readFrame finds segments by a binary search on start. The stable sort keeps the items' order
  // among equal starts.
  std::stable_sort(plan.segments.begin(), plan.segments.end(),
                   [](const Segment& x, const Segment& y) { return x.start < y.start; });
  return p;
}

namespace {

// The unit of the item's input shown at unit k: speed changes pick whole
// frames.
std::int64_t inputUnit(const Item& it, std::int64_t k) {
  // Items that are not drawn speed effects show input unit k unchanged.
  if (it.kind != ItemKind::Effect || it.effect.kind != EffectKind::Speed || !it.effect.drawn) return k;
  const Rational r = it.effect.speed;
  // A zero speed shows unit 0 for every k.
  if (r.num == 0 || r.den == 0) return 0;  // a still
  // floor(k / r) = floor(k·den / num), in 128 bits, for either sign.
  const __int128 num = r.num < 0 ? -static_cast<__int128>(r.num) : r.num;
  const __int128 den = r.den < 0 ? -static_cast<__int128>(r.den) : r.den;
  const __int128 u = static_cast<__int128>(k) * den / num;
  const bool backwards = (r.num < 0) != (r.den < 0);
  // Very large units are capped at 2^62.
  if (u > (static_cast<__int128>(1) << 62)) return std::int64_t{1} << 62;
  const auto unit = static_cast<std::int64_t>(u);
  // Backwards: from the input's last unit shown, down.
  if (backwards) {
    // Backwards, span is the number of input units the item covers, and the shown unit counts down
    // from span − 1, never below 0. For length 10 and speed −1/1, span is 10, so k = 0 shows 9 and
    // k = 3 shows 6.
    const __int128 span = static_cast<__int128>(it.length) * den / num;
    const auto last = static_cast<std::int64_t>(std::min<__int128>(span, static_cast<__int128>(1) << 62)) - 1;
    return std::max<std::int64_t>(0, last - unit);
  }
  return unit;
}

}  // namespace

// Draws item `index` at track position `pos` into `pic`.  Black where there
// is nothing to show.
static Result<void> drawItem(CompositionPicture::Plan& plan, MediaFile& file, std::vector<std::string>& notes,
                             const PictureFormat& out, int index, std::int64_t pos, Picture& pic);

namespace {

void fillBlack(const CompositionPicture::Plan& plan, Picture& pic) {
  for (int p = 0; p < 3; ++p) std::fill(pic.plane[p].begin(), pic.plane[p].end(), plan.black[p]);
}

// Lowering the depth rounds to nearest and clamps to the target's maximum. 1023 at 10 bits gives
// (1023 + 2) >> 2 = 256, which is clamped to 255 at 8 bits. Raising the depth shifts left.
std::uint16_t toDepth(std::uint32_t v, std::uint32_t from, std::uint32_t to) {
  if (from == to) return static_cast<std::uint16_t>(v);
  if (from > to) {
    const std::uint32_t shift = from - to;
    const std::uint32_t r = (v + (1u << (shift - 1))) >> shift;
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(r, (1u << to) - 1));
  }
  return static_cast<std::uint16_t>(v << (to - from));
}

// BT.601 Y'CbCr at video levels from 8-bit R'G'B'.
void rgbToYuv(int r, int g, int b, std::uint16_t& y, std::uint16_t& cb, std::uint16_t& cr) {
  // For inputs 0..255, these coefficients give Y in 16..235, so white (255, 255, 255) lands on
  // 235. The results are always 8-bit, and toDepth raises them later.
  const double yy = 16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
  const double u = 128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
  const double v = 128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
  y = static_cast<std::uint16_t>(std::clamp(std::lround(yy), 0L, 255L));
  cb = static_cast<std::uint16_t>(std::clamp(std::lround(u), 0L, 255L));
  cr = static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

// A media frame in the common format, centred in `pic`.
static bool loadMediaFrame(CompositionPicture::Plan& plan, CompositionPicture::Plan::Source& src, std::int64_t frame,
                           Picture& pic, std::string& why) {
  // src.frames must be open. The caller gets src through sourceFor, which returns only open
  // sources.
  FrameSource& fs = *src.frames;
  const PictureFormat& f = src.format;
  // Room for what the source writes and for what the unpacking below reads
  // of its type, whichever is more.
  const std::size_t served = fs.pictureByteSize();
  // The buffer keeps its size between calls, so one allocation serves every frame of the same
  // size.
  plan.packed.resize(std::max(served, packedPictureBytes(f)));
  // drawItem has already checked that frame fits in 32 bits.
  if (!fs.readFrame(static_cast<std::uint32_t>(frame), plan.packed.data(), served)) {
    why = fs.error();
    return false;
  }
  const std::uint32_t w = f.width, h = f.height;
  // The native picture as three planes of words: 4:2:2 or 4:4:4 chroma.
  Picture& nat = plan.native;
  const bool wideIn = isWide(f.pixelType);
  // The native picture is reallocated only when the source's size or chroma width changes.
  // Otherwise its contents are simply overwritten.
  if (nat.width != w || nat.height != h || nat.chromaWidth != (wideIn ? w : (w + 1) / 2))
    nat.allocate(w, h, wideIn ? w : (w + 1) / 2);
  std::uint32_t inDepth = 8;
  const std::uint8_t* in = plan.packed.data();
  const std::size_t cw = nat.chromaWidth;
  // Copies 8-bit planar data into words. Each chroma plane in the buffer has chromaRows rows. With
  // halfRows, each chroma row serves two luma rows, which turns 4:2:0 into 4:2:2.
  auto widen8 = [&](const std::uint8_t* planes, std::size_t chromaRows, bool halfRows) {
    const std::size_t ysz = static_cast<std::size_t>(w) * h;
    for (std::size_t i = 0; i < ysz; ++i) nat.plane[0][i] = planes[i];
    for (int p = 1; p < 3; ++p) {
      // In the buffer, Cb follows Y and Cr follows Cb, each taking cw × chromaRows bytes.
      const std::uint8_t* c = planes + ysz + static_cast<std::size_t>(p - 1) * cw * chromaRows;
      for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = c + cw * (halfRows ? y / 2 : y);
        for (std::size_t x = 0; x < cw; ++x) nat.plane[p][y * cw + x] = row[x];
      }
    }
  };
  switch (f.pixelType) {
    case PixelType::YUY2: {
      plan.planar.resize(static_cast<std::size_t>(w) * h + 2 * cw * h);
      yuy2ToPlanar422(in, w, h, contiguousPlanes(plan.planar.data(), w, h, h));
      widen8(plan.planar.data(), h, false);
      break;
    }
    case PixelType::YV12: {
      // 4:2:0 chroma has (h + 1) / 2 rows. For h = 5 there are 3 rows, and luma row 4 reads chroma
      // row 2.
      const std::uint32_t rows = (h + 1) / 2;
      plan.planar.resize(static_cast<std::size_t>(w) * h + 2 * cw * rows);
      yv12ToPlanar420(in, w, h, contiguousPlanes(plan.planar.data(), w, h, rows));
      widen8(plan.planar.data(), rows, true);
      break;
    }
    case PixelType::YUV422P8:
    case PixelType::YUV444P8: widen8(in, h, false); break;
    case PixelType::YUV422P16:
    case PixelType::YUV444P16: {
      // Word types are read as little-endian pairs, plane after plane, and keep the source's
      // declared depth.
      inDepth = f.bitDepth;
      std::size_t at = 0;
      for (int p = 0; p < 3; ++p)
        for (std::size_t i = 0; i < nat.plane[p].size(); ++i, at += 2)
          nat.plane[p][i] = static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
      break;
    }
    case PixelType::RGB24:
    case PixelType::RGBA32:
    case PixelType::BGR24:
    case PixelType::BGR32: {
      const bool bgr = f.pixelType == PixelType::BGR24 || f.pixelType == PixelType::BGR32;
      // The fourth byte of the 32-bit types is skipped. BGR takes red from the third byte of each
      // pixel.
      const std::size_t px = (f.pixelType == PixelType::RGBA32 || f.pixelType == PixelType::BGR32) ? 4 : 3;
      for (std::uint32_t y = 0; y < h; ++y) {
        // The frameserver's BGR rows run bottom to top.
        const std::uint8_t* row = in + (bgr ? (h - 1 - y) : y) * w * px;
        for (std::uint32_t x = 0; x < w; ++x) {
          const std::uint8_t* s = row + x * px;
          const std::size_t i = static_cast<std::size_t>(y) * w + x;
          rgbToYuv(bgr ? s[2] : s[0], s[1], bgr ? s[0] : s[2], nat.plane[0][i], nat.plane[1][i], nat.plane[2][i]);
        }
      }
      break;
    }
  }
  // Into the common format: depth, chroma, size.
  const std::uint32_t outDepth = plan.depth;
  // Centred; the 4:2:2 offsets stay even so chroma pairs do not split.
  std::int64_t ox = (static_cast<std::int64_t>(pic.width) - w) / 2, oy = (static_cast<std::int64_t>(pic.height) - h) / 2;
  if (!plan.wide) ox &= ~std::int64_t{1};
  for (int p = 0; p < 3; ++p) {
    const bool chroma = p > 0;
    // Only 4:4:4 media going into a 4:2:2 output needs its chroma halved.
    const bool down = chroma && wideIn && !plan.wide;  // 4:4:4 to 4:2:2
    const std::int64_t pw = pic.planeWidth(p);
    // In 4:2:2 output, a chroma column stands for two luma columns, so the offset halves.
    const std::int64_t oxp = chroma && !plan.wide ? ox / 2 : ox;
    // nw is the media's width in this output plane's samples, and columns outside it are black.
    const std::int64_t nw = down ? (w + 1) / 2 : nat.planeWidth(p);
    const std::vector<std::uint16_t>& sp = nat.plane[p];
    const std::int64_t srcW = nat.planeWidth(p);
    for (std::int64_t y = 0; y < pic.height; ++y) {
      const std::int64_t sy = y - oy;
      std::uint16_t* row = pic.plane[p].data() + y * pw;
      // Rows outside the media are black at this plane's level.
      if (sy < 0 || sy >= h) {
        std::fill(row, row + pw, plan.black[p]);
        continue;
      }
      const std::uint16_t* srow = sp.data() + sy * srcW;
      for (std::int64_t x = 0; x < pw; ++x) {
        const std::int64_t sx = x - oxp;
        if (sx < 0 || sx >= nw) {
          row[x] = plan.black[p];
          continue;
        }
        std::uint32_t v;
        if (down) {
          // [1 2 1] / 4 centred on the even samples, the edges repeated.
          const std::int64_t c = 2 * sx;
          const std::uint32_t l = srow[std::max<std::int64_t>(c - 1, 0)], m = srow[c],
                              r = srow[std::min<std::int64_t>(c + 1, srcW - 1)];
          v = (l + 2 * m + r + 2) / 4;
        } else {
          v = srow[sx];
        }
        row[x] = toDepth(v, inDepth, outDepth);
      }
    }
  }
  return true;
}

// A negative index and any item that is not a clip or effect give black.
static Result<void> drawItem(CompositionPicture::Plan& plan, MediaFile& file, std::vector<std::string>& notes,
                             const PictureFormat&, int index, std::int64_t pos, Picture& pic) {
  if (index < 0) {
    fillBlack(plan, pic);
    return {};
  }
  const Item& it = plan.track.items[static_cast<std::size_t>(index)];
  if (it.kind != ItemKind::Clip && it.kind != ItemKind::Effect) {
    fillBlack(plan, pic);
    return {};
  }
  // k is the offset within the item. at is the track position of the input unit that speed maps k
  // to.
  const std::int64_t k = pos - it.position;
  const std::int64_t at = it.position + inputUnit(it, k);
  // The span that holds the position, or the nearest one before it (a speed
  // change reads past the spans the model laid over the effect's length).
  const composition::MediaSpan* span = nullptr;
  // The last span in list order whose position is at or before at wins.
  for (const composition::MediaSpan& m : it.clip.media)
    if (m.position <= at) span = &m;
  if (span == nullptr || !span->available()) {
    fillBlack(plan, pic);
    return {};
  }
  // The position is converted from the track's edit rate to the span's media rate. If that fails,
  // or the media cannot be served, the result is black.
  const auto inMedia = composition::convertPosition(at, plan.track.editRate, span->mediaRate);
  const int s = plan.sourceFor(file, span->mediaIndex, notes);
  if (!inMedia || s < 0) {
    fillBlack(plan, pic);
    return {};
  }
  CompositionPicture::Plan::Source& src = plan.sources[static_cast<std::size_t>(s)];
  // The media frame is the span's offset plus how far the converted position lies past the span's
  // start in the media.
  const std::int64_t frame = span->mediaOffset + (*inMedia - span->positionInMedia);
  // readFrame on a FrameSource takes a 32-bit frame, hence the upper bound.
  if (frame < 0 || frame >= src.frameCount || frame > UINT32_MAX) {
    // Past the media's end (the model says so on the item): black.
    fillBlack(plan, pic);
    return {};
  }
  std::string why;
  // Media that is unavailable gives black, but a frame that fails to decode is an error for the
  // caller.
  if (!loadMediaFrame(plan, src, frame, pic, why))
    return Error::decode("frame " + std::to_string(frame) + " of media " + std::to_string(span->mediaIndex) + ": " + why);
  // The fade runs from no darkening at the item's start toward full black at its end. For length
  // 10 and k = 5 the level is 0.5, so Y 235 mixed with black 16 gives 126.
  if (it.kind == ItemKind::Effect && it.effect.kind == EffectKind::FadeToBlack && it.effect.drawn && it.length > 0) {
    const double level = static_cast<double>(k) / static_cast<double>(it.length);
    for (int p = 0; p < 3; ++p)
      for (std::uint16_t& v : pic.plane[p]) v = roundedMix(v, plan.black[p], level);
  }
  return {};
}

// The working pictures are always built at the track's format, and only the final copy follows
// out's strides.
Result<void> CompositionPicture::readFrame(std::int64_t n, const PicturePlanes& out) {
  if (n < 0 || n >= length_)
    return Error::range("frame " + std::to_string(n) + " is outside the track's " + std::to_string(length_) + " frames");
  Plan& plan = *plan_;
  const std::uint32_t cw = plan.wide ? format_.width : (format_.width + 1) / 2;
  // The working pictures are allocated on the first call. Their size is fixed by open().
  if (plan.a.width != format_.width || plan.a.height != format_.height) {
    plan.a.allocate(format_.width, format_.height, cw);
    plan.b.allocate(format_.width, format_.height, cw);
  }
  // The segment that holds n: the last one starting at or before it.
  auto it = std::upper_bound(plan.segments.begin(), plan.segments.end(), n,
                             [](std::int64_t v, const Segment& s) { return v < s.start; });
  const Segment* seg = nullptr;
  if (it != plan.segments.begin() && (it - 1)->end > n) seg = &*(it - 1);
  if (seg == nullptr) {
    fillBlack(plan, plan.a);
  } else if (seg->transition < 0) {
    if (auto r = drawItem(plan, *file_, notes_, format_, seg->a, n, plan.a); !r) return r;
  } else {
    const Item& tr = plan.track.items[static_cast<std::size_t>(seg->transition)];
    const composition::Transition& t = tr.transition;
    const std::int64_t k = n - tr.position;
    // The level curve is read at the fraction of the transition that has passed and clamped to
    // 0..1.
    const double level = std::clamp(levelAt(t.level, static_cast<double>(k) / static_cast<double>(tr.length)), 0.0, 1.0);
    const bool wipe = t.effectId.find("Wipe") != std::string::npos;
    const bool dissolve = t.drawn && !wipe;
    const bool wipeDrawn = wipe && (t.wipeNumber == 1 || t.wipeNumber == 2);
    if (!dissolve && !wipeDrawn) {
      // A transition that is not drawn shows the outgoing item before its cutPoint and the
      // incoming one from it on.
      const int shown = k < t.cutPoint ? seg->a : seg->b;
      if (auto r = drawItem(plan, *file_, notes_, format_, shown, n, plan.a); !r) return r;
    } else {
      // Both items are drawn at the same track position n, and each item maps n to its own input.
      if (auto r = drawItem(plan, *file_, notes_, format_, seg->a, n, plan.a); !r) return r;
      if (auto r = drawItem(plan, *file_, notes_, format_, seg->b, n, plan.b); !r) return r;
      for (int p = 0; p < 3; ++p) {
        std::vector<std::uint16_t>& A = plan.a.plane[p];
        const std::vector<std::uint16_t>& B = plan.b.plane[p];
        const std::uint32_t pw = plan.a.planeWidth(p);
        if (dissolve) {
          for (std::size_t i = 0; i < A.size(); ++i) A[i] = roundedMix(A[i], B[i], level);
        } else if (t.wipeNumber == 1) {
          // B from the left, over the first level·width luma columns.
          const auto edge = static_cast<std::int64_t>(std::floor(level * format_.width + 1e-9));
          const std::int64_t scale = (p > 0 && !plan.wide) ? 2 : 1;
          for (std::uint32_t y = 0; y < format_.height; ++y)
            for (std::uint32_t x = 0; x < pw; ++x)
              if (static_cast<std::int64_t>(x) * scale < edge) A[y * pw + x] = B[y * pw + x];
        } else {
          // Wipe 2 brings b down from the top. For height 486 and level 0.5, rows 0..242 come from
          // b.
          const auto edge = static_cast<std::int64_t>(std::floor(level * format_.height + 1e-9));
          for (std::int64_t y = 0; y < edge && y < format_.height; ++y)
            std::copy_n(B.data() + y * pw, pw, A.data() + y * pw);
        }
      }
    }
  }
  // Out, as words or bytes.
  const bool words = format_.bitDepth > 8;
  for (int p = 0; p < 3; ++p) {
    const std::uint32_t pw = plan.a.planeWidth(p);
    for (std::uint32_t y = 0; y < format_.height; ++y) {
      const std::uint16_t* row = plan.a.plane[p].data() + static_cast<std::size_t>(y) * pw;
      std::uint8_t* dst = out.plane[p] + y * out.stride[p];
      if (words) {
        for (std::uint32_t x = 0; x < pw; ++x) {
          dst[2 * x] = static_cast<std::uint8_t>(row[x] & 0xff);
          dst[2 * x + 1] = static_cast<std::uint8_t>(row[x] >> 8);
        }
      } else {
        for (std::uint32_t x = 0; x < pw; ++x) dst[x] = static_cast<std::uint8_t>(row[x]);
      }
    }
  }
  return {};
}

// Lays the three planes out back to back in dst, as Y then Cb then Cr, in the size frameBytes
// gives, and fills them through the plane form of readFrame.
Result<void> CompositionPicture::readFrame(std::int64_t n, std::uint8_t* dst, std::size_t dstSize) {
  if (dst == nullptr || dstSize < frameBytes())
    return Error::range("a frame needs " + std::to_string(frameBytes()) + " bytes");
  const std::size_t bytes = format_.bitDepth > 8 ? 2 : 1;
  const std::size_t cw = plan_->wide ? format_.width : (format_.width + 1) / 2;
  PicturePlanes planes;
  planes.plane[0] = dst;
  planes.stride[0] = bytes * format_.width;
  planes.plane[1] = dst + planes.stride[0] * format_.height;
  planes.stride[1] = planes.stride[2] = bytes * cw;
  planes.plane[2] = planes.plane[1] + planes.stride[1] * format_.height;
  return readFrame(n, planes);
}

}  // namespace omfsrc::conform
