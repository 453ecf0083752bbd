#include "engine/dbt_file.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "engine/dbf_format.h"
#include "engine/dbt_format.h"
#include "engine/fpt_format.h"
#include "engine/messages.h"
#include "platform/endian.h"
#include "platform/exception.h"

namespace dbf {

using plat::GetBE16;
using plat::GetBE32;
using plat::PutBE16;
using plat::PutBE32;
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

bool TDbtFile::Terminated() const { return !Fpt && DbfVersion == fmt::kDBase3; }

void TDbtFile::OpenFpt() {
  SetHeaderLength(fpt::kHeaderSize);
  SetVirtualLocks(false);
  if (CreatesFile()) {
    const uint32_t size = RequestedBlockSize > 0 ? uint32_t(RequestedBlockSize) : fpt::kDefaultBlockSize;
    PutBE32(Header() + fpt::kNextFreeBlock, (fpt::kHeaderSize + size - 1) / size);
    PutBE16(Header() + fpt::kBlockSize, uint16_t(size));
    MarkHeaderChanged();
  }
  // Any size the file states; none is damage (every value would be read from the header).
  const uint32_t block_size = GetBE16(Header() + fpt::kBlockSize);
  if (block_size == 0) throw EDbfError(plat::FormatMessage(plat::Msg::MemoDamaged, FileName()));
  // The header stays 512 bytes: blocks are found by their offset, block x size.
  SetTransferSize(block_size);
  SetHeaderLength(fpt::kHeaderSize);
  buffer_.assign(block_size + 16, 0);
  opened_ = true;
}

void TDbtFile::OpenMemoFile() {
  if (opened_) return;
  OpenStream();
  if (Fpt) {
    OpenFpt();
    return;
  }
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

bool TDbtFile::ReadFpt(uint32_t block, std::string& value) {
  const uint64_t at = uint64_t(block) * BlockSize();
  uint8_t prefix[fpt::kPrefixLength];
  if (ReadAt(prefix, fpt::kPrefixLength, at) != uint32_t(fpt::kPrefixLength)) return false;
  // The stated length is believed only as far as the file reaches.
  const uint64_t stated = GetBE32(prefix + fpt::kValueLength);
  const uint64_t size = StreamSize();
  const uint64_t start = at + fpt::kPrefixLength;
  const uint64_t available = size > start ? size - start : 0;
  value.resize(size_t(std::min(stated, available)));
  uint64_t done = 0;
  while (done < value.size()) {
    const uint32_t want = uint32_t(std::min<uint64_t>(value.size() - done, 1u << 20));
    const uint32_t got = ReadAt(value.data() + done, want, start + done);
    if (got == 0) break;
    done += got;
  }
  value.resize(size_t(done));
  return done == stated;
}

bool TDbtFile::ReadMemo(uint32_t block, std::string& value) {
  value.clear();
  const uint32_t bs = BlockSize();
  if (block == 0 || bs == 0 || !opened_) return true;
  if (Fpt) return ReadFpt(block, value);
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

uint64_t TDbtFile::FileBlocks(uint64_t at_least, uint64_t wanted) {
  // A memo file only grows while shared (a pack holds it alone): the size last known bounds
  // it from below, and only a block past that needs the size asked.
  const uint64_t bs = BlockSize();
  const uint64_t known = std::max(at_least, (CachedSize() + bs - 1) / bs);
  if (wanted <= known) return known;
  return std::max(at_least, (StreamSize() + bs - 1) / bs);
}

void TDbtFile::WriteMemo(uint32_t& block, std::string_view value, uint32_t fpt_type) {
  const uint32_t bs = BlockSize();
  const uint64_t length = value.size();
  if (length == 0) {
    block = 0;
    return;
  }
  if (Fpt) {
    const uint64_t needed = (length + fpt::kPrefixLength + bs - 1) / bs;
    TPageLock header(*this, 0, true);
    if (SharedLocking()) LoadHeader();  // another process may have taken blocks
    const uint64_t first_free = (fpt::kHeaderSize + bs - 1) / bs;
    // A damaged header must not send the value far beyond the end of the file, nor into it.
    uint64_t next = GetBE32(Header() + fpt::kNextFreeBlock);
    next = std::clamp(next, first_free, FileBlocks(first_free, next));
    if (next + needed > UINT32_MAX) throw EDbfError(plat::FormatMessage(plat::Msg::MemoDamaged, FileName()));
    std::string bytes(size_t(needed * bs), '\0');
    auto* head = reinterpret_cast<uint8_t*>(bytes.data());
    PutBE32(head + fpt::kValueType, fpt_type);
    PutBE32(head + fpt::kValueLength, uint32_t(length));
    std::memcpy(bytes.data() + fpt::kPrefixLength, value.data(), value.size());
    WriteAt(bytes.data(), uint32_t(bytes.size()), next * bs);
    PutBE32(Header() + fpt::kNextFreeBlock, uint32_t(next + needed));
    MarkHeaderChanged();
    block = uint32_t(next);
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
  const uint64_t file_blocks = FileBlocks(1, next);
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
