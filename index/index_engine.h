// The index engine as the data files see it: it opens a table's production index.
#pragma once
#include "engine/record_index.h"

namespace dbf {

// The one index engine; give it to every data file that is opened for writing
// (TDbfFile::SetIndexEngine).
const TIndexEngine& IndexEngine();

}  // namespace dbf
