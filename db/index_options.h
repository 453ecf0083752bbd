// Options of an index, as index definitions and index files take them.
#pragma once

namespace db {

enum TIndexOption : unsigned {
  ixPrimary = 1,          // distinct keys: a second equal key is an error
  ixUnique = 2,           // unique keys: a second equal key is left out
  ixDescending = 4,
  ixCaseInsensitive = 8,  // accepted, without effect
  ixExpression = 16,      // the key is an expression, not a field name
  ixNonMaintained = 32,   // accepted, without effect
};
using TIndexOptions = unsigned;

}  // namespace db
