// A memo file: values of memo fields as chains of consecutive blocks beside the table.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paged_file.h"

namespace dbf {

class TDbtFile : public TPagedFile {
 public:
  explicit TDbtFile(std::string file_name) : TPagedFile(std::move(file_name)) {}
  ~TDbtFile() override;

  // Set by the owner before opening. `Fpt`: the FoxPro layout (fpt_format.h) instead of
  // dBase's (dbt_format.h).
  int DbfVersion = 3;
  int RequestedBlockSize = 512;
  bool Fpt = false;

  void OpenMemoFile();
  void CloseMemoFile();
  bool Terminated() const;  // dBase III form
  uint32_t BlockSize() const { return TransferSize(); }

  // The value whose first block is `block` (empty for block 0), whole however long. A value
  // is cut at the end of the file, and a terminated (dBase III) value that has no end mark
  // before the end of the file is damage of which only the first kMaxTerminatedValue bytes
  // are handed out (it would otherwise run on into every following value); returns false
  // when the value was cut. A value read cut is never to be written back.
  bool ReadMemo(uint32_t block, std::string& value);
  static constexpr uint32_t kMaxTerminatedValue = 65536;
  // Writes `value` into fresh blocks at the end of the file and sets `block` to its first
  // block (0 for an empty value). Never in place: the record names the old blocks until it
  // is written with the new number, so a change cancelled, refused or cut short leaves the
  // stored value as it was. The old blocks stay unused until a pack.
  // `fpt_type`: what an .fpt file records the value as (fpt::kText, kPicture, kObject; see
  // ValueTypeOf).
  void WriteMemo(uint32_t& block, std::string_view value, uint32_t fpt_type = 1);
  // The .fpt value type of a field of type `native`: text for "M", a picture for "P", an
  // object for the others.
  static uint32_t ValueTypeOf(char native) { return native == 'M' ? 1 : native == 'P' ? 0 : 2; }

 private:
  uint32_t ReadBlock(uint32_t block);
  void OpenFpt();
  bool ReadFpt(uint32_t block, std::string& value);
  // How many blocks the file holds, at least `at_least`: asked of the system only when
  // `wanted` lies beyond what is known of the file.
  uint64_t FileBlocks(uint64_t at_least, uint64_t wanted);
  bool opened_ = false;
  std::vector<uint8_t> buffer_;
};

}  // namespace dbf
