// Broken OMF files for the reader's error paths.
#include "support/omf_writer.h"
namespace omfsrc::testing {
}  // namespace omfsrc::testing
