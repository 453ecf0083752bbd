#include "engine/dbt_file.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "engine/dbf_format.h"
#include "engine/dbt_format.h"
#include "platform/endian.h"
#include "platform/exception.h"

namespace dbf {

using plat::GetLE16;
using plat::GetLE32;
using plat::PutLE16;
using plat::PutLE32;

TDbtFile::~TDbtFile() {
  try {
    CloseMemoFile();
  } catch (const std::exception& e) {
    // The last resort: whoever closed explicitly heard of the failure already.
    plat::ReportSecondaryError(FileName(), e.what());
  }
}

bool TDbtFile::Terminated() const { return DbfVersion == fmt::kDBase3; }

void TDbtFile::OpenMemoFile() {
  if (opened_) return;
  OpenStream();
  SetHeaderLength(dbt::kInitialHeader);
  if (Terminated()) Header()[dbt::kTerminatedMark] = 3;
  SetVirtualLocks(false);
  if (CreatesFile()) {
    PutLE32(Header() + dbt::kNextFreeBlock, 1);
    PutLE16(Header() + dbt::kBlockSize, uint16_t(RequestedBlockSize));
    MarkHeaderChanged();
  }
  uint32_t block_size = Terminated() ? dbt::kDefaultBlockSize : GetLE16(Header() + dbt::kBlockSize);
  if (block_size == 0 || block_size % dbt::kBlockSizeUnit != 0) {
    PutLE16(Header() + dbt::kBlockSize, dbt::kDefaultBlockSize);
    block_size = dbt::kDefaultBlockSize;
    MarkHeaderChanged();
  }
  SetTransferSize(block_size);
  buffer_.assign(block_size + 16, 0);
  const uint8_t mark = Header()[dbt::kTerminatedMark];
  SetHeaderLength(block_size);
  if (Terminated()) Header()[dbt::kTerminatedMark] = mark;
  opened_ = true;
}

void TDbtFile::CloseMemoFile() {
  if (!opened_) return;
  CloseStream();
  buffer_.clear();
  opened_ = false;
}

uint32_t TDbtFile::ReadBlock(uint32_t block) {
  return ReadAt(buffer_.data(), BlockSize(), uint64_t(block) * BlockSize());
}

bool TDbtFile::ReadMemo(uint32_t block, std::string& value) {
  value.clear();
  const uint32_t bs = BlockSize();
  if (block == 0 || bs == 0 || !opened_) return true;
  uint32_t got = ReadBlock(block);
  if (got == 0) return false;
  const uint8_t* b = buffer_.data();
  if (got >= 4 && std::memcmp(b, dbt::kMarker, 4) == 0) {
    if (got < uint32_t(dbt::kPrefixLength)) return false;
    const uint32_t stated = GetLE32(b + dbt::kValueLength);
    uint64_t remaining = stated >= uint32_t(dbt::kPrefixLength) ? stated - dbt::kPrefixLength : 0;
    uint32_t take = uint32_t(std::min<uint64_t>(remaining, got - dbt::kPrefixLength));
    value.append(reinterpret_cast<const char*>(b + dbt::kPrefixLength), take);
    remaining -= take;
    // Whole following blocks, stopping at the end of the file whatever the length said.
    for (uint32_t n = block + 1; remaining > 0 && got == bs && n != 0; ++n) {
      got = ReadBlock(n);
      take = uint32_t(std::min<uint64_t>(remaining, got));
      value.append(reinterpret_cast<const char*>(b), take);
      remaining -= take;
    }
    return remaining == 0;
  }
  for (uint32_t n = block;;) {
    for (uint32_t i = 0; i + 1 < got; ++i) {
      if (b[i] == dbt::kTerminator && b[i + 1] == dbt::kTerminator) {
        value.append(reinterpret_cast<const char*>(b), i);
        return true;
      }
    }
    value.append(reinterpret_cast<const char*>(b), got);
    // A value of any length ends at its end mark; one that has none before the end of the
    // file is damage, and only its beginning is handed out.
    auto unterminated = [&] {
      if (value.size() > kMaxTerminatedValue) value.resize(kMaxTerminatedValue);
      return false;
    };
    if (got < bs || ++n == 0) return unterminated();
    const uint8_t last = b[got - 1];
    got = ReadBlock(n);
    if (got == 0) return unterminated();
    if (last == dbt::kTerminator && b[0] == dbt::kTerminator) {
      value.pop_back();
      return true;
    }
  }
}

void TDbtFile::WriteMemo(uint32_t& block, std::string_view value) {
  const uint32_t bs = BlockSize();
  const uint64_t length = value.size();
  if (length == 0) {
    block = 0;
    return;
  }
  const uint32_t prefix = Terminated() ? 0 : dbt::kPrefixLength;
  const uint32_t suffix = Terminated() ? 2 : 0;
  const uint64_t needed = (length + prefix + suffix + bs - 1) / bs;
  TPageLock header(*this, 0, true);
  if (SharedLocking()) {
    // Another process may have taken blocks: read its next free block under the lock.
    const uint8_t mark = Header()[dbt::kTerminatedMark];
    LoadHeader();
    if (Terminated()) Header()[dbt::kTerminatedMark] = mark;
  }
  uint32_t next = GetLE32(Header() + dbt::kNextFreeBlock);
  if (next == 0) next = 1;
  // A damaged header must not send the value far beyond the end of the file.
  const uint64_t file_blocks = std::max<uint64_t>(1, (StreamSize() + bs - 1) / bs);
  if (next > file_blocks) next = uint32_t(file_blocks);
  std::string bytes;
  bytes.reserve(size_t(needed * bs));
  if (!Terminated()) {
    uint8_t head[dbt::kPrefixLength];
    std::memcpy(head, dbt::kMarker, 4);
    PutLE32(head + dbt::kValueLength, uint32_t(length + dbt::kPrefixLength));
    bytes.append(reinterpret_cast<const char*>(head), sizeof head);
  }
  bytes.append(value);
  if (Terminated()) bytes.append(2, char(dbt::kTerminator));
  bytes.resize(size_t(needed * bs), char(dbt::kPadding));
  WriteAt(bytes.data(), uint32_t(bytes.size()), uint64_t(next) * bs);
  // The value is whole before the header gives its blocks away and the caller names them.
  PutLE32(Header() + dbt::kNextFreeBlock, uint32_t(next + needed));
  MarkHeaderChanged();
  block = next;
}

}  // namespace dbf
