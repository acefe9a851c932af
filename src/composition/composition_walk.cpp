// The walk over a file's composition mobs.
#include "composition/composition.h"

namespace omfsrc::composition {

Result<CompositionSet> readCompositions(omfHdl_t file, const MediaCatalogue& catalogue, const MobTable& mobs) {
  (void)file;
  (void)mobs;
  CompositionSet set;
  set.revision = catalogue.revision;
  return set;
}

Result<CompositionSet> readCompositions(omfHdl_t file, const MediaCatalogue& catalogue) {
  return readCompositions(file, catalogue, MobTable{});
}

}  // namespace omfsrc::composition
