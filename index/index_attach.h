// Index definitions, and attaching an index (a production tag or an NDX file) to a table.
#pragma once
#include <string>

#include "db/dataset.h"

namespace dbf {

class TDbfFile;
class TIndexFile;

struct TDbfIndexDef {
  std::string IndexFile;  // a tag name (no extension) or an index file name
  std::string SortField;  // the key expression
  db::TIndexOptions Options = 0;
  void Assign(const TDbfIndexDef& other) { *this = other; }
};

// Opens (and with `create`, adds and fills) the index `name`: a tag of the production index
// when the name has no extension, else an index file of that name beside the table.
// Returns the index file that holds it.
TIndexFile* AttachIndex(TDbfFile& file, const std::string& name, const std::string& expression,
                        db::TIndexOptions options, bool create);
// Fills an index (one tag, or every tag without a name) from all the table's records.
void RebuildIndex(TDbfFile& file, TIndexFile& index, const std::string& name);
// Describes a tag as an index definition.
void FillIndexDef(TIndexFile& index, const std::string& tag, TDbfIndexDef& def);

}  // namespace dbf
