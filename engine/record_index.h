// What a data file asks of each index file it keeps current: the data file owns its index
// files through this interface and tells them of every record it adds or changes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dbf {

class TRecordIndex {
 public:
  virtual ~TRecordIndex() = default;
  // Adds the keys of a new record.
  virtual void InsertKeys(uint32_t record, const uint8_t* image) = 0;
  // Takes the keys of a record back out (after a failed append).
  virtual void DeleteKeys(uint32_t record, const uint8_t* image) = 0;
  // Replaces the keys of a changed record.
  virtual void UpdateKeys(uint32_t record, const uint8_t* old_image, const uint8_t* image) = 0;
  // Removes what a deletion mark removes.
  virtual void DeleteKeysOnMark(uint32_t record, const uint8_t* image) = 0;
  // Names of the indexes the file holds (tag names, or the file's own name).
  virtual std::vector<std::string> IndexNames() const = 0;
  virtual void CloseIndex() {}
  // Follow the data file when it takes or gives up exclusive access.
  virtual void AcquireExclusive() {}
  virtual void ReleaseExclusive() {}
};

}  // namespace dbf
