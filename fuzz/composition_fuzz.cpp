// Fuzz target for the composition walk: the input is an OMF file, opened
// through MediaFile (its catalogue), then every composition mob read with
// readCompositions and every value of the result visited, and each media
// asked which compositions use it.  The walk follows references, scopes and
// mob chains by what the file says, so loops, deep chains, counts that lie
// and references to nothing are what it meets here.
//
// The input lives in a memory file (memfd) named by its /proc/self/fd path,
// as in open_fetch: the toolkit opens files by path.
//
// Corpus (fuzz/corpus/composition): fixtures/compositions'
// omf2_comp_linked.omf (a Premiere-shaped timeline: nested scopes, gains,
// pans, transitions; no media data) and the small files
// tests/composition/damaged_compositions_test.cpp has the test writer make
// (writer_*.omf: a cycle of two compositions, a missing mob, a clip past its
// media, a chain of 100 compositions, 100 nested scopes, an unknown effect,
// an empty sequence, a scope reference to no slot; one 16 x 8 media each).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "composition/composition.h"
#include "media/media_file.h"

namespace {

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Folds every value of the set into one number, so that nothing read is
// dead to the optimiser and a sanitizer sees every field.
uint64_t visit(const omfsrc::composition::CompositionSet& set) {
  using namespace omfsrc::composition;
  uint64_t h = set.truncated ? 1 : 0;
  auto value = [&h](const Value& v) {
    h += static_cast<uint64_t>(v.constant.num ^ v.constant.den) + v.points.size();
    for (const ControlPoint& p : v.points) h += static_cast<uint64_t>(p.time.num + p.value.den);
  };
  for (const Composition& c : set.compositions) {
    h += c.name.size() + static_cast<uint64_t>(c.durationSeconds()) + (c.allMediaAvailable() ? 1 : 0);
    for (const Track& t : c.tracks) {
      h += static_cast<uint64_t>(t.length) + t.name.size() + t.reason.size();
      for (const Item& i : t.items) {
        h += static_cast<uint64_t>(i.position + i.length) + i.reason.size() + i.notes.size();
        h += i.clip.available() ? 1 : 0;
        for (const MediaSpan& s : i.clip.media)
          h += static_cast<uint64_t>(s.mediaOffset + s.lengthInMedia + s.positionInMedia) + s.reason.size() +
               s.via.size();
        for (const Gain& g : i.clip.gains) value(g.multiplier);
        if (i.clip.pan) value(i.clip.pan->pan);
        value(i.transition.level);
        value(i.effect.level);
        h += static_cast<uint64_t>(i.transition.cutPoint) + i.effect.effectId.size();
      }
    }
  }
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("omf", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (writeAll(fd, data, size)) {
    omfsrc::MediaFile file;
    if (file.open("/proc/self/fd/" + std::to_string(fd)) >= 0) {
      omfsrc::Result<omfsrc::composition::CompositionSet> set =
          omfsrc::composition::readCompositions(file.reader().omfFile, file.catalogue());
      if (set) {
        volatile uint64_t sink = visit(*set);
        for (const omfsrc::MediaEntry& e : file.catalogue().media) sink = sink + set->compositionsUsing(e.index).size();
        (void)sink;
      }
    }
  }
  ::close(fd);
  return 0;
}
