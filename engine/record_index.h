// What a data file asks of the index engine: the data file owns its index files through
// TRecordIndex and tells them of every record it adds or changes; TIndexEngine opens the
// production index of a table. The engine's layer defines both, the index layer answers them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dbf {

// A locale problem met when an index file opens, and what the handler may answer: one of
// the two solutions, or any other value taken as the locale id to compare with.
enum TLocaleError : uint8_t { localeOk, localeUnknown, localeMismatch, localeNotInstalled };
enum TLocaleSolution : uint32_t { solutionDoNotOpen = 0, solutionReadOnly = 1 };
using TDbfLocaleErrorEvent = std::function<void(TLocaleError& error, uint32_t& solution)>;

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
  // Puts back what a deletion mark removed, when the mark is cleared.
  virtual void InsertKeysOnRecall(uint32_t record, const uint8_t* image) { (void)record, (void)image; }
  // Names of the indexes the file holds (tag names, or the file's own name).
  virtual std::vector<std::string> IndexNames() const = 0;
  // Writes what is pending and closes; errors reach the caller.
  virtual void CloseIndex() {}
  // Follow the data file when it takes or gives up exclusive access.
  virtual void AcquireExclusive() {}
  virtual void ReleaseExclusive() {}
  // Follow the data file's lock wait and its durability (TPagedFile).
  virtual void SetLockWait(int ms) { (void)ms; }
  virtual void SetSyncOnClose(bool on) { (void)on; }
  // Writes what is pending and makes the file durable.
  virtual void SyncIndex() {}
};

class TDbfFile;

class TIndexEngine {
 public:
  virtual ~TIndexEngine() = default;
  // Opens the production index `path` of `table`. Returns none when the index may not be
  // used (a locale problem the caller's handler settled that way), with the reason in
  // `problem`; raises the error of a file that cannot be opened.
  virtual std::unique_ptr<TRecordIndex> OpenProductionIndex(TDbfFile& table, const std::string& path,
                                                            std::string& problem) const = 0;
};

}  // namespace dbf
