// Index definitions, and attaching an index (a production tag or an NDX file) to a table.
#pragma once
#include <cstddef>
#include <string>

#include "db/index_options.h"

namespace dbf {

class TDbfFile;
class TIndexFile;

struct TDbfIndexDef {
  std::string IndexFile;  // a tag name (no extension) or an index file name
  std::string SortField;  // the key expression
  db::TIndexOptions Options = 0;
  void Assign(const TDbfIndexDef& other) { *this = other; }
};

// Opens the index `name` of the table: a tag of the production index when the name has no
// extension, else an index file of that name (beside the table unless the name has a
// directory). With `create` the tag or file is made (an existing tag of that name is
// replaced) and filled from every record while the table is held exclusively; a tag that
// cannot be built is taken out again, and a production index made for it removed, before
// the error reaches the caller. Returns the index file that holds it, or none when a tag
// that is not to be created does not exist.
TIndexFile* AttachIndex(TDbfFile& file, const std::string& name, const std::string& expression,
                        db::TIndexOptions options, bool create, size_t memory_budget = 0);
// Fills an index (one tag, or every tag without a name) from all the table's records.
void RebuildIndex(TDbfFile& file, TIndexFile& index, const std::string& name);
// Describes a tag as an index definition.
void FillIndexDef(TIndexFile& index, const std::string& tag, TDbfIndexDef& def);

}  // namespace dbf
