#include "engine/dbf_file.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>

#include "engine/conversions.h"
#include "engine/dbf_format.h"
#include "engine/fpt_format.h"
#include "engine/globals.h"
#include "engine/lang_driver.h"
#include "engine/messages.h"
#include "platform/endian.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "platform/system.h"

namespace dbf {

using plat::GetLE16;
using plat::GetLE32;
using plat::PutLE16;
using plat::PutLE32;

namespace {

[[noreturn]] void InvalidFile() { throw EDbfError(MessageText(Msg::InvalidDbfFile)); }

// `fpt_memo`: the table's memo file is an .fpt (asked only for the byte dBase III shares).
int ClassifyVersion(uint8_t version, uint8_t lang_id, const std::function<bool()>& fpt_memo) {
  switch (version) {
    case fmt::kFoxProWithMemo: return fmt::kFoxPro;
    case fmt::kVisualFoxProTable:
    case fmt::kVisualFoxProAutoInc:
    case fmt::kVisualFoxProVarchar: return fmt::kVisualFoxPro;
    case fmt::kDBase3WithMemo:
      if (fpt_memo()) return fmt::kFoxPro;
      break;
    default: break;
  }
  switch (version & 7) {
    case 3: return lang_id == 0 ? fmt::kDBase3 : fmt::kDBase4;
    case 4: return fmt::kLevel7;
    default: InvalidFile();
  }
}

bool IsLevel7Layout(int version) { return version == fmt::kLevel7; }

// Applies `undo` to the first `count` index files, last first. An index that cannot take its
// keys back is named on standard error: the failure being undone is the one to report, and
// check finds what stayed.
void UndoEach(const std::vector<std::unique_ptr<TRecordIndex>>& files, size_t count, const std::string& table,
              uint32_t record, const std::function<void(TRecordIndex&)>& undo) {
  for (size_t k = count; k-- > 0;) {
    try {
      undo(*files[k]);
    } catch (const std::exception& e) {
      plat::ReportSecondaryError(table, "an index could not take back the keys of record " + std::to_string(record) +
                                            ": " + e.what());
    }
  }
}

// Applies `step` to every index file in turn; when one fails, `undo` goes over the files that
// took the step, the failing one too (it may hold several tags, of which the first took it).
void ForEachIndexOrUndo(const std::vector<std::unique_ptr<TRecordIndex>>& files, const std::string& table,
                        uint32_t record, const std::function<void(TRecordIndex&)>& step,
                        const std::function<void(TRecordIndex&)>& undo) {
  size_t done = 0;
  try {
    for (; done < files.size(); ++done) step(*files[done]);
  } catch (...) {
    UndoEach(files, std::min(done + 1, files.size()), table, record, undo);
    throw;
  }
}

}  // namespace

TDbfFile::TDbfFile(std::string file_name) : TPagedFile(std::move(file_name)), field_defs_(nullptr) {
  // Walks in physical order read runs of records at once.
  SetReadAhead(true);
}

TDbfFile::~TDbfFile() {
  try {
    CloseTable();
  } catch (const std::exception& e) {
    plat::ReportSecondaryError(FileName(), e.what());
  }
}

int TDbfFile::MainHeaderSize() const {
  return IsLevel7Layout(dbf_version_) ? fmt::kMainHeaderSize7 : fmt::kMainHeaderSize;
}

int TDbfFile::DescriptorSize() const {
  return IsLevel7Layout(dbf_version_) ? fmt::kDescSize7 : fmt::kDescSize;
}

void TDbfFile::SetTransferSize(uint32_t bytes) {
  if (bytes != TransferSize()) prev_record_.assign(bytes, 0);
  TPagedFile::SetTransferSize(bytes);
}

namespace {

std::string JournalOf(const std::string& table_path) { return table_path + ".pack-journal"; }

using TRenames = std::vector<std::pair<std::string, std::string>>;

TRenames ParseJournal(const std::string& text) {
  TRenames renames;
  size_t at = 0;
  auto line = [&] {
    const size_t end = text.find('\n', at);
    std::string l = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    return l;
  };
  while (at < text.size()) {
    std::string from = line();
    std::string to = line();
    if (!from.empty() && !to.empty()) renames.emplace_back(std::move(from), std::move(to));
  }
  return renames;
}

// Makes the renames still to be made: a new file that is no longer there was renamed already.
void MakeRenames(const TRenames& renames) {
  for (const auto& [from, to] : renames) {
    if (!plat::FileExists(from)) continue;
    plat::RenameFile(from, to);
    plat::SyncDirectoryOf(to);
  }
}

}  // namespace

std::string PackFolderOf(const std::string& table_path) {
  const size_t slash = table_path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : table_path.substr(0, slash + 1);
  return dir + ".pack-" + table_path.substr(slash == std::string::npos ? 0 : slash + 1);
}

void WriteRenameJournal(const std::string& table_path, const TRenames& renames) {
  TRenames absolute;
  std::string text;
  for (const auto& [from, to] : renames) {
    absolute.emplace_back(plat::AbsolutePath(from), plat::AbsolutePath(to));
    text += absolute.back().first + "\n" + absolute.back().second + "\n";
  }
  const std::string path = JournalOf(table_path);
  auto journal = plat::File::Open(path + ".new", plat::FileAccess::ExclusiveReadWrite, true);
  journal->WriteAt(0, text.data(), text.size());
  journal->Sync();
  // Held from before the journal appears until it is gone: openers wait for the renames.
  journal->LockRange(0, 1, false);
  plat::RenameFile(path + ".new", path);  // the journal appears whole or not at all
  plat::SyncDirectoryOf(path);
  MakeRenames(absolute);
  plat::RemoveFile(path);
  plat::SyncDirectoryOf(path);
}

std::map<std::string, std::string> FinishRenameJournal(const std::string& table_path) {
  const std::string path = JournalOf(table_path);
  if (!plat::FileExists(path)) return {};
  std::unique_ptr<plat::File> journal;
  try {
    journal = plat::File::Open(path, plat::FileAccess::ReadOnly, false);
  } catch (const plat::EFOpenError&) {
    if (!plat::FileExists(path)) return {};  // the pack finished meanwhile
    throw;
  }
  if (!journal->LockRange(0, 1, true, true, DbfGlobals().LockWaitMs))
    throw EDbfError(FormatMessage(Msg::PackInProgress, table_path));
  if (!plat::FileExists(path)) return {};  // the pack finished while we waited
  std::string text(size_t(journal->Size()), '\0');
  text.resize(journal->ReadAt(0, text.data(), text.size()));
  const TRenames renames = ParseJournal(text);
  try {
    MakeRenames(renames);
    plat::RemoveFile(path);
    if (!renames.empty()) {
      // The work folder the new files came from, now empty.
      const std::string& first = renames.front().first;
      plat::RemoveDirectory(first.substr(0, first.find_last_of('/')));
    }
    return {};
  } catch (const plat::EInOutError&) {
    // The folder cannot be changed: every file is read from where it is now.
    std::map<std::string, std::string> read_from;
    for (const auto& [from, to] : renames)
      if (plat::FileExists(from)) read_from[to] = from;
    return read_from;
  }
}

std::string TDbfFile::ReadPathOf(const std::string& path) const {
  if (read_from_.empty()) return path;
  const auto it = read_from_.find(plat::AbsolutePath(path));
  return it == read_from_.end() ? path : it->second;
}

void TDbfFile::RemoveLeftovers() {
  // What a create or a pack left when it was killed or failed. This open holds the table for
  // writing, so no pack of it is running (a pack holds it alone until its renames are made).
  const std::string fresh = FileName() + ".new";
  for (const std::string& path : {fresh, ChangeFileExtLike(fresh, ".dbt")}) {
    if (!plat::FileExists(path)) continue;
    try {
      auto probe = plat::File::Open(path, plat::FileAccess::ExclusiveReadWrite, false);  // nobody's
      probe.reset();
      plat::RemoveFile(path);
    } catch (const plat::EFOpenError&) {
      // a create running now
    }
  }
  const std::string work = PackFolderOf(FileName());
  if (!plat::IsDirectory(work)) return;
  for (const std::string& name : plat::ListDirectory(work)) plat::RemoveFile(work + "/" + name);
  plat::RemoveDirectory(work);
}

void TDbfFile::OpenTable() {
  if (opened_) return;
  abort_open_ = false;
  if (Mode() != amMemory && !CreatesFile()) {
    read_from_ = FinishRenameJournal(FileName());
    SetReadFrom(read_from_.empty() ? std::string() : ReadPathOf(FileName()));
  }
  OpenStream();
  if (Mode() == amSharedOpen || Mode() == amExclusiveOpen) RemoveLeftovers();
  if (CreatesFile()) {
    opened_ = true;
    return;
  }
  try {
    SetHeaderLength(fmt::kMainHeaderSize);
    SetDbfVersion(ClassifyVersion(Header()[fmt::kVersion], Header()[fmt::kLangId], [this] {
      const std::string dbt = plat::ResolveCaseInsensitive(ChangeFileExt(FileName(), ".dbt"));
      const std::string fpt = plat::ResolveCaseInsensitive(ChangeFileExt(FileName(), ".fpt"));
      return Mode() != amMemory && !plat::FileExists(dbt) && plat::FileExists(fpt);
    }));
    const uint16_t record_length = GetLE16(Header() + fmt::kRecordLength);
    const uint16_t header_length = GetLE16(Header() + fmt::kHeaderLength);
    SetTransferSize(record_length);
    SetHeaderLength(header_length);
    if (record_length == 0 || header_length == 0) {
      SetTransferSize(0);
      SetHeaderLength(0);
      abort_open_ = true;
      return;
    }
    // A header too short for its own fixed part and one descriptor is damage: the code that
    // reads the count and the descriptors would read past it.
    if (header_length < MainHeaderSize() + DescriptorSize()) InvalidFile();
    LoadFieldDefs();
    if (plat::FileExists(plat::ResolveCaseInsensitive(ChangeFileExt(FileName(), ".cpg")))) ReadCodePageFile();
    // The count in the header is never trusted: the file size decides. The correction is
    // stored at once, or, kept until a change, written with the change. While shared it is
    // stored only when no append is in progress (the header lock is free), which writes its
    // own count: an open never waits for one.
    const uint32_t count = PageCount();
    if (count != GetLE32(Header() + fmt::kRecordCount)) {
      PutLE32(Header() + fmt::kRecordCount, count);
      if (!KeepHeaderUntilChange && !SharedLocking()) {
        StoreHeader();
      } else if (!KeepHeaderUntilChange && Mode() != amReadOnly && Mode() != amNone) {
        // Held through StoreHeader, whose own take of the lock is this file's again (it ends
        // both when it lets go: nothing follows it here).
        TPageLock header(*this, 0, false);
        if (header.Held()) {
          PutLE32(Header() + fmt::kRecordCount, PageCount());
          StoreHeader();
        }
      }
    }
    if (fmt::IsFoxLevel(dbf_version_)) {
      // The version byte says what the table is; FoxPro keeps it as it is.
      if (HasMemoFields()) OpenMemo(".fpt", 0, false);
    } else if (HasMemoFields()) {
      OpenMemo(".dbt", 0, false);
      Header()[fmt::kVersion] |= 0x80;
    } else {
      Header()[fmt::kVersion] &= 0x7F;
    }
    if (!fmt::IsFoxLevel(dbf_version_)) OpenProductionIndex();
  } catch (...) {
    field_defs_.Clear();
    index_files_.clear();
    production_index_ = nullptr;
    memo_file_.reset();
    try {
      CloseStream();
    } catch (...) {
      // the error that stopped the open is the one to report
    }
    throw;
  }
  opened_ = true;
}

void TDbfFile::OpenProductionIndex() {
  index_problem_.clear();
  if (Header()[fmt::kMdxFlag] == 0 || IndexPolicy == ipSkip) return;
  const std::string mdx = plat::ResolveCaseInsensitive(ChangeFileExt(FileName(), ".mdx"));
  if (!plat::FileExists(mdx)) {
    const bool remove_link = OnIndexMissing ? OnIndexMissing() : true;
    if (remove_link) Header()[fmt::kMdxFlag] = 0;
    else abort_open_ = true;
    return;
  }
  // Without its production index a table may only be read: a change would leave the index
  // stale with nobody told.
  const bool writing = Mode() != amReadOnly && Mode() != amNone;
  if (!index_engine_) {
    if (writing) throw EDbfError(FormatMessage(Msg::NoIndexEngine, FileName()));
    index_problem_ = "no index engine was given to open it";
    return;
  }
  std::string problem;
  std::unique_ptr<TRecordIndex> index;
  try {
    index = index_engine_->OpenProductionIndex(*this, ReadPathOf(mdx), problem);
  } catch (const plat::Exception& e) {
    if (writing) throw;
    index_problem_ = e.what();
    return;
  }
  if (!index) {
    if (writing) throw EDbfError(FormatMessage(Msg::IndexNotUsable, mdx, problem));
    index_problem_ = problem;
    return;
  }
  production_index_ = index.get();
  index_files_.insert(index_files_.begin(), std::move(index));
}

void TDbfFile::OpenMemo(const std::string& ext, int block_size, bool auto_create) {
  // Tables travel with upper-case memo files (TABLE.DBT beside TABLE.DBF) as often as not.
  // A table named in capitals (GET_NOT.DBF) gets its memo file in capitals too.
  std::string name = Mode() == amMemory ? std::string() : CreatesFile() ? ChangeFileExtLike(FileName(), ext) : ChangeFileExt(FileName(), ext);
  if (!CreatesFile()) name = plat::ResolveCaseInsensitive(name);
  auto memo = std::make_unique<TDbtFile>(name);
  if (const std::string from = ReadPathOf(name); from != name) memo->SetReadFrom(from);
  memo->SetMode(Mode());
  memo->SetAutoCreate(auto_create);
  memo->RequestedBlockSize = block_size;
  memo->DbfVersion = dbf_version_;
  memo->Fpt = ext == ".fpt";
  memo->SetLockWait(LockWait());
  memo->SetSyncOnClose(SyncOnClose());
  memo->OpenMemoFile();
  memo_file_ = std::move(memo);
}

void TDbfFile::LoadFieldDefs() {
  field_defs_.Clear();
  has_autoinc_ = false;
  lock_field_offset_ = lock_field_length_ = lock_name_bytes_ = 0;
  const int main = MainHeaderSize();
  const int desc = DescriptorSize();
  const bool level7 = IsLevel7Layout(dbf_version_);
  const int header_length = int(HeaderLength());
  const int count = std::max(0, (header_length - main) / desc);
  const size_t computer_name_length = DbfGlobals().ComputerName.size();
  int offset = 1;
  int read = 0;
  for (int i = 1;; ++i) {
    uint8_t d[fmt::kDescSize7];
    const uint64_t at = uint64_t(main) + uint64_t(i - 1) * desc;
    if (ReadAt(d, uint32_t(desc), at) != uint32_t(desc)) InvalidFile();
    const int name_size = level7 ? fmt::kDesc7NameSize : fmt::kDescNameSize;
    const uint8_t* raw_name = d + (level7 ? fmt::kDesc7Name : fmt::kDescName);
    size_t name_length = 0;
    while (name_length < size_t(name_size) && raw_name[name_length]) ++name_length;
    std::string name(reinterpret_cast<const char*>(raw_name), name_length);
    const char type = char(d[level7 ? fmt::kDesc7Type : fmt::kDescType]);
    int length = d[level7 ? fmt::kDesc7Length : fmt::kDescLength];
    int decimals = d[level7 ? fmt::kDesc7Decimals : fmt::kDescDecimals];
    // Clipper and FoxPro keep the high byte of a long character field's length in the
    // decimals byte.
    if (!level7 && (type == 'C' || type == 'c') && decimals != 0) {
      length += decimals * 256;
      decimals = 0;
    }

    TDbfFieldDef& def = field_defs_.Add();
    def.SetFieldName(name);
    def.SetSize(length);
    def.SetPrecision(decimals);
    def.SetNativeFieldType(type);
    if (def.FieldName().empty() || def.NativeFieldType() == 0) InvalidFile();
    if (def.NativeFieldType() == 'C') def.SetStoredLength(length);
    if (fmt::IsFoxLevel(dbf_version_)) {
      def.FoxFlags = d[fmt::kFoxDescFlags];
      def.IsSystemField = (def.FoxFlags & fmt::kFoxFieldSystem) != 0;
      if (def.AutoIncrements()) {
        def.AutoIncNext = int32_t(GetLE32(d + fmt::kFoxDescAutoIncNext));
        def.AutoIncPosition = uint32_t(at + fmt::kFoxDescAutoIncNext);
        def.AutoIncStep = d[fmt::kFoxDescAutoIncStep] ? d[fmt::kFoxDescAutoIncStep] : 1;
        has_autoinc_ = true;
      }
      // A varchar of no bytes could hold no length.
      if ((def.NativeFieldType() == 'V' || def.NativeFieldType() == 'Q') && length < 1) InvalidFile();
    }
    // A type whose size is fixed larger than the descriptor says (an "I" field of 2 bytes)
    // would read and blank its neighbour's bytes: a damaged descriptor.
    if (def.Size() > length) InvalidFile();
    def.Offset = offset;
    if (level7 && def.NativeFieldType() == '+') {
      def.AutoIncNext = int32_t(GetLE32(d + fmt::kDesc7AutoInc));
      def.AutoIncPosition = uint32_t(at + fmt::kDesc7AutoInc);
      has_autoinc_ = true;
    }
    if (def.FieldName() == fmt::kLockFieldName) {
      def.IsLockField = true;
      lock_field_offset_ = offset;
      lock_field_length_ = def.Size();
      lock_name_bytes_ =
          int(std::min<size_t>(size_t(std::max(0, def.Size() - fmt::kLockName)), computer_name_length));
    }
    offset += length;
    read = i;
    if (i >= fmt::kMaxFields + 1) break;
    if (i >= count) break;
    uint8_t next = 0;
    if (ReadAt(&next, 1, uint64_t(main) + uint64_t(i) * desc) == 1 && next == fmt::kDescTerminator)
      break;
  }
  if (read > fmt::kMaxFields)
    throw EDbfError(FormatMessage(Msg::InvalidFieldCount, std::to_string(read)));
  // The descriptors lie inside the header (the terminator may be missing): records that
  // began among them would be read as field definitions and the other way round.
  if (main + read * desc > header_length) InvalidFile();
  // Every field must lie inside the record, or decoding would read past it.
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const TDbfFieldDef& def = field_defs_[i];
    if (uint32_t(def.Offset + def.Size()) > RecordSize()) InvalidFile();
  }
  if (level7) {
    const uint32_t position = uint32_t(main + read * desc + 1);
    if (position + fmt::kPropBlockHead < uint32_t(header_length)) ReadPropertyBlock(position);
  }
  if (dbf_version_ == fmt::kVisualFoxPro) AssignNullBits();
}

void TDbfFile::AssignNullBits() {
  null_flags_offset_ = null_flags_size_ = 0;
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const TDbfFieldDef& def = field_defs_[i];
    if (def.IsSystemField && def.NativeFieldType() == fmt::kNullFlagsType) {
      null_flags_offset_ = def.Offset;
      null_flags_size_ = def.Size();
    }
  }
  // In field order: a varchar's length bit, then the null bit of a nullable field.
  int bit = 0;
  for (int i = 0; i < field_defs_.Count(); ++i) {
    TDbfFieldDef& def = field_defs_[i];
    def.NullBit = def.LengthBit = -1;
    if (def.IsSystemField) continue;
    if (def.NativeFieldType() == 'V' || def.NativeFieldType() == 'Q') def.LengthBit = bit++;
    if (def.FoxFlags & fmt::kFoxFieldNullable) def.NullBit = bit++;
  }
  // Bits the null flags cannot hold are damage: a value would be read from outside them.
  if (bit > null_flags_size_ * 8) InvalidFile();
}

void TDbfFile::ReadPropertyBlock(uint32_t base) {
  const uint32_t end = HeaderLength();
  const uint8_t* h = Header();
  const uint32_t n = GetLE16(h + base + fmt::kPropCount);
  const uint32_t first = GetLE16(h + base + fmt::kPropFirst);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t p = base + first + k * fmt::kPropDescSize;
    if (p + fmt::kPropDescSize > end) break;
    const uint32_t field = GetLE16(h + p + fmt::kPropField);
    const uint8_t kind = h[p + fmt::kPropKind];
    if (field == 0 || field > uint32_t(field_defs_.Count())) continue;
    TDbfFieldDef& def = field_defs_[int(field - 1)];
    if (kind == 1) {
      def.Required = true;
      continue;
    }
    if (kind < 2 || kind > 4) continue;
    const uint32_t value_at = base + GetLE16(h + p + fmt::kPropValueOffset);
    const uint32_t value_length = GetLE16(h + p + fmt::kPropValueLength);
    if (value_at >= end) continue;
    def.AllocBuffers();
    uint8_t* target = kind == 2 ? def.MinBuf() : kind == 3 ? def.MaxBuf() : def.DefaultBuf();
    if (!target) continue;
    // Bounded by the field and by the header: longer values are cut.
    const uint32_t n_copy =
        std::min({value_length, uint32_t(def.Size()), end - value_at});
    std::memcpy(target, h + value_at, n_copy);
    (kind == 2 ? def.HasMin : kind == 3 ? def.HasMax : def.HasDefault) = true;
  }
}

void TDbfFile::WriteFoxStructure(const TDbfFieldDefs& defs) {
  const bool vfp = dbf_version_ == fmt::kVisualFoxPro;
  for (int i = 0; i < defs.Count(); ++i) {
    const char t = defs[i].NativeFieldType();
    if (t == 0 || !std::strchr(vfp ? "CNFDLMGPIYTB" : "CNFDLMGP", t))
      throw EDbfError(FormatMessage(Msg::InvalidFieldType, std::string(1, t ? t : '?'), defs[i].FieldName()));
  }
  // Visual FoxPro: the null flags come last, a bit per nullable field.
  int null_bits = 0;
  for (int i = 0; vfp && i < defs.Count(); ++i) null_bits += (defs[i].FoxFlags & fmt::kFoxFieldNullable) ? 1 : 0;
  const int fields = defs.Count() + (null_bits > 0 ? 1 : 0);
  const int backlink = vfp ? fmt::kVfpBacklinkSize : 0;
  int64_t record_length = 1;
  for (int i = 0; i < defs.Count(); ++i) record_length += defs[i].Size();
  record_length += (null_bits + 7) / 8;
  const int64_t header_length = fmt::kMainHeaderSize + int64_t(fmt::kDescSize) * fields + 1 + backlink;
  if (record_length > 65535 || header_length > 65535)
    throw EDbfError(FormatMessage(Msg::StructureTooLarge, std::to_string(record_length), std::to_string(header_length)));
  try {
    SetPageCount(0);
    SetHeaderLength(uint32_t(fmt::kMainHeaderSize));
    std::memset(Header(), 0, fmt::kMainHeaderSize);
    field_defs_.Clear();
    has_autoinc_ = false;
    bool memo = false;
    int offset = 1;
    std::vector<uint8_t> descriptors(size_t(fmt::kDescSize) * size_t(fields) + 1 + size_t(backlink), 0);
    auto add = [&](const TDbfFieldDef& source, int i) {
      TDbfFieldDef& def = field_defs_.Add();
      def.AssignFrom(source);
      def.SetFieldName(def.FieldName());
      def.Offset = offset;
      uint8_t* d = descriptors.data() + size_t(i) * fmt::kDescSize;
      const std::string& name = def.FieldName();
      std::memcpy(d + fmt::kDescName, name.data(), std::min<size_t>(name.size(), 10));
      d[fmt::kDescType] = uint8_t(def.NativeFieldType());
      PutLE32(d + fmt::kFoxDescOffset, uint32_t(offset));
      d[fmt::kDescLength] = uint8_t(def.Size());
      d[fmt::kDescDecimals] = uint8_t(def.NativeFieldType() == 'C' ? def.Size() >> 8 : def.Precision());
      d[fmt::kFoxDescFlags] = vfp ? def.FoxFlags : 0;
      memo |= def.IsBlob();
      offset += def.Size();
    };
    for (int i = 0; i < defs.Count(); ++i) add(defs[i], i);
    if (null_bits > 0) {
      TDbfFieldDefs flags;
      flags.DbfVersion = dbf_version_;
      TDbfFieldDef& nf = flags.AddField(fmt::kNullFlagsName, fmt::kNullFlagsType, (null_bits + 7) / 8);
      nf.SetStoredLength((null_bits + 7) / 8);
      nf.FoxFlags = fmt::kFoxFieldSystem | fmt::kFoxFieldBinary;
      nf.IsSystemField = true;
      add(nf, defs.Count());
    }
    descriptors[size_t(fmt::kDescSize) * size_t(fields)] = fmt::kDescTerminator;
    WriteAt(descriptors.data(), uint32_t(descriptors.size()), fmt::kMainHeaderSize);
    Header()[fmt::kVersion] = vfp ? fmt::kVisualFoxProTable : memo ? fmt::kFoxProWithMemo : fmt::kFoxProTable;
    if (vfp && memo) Header()[fmt::kMdxFlag] = fmt::kFoxHasMemo;
    Header()[fmt::kLangId] = FoxCodePageMark(DbfGlobals().DefaultCodePage);
    PutLE16(Header() + fmt::kRecordLength, uint16_t(record_length));
    PutLE16(Header() + fmt::kHeaderLength, uint16_t(header_length));
    MarkHeaderChanged();
    SetTransferSize(GetLE16(Header() + fmt::kRecordLength));
    SetHeaderLength(GetLE16(Header() + fmt::kHeaderLength));
    if (vfp) AssignNullBits();
    StoreHeader();
    if (memo && !memo_file_) OpenMemo(".fpt", fpt::kDefaultBlockSize, AutoCreate());
  } catch (...) {
    SetTransferSize(GetLE16(Header() + fmt::kRecordLength));
    SetHeaderLength(GetLE16(Header() + fmt::kHeaderLength));
    StoreHeader();
    throw;
  }
}

void TDbfFile::WriteNewStructure(const TDbfFieldDefs& defs, const std::string& memo_ext,
                                 int memo_block_size) {
  if (defs.Count() == 0) throw EDbfError(MessageText(Msg::NoFieldDefinitions));
  if (fmt::IsFoxLevel(dbf_version_)) {
    WriteFoxStructure(defs);
    return;
  }
  const bool level7 = dbf_version_ == fmt::kLevel7;
  // Check every definition before anything is written.
  for (int i = 0; i < defs.Count(); ++i) {
    const TDbfFieldDef& d = defs[i];
    char t = d.NativeFieldType();
    bool date_as_text = DateTimeAsText && d.FieldType() == db::ftDateTime;
    bool ok = t != 0 && (level7 || date_as_text || std::strchr("CDFLMN", t) != nullptr);
    if (!ok)
      throw EDbfError(FormatMessage(Msg::InvalidFieldType, std::string(1, t ? t : '?'), d.FieldName()));
  }
  const int main = level7 ? fmt::kMainHeaderSize7 : fmt::kMainHeaderSize;
  const int desc = level7 ? fmt::kDescSize7 : fmt::kDescSize;
  // Both lengths are 16-bit fields of the header: more would wrap and make another table.
  int64_t record_length = 1;
  for (int i = 0; i < defs.Count(); ++i) record_length += defs[i].Size();
  const int64_t header_length = int64_t(main) + int64_t(desc) * defs.Count() + 1;
  if (record_length > 65535 || header_length > 65535)
    throw EDbfError(FormatMessage(Msg::StructureTooLarge, std::to_string(record_length), std::to_string(header_length)));
  try {
    SetPageCount(0);
    SetHeaderLength(uint32_t(main));
    std::memset(Header(), 0, size_t(main));
    const TDbfGlobals& g = DbfGlobals();
    if (level7) {
      Header()[fmt::kVersion] = 4;
      std::string name =
          LangNameBuild(g.DefaultCodePage, uint32_t(g.DefaultLocale), g.DefaultFoxPro).substr(0, 31);
      std::memcpy(Header() + fmt::kLangName, name.data(), name.size());
    } else {
      Header()[fmt::kVersion] = 3;
      Header()[fmt::kLangId] = dbf_version_ == fmt::kDBase3
                                   ? 0
                                   : LangIdLookup(g.DefaultCodePage, uint32_t(g.DefaultLocale),
                                                  g.DefaultFoxPro);
    }
    field_defs_.Clear();
    has_autoinc_ = false;
    int offset = 1;
    bool memo = false;
    for (int i = 0; i < defs.Count(); ++i) {
      TDbfFieldDef& def = field_defs_.Add();
      def.AssignFrom(defs[i]);
      if (DateTimeAsText && def.FieldType() == db::ftDateTime) {
        def.SetFieldType(db::ftString);
        def.SetSize(22);
      }
      def.SetFieldName(def.FieldName());
      def.Offset = offset;
      uint8_t d[fmt::kDescSize7] = {};
      const size_t name_max = level7 ? 31 : 10;
      const std::string& name = def.FieldName();
      std::memcpy(d + (level7 ? fmt::kDesc7Name : fmt::kDescName), name.data(),
                  std::min(name.size(), name_max));
      d[level7 ? fmt::kDesc7Type : fmt::kDescType] = uint8_t(def.NativeFieldType());
      d[level7 ? fmt::kDesc7Length : fmt::kDescLength] = uint8_t(def.Size());
      d[level7 ? fmt::kDesc7Decimals : fmt::kDescDecimals] = uint8_t(def.Precision());
      const uint64_t at = uint64_t(main) + uint64_t(i) * desc;
      if (level7 && def.NativeFieldType() == '+') {
        if (def.AutoIncNext <= 0) def.AutoIncNext = 1;
        PutLE32(d + fmt::kDesc7AutoInc, uint32_t(def.AutoIncNext));
        def.AutoIncPosition = uint32_t(at + fmt::kDesc7AutoInc);
        has_autoinc_ = true;
      }
      WriteAt(d, uint32_t(desc), at);
      memo |= def.IsBlob();
      offset += def.Size();
    }
    const uint8_t terminator = fmt::kDescTerminator;
    WriteAt(&terminator, 1, uint64_t(main) + uint64_t(defs.Count()) * desc);
    if (memo) Header()[fmt::kVersion] |= dbf_version_ == fmt::kDBase3 ? 0x80 : 0x88;
    PutLE16(Header() + fmt::kRecordLength, uint16_t(offset));
    PutLE16(Header() + fmt::kHeaderLength, uint16_t(main + desc * defs.Count() + 1));
    MarkHeaderChanged();
    SetTransferSize(GetLE16(Header() + fmt::kRecordLength));
    SetHeaderLength(GetLE16(Header() + fmt::kHeaderLength));
    StoreHeader();
    if (memo && !memo_file_) OpenMemo(memo_ext, memo_block_size, AutoCreate());
  } catch (...) {
    SetTransferSize(GetLE16(Header() + fmt::kRecordLength));
    SetHeaderLength(GetLE16(Header() + fmt::kHeaderLength));
    StoreHeader();
    throw;
  }
}

void TDbfFile::StoreHeader(TEndMark mark) {
  if (HeaderLength() == 0 || Mode() == amReadOnly || Mode() == amNone) return;  // nothing to write
  const plat::LocalTime now = plat::Now();
  Header()[fmt::kUpdateYear] = uint8_t((now.year - 1900) & 0xFF);
  Header()[fmt::kUpdateMonth] = uint8_t(now.month);
  Header()[fmt::kUpdateDay] = uint8_t(now.day);
  MarkHeaderChanged();
  if (mark != emWrite) return;
  const uint8_t eof = fmt::kEndOfFile;
  if (!SharedLocking()) {
    WriteAt(&eof, 1, PageOffset(PageCount() + 1));
    return;
  }
  // While shared, the end may move: under the header lock no append is in flight (appends
  // hold it throughout), so the count read now is the last record's, and the mark goes
  // after it unless it is there already.
  TPageLock header(*this, 0, true);
  const uint64_t end = PageOffset(PageCount() + 1);
  uint8_t there = 0;
  if (ReadAt(&there, 1, end) != 1 || there != eof) WriteAt(&eof, 1, end);
}

void TDbfFile::SetProductionIndex(std::unique_ptr<TRecordIndex> index) {
  // FoxPro's byte 28 says "structural .cdx index": an .mdx flagged there would lock the
  // table for every FoxPro program.
  if (fmt::IsFoxLevel(dbf_version_)) throw EDbfError(FormatMessage(Msg::FoxNoProductionIndex, FileName()));
  production_index_ = index.get();
  index_files_.insert(index_files_.begin(), std::move(index));
  Header()[fmt::kMdxFlag] = 1;
  MarkHeaderChanged();
}

void TDbfFile::CloseTable() {
  std::exception_ptr failure;
  auto attempt = [&](const std::function<void()>& step) {
    try {
      step();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  for (auto it = index_files_.rbegin(); it != index_files_.rend(); ++it) attempt([&] { (*it)->CloseIndex(); });
  index_files_.clear();
  production_index_ = nullptr;
  if (memo_file_) attempt([&] { memo_file_->CloseMemoFile(); });
  memo_file_.reset();
  attempt([&] { CloseStream(); });
  prev_record_.clear();
  opened_ = false;
  if (failure) std::rethrow_exception(failure);
}

bool TDbfFile::HasMemoFields() const {
  for (int i = 0; i < field_defs_.Count(); ++i)
    if (field_defs_[i].IsBlob()) return true;
  return false;
}

uint8_t TDbfFile::LanguageDriverId() const {
  return HeaderLength() > fmt::kLangId ? Header()[fmt::kLangId] : 0;
}

std::string TDbfFile::LanguageDriverName() const {
  if (!IsLevel7Layout(dbf_version_) || HeaderLength() < fmt::kLangName + fmt::kLangNameSize)
    return {};
  return std::string(reinterpret_cast<const char*>(Header() + fmt::kLangName), fmt::kLangNameSize);
}

int TDbfFile::TableCodePage() const {
  if (code_page_override_) return code_page_override_;
  if (IsLevel7Layout(dbf_version_)) {
    std::string name = LanguageDriverName();
    return CodePageOfLangName(name.c_str());
  }
  if (const int cp = CodePageOfLangIdForReading(LanguageDriverId())) return cp;
  return cpg_code_page_;
}

TDbfFile::TCodePageSource TDbfFile::CodePageSource() const {
  if (code_page_override_) return cpsOverride;
  if (IsLevel7Layout(dbf_version_)) return CodePageOfLangName(LanguageDriverName().c_str()) ? cpsDriverName : cpsNone;
  if (CodePageOfLangIdForReading(LanguageDriverId())) return cpsDriverId;
  return cpg_code_page_ ? cpsCpgFile : cpsNone;
}

void TDbfFile::ReadCodePageFile() {
  cpg_code_page_ = 0;
  if (IsLevel7Layout(dbf_version_) || LanguageDriverId() != 0 || Mode() == amMemory) return;
  const std::string path = plat::ResolveCaseInsensitive(ChangeFileExt(FileName(), ".cpg"));
  auto file = plat::File::Open(path, plat::FileAccess::ReadOnly, false);
  char text[64] = {};
  const size_t n = file->ReadAt(0, text, sizeof text - 1);
  cpg_code_page_ = CodePageOfCpgText(std::string_view(text, n));
}

void TDbfFile::WriteCodePageFile(int code_page) const {
  const std::string text = CpgTextOfCodePage(code_page);
  auto file = plat::File::Open(ChangeFileExtLike(FileName(), ".cpg"), plat::FileAccess::ExclusiveReadWrite, true);
  file->WriteAt(0, text.data(), text.size());
}

TDbfFieldDef* TDbfFile::FindFieldDef(std::string_view name) {
  std::string upper(name);
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (int i = 0; i < field_defs_.Count(); ++i)
    if (field_defs_[i].FieldName() == upper) return &field_defs_[i];
  return nullptr;
}

// --- Records ---

void TDbfFile::CheckChangeable() const {
  if (HasStructuralIndex()) throw EDbfError(FormatMessage(Msg::FoxStructuralIndex, FileName()));
}

uint32_t TDbfFile::AppendRecord(uint8_t* image) {
  CheckChangeable();
  // Appends are one after another between processes: the header lock is held from taking
  // the count to writing the new one, so the record goes right after the last whole one
  // (over a torn end, which is no record) and nobody appends behind it meanwhile.
  TPageLock header(*this, 0, true);
  if (SharedLocking()) {
    // Another process may have appended: take its header, keep what only we hold in memory.
    const uint8_t version = Header()[fmt::kVersion];
    const uint8_t mdx = Header()[fmt::kMdxFlag];
    LoadHeader();
    Header()[fmt::kVersion] = version;
    Header()[fmt::kMdxFlag] = mdx;
  }
  const uint32_t record = RecordCount() + 1;
  TPageLock claim(*this, record, false);  // an editor of the new record waits for us
  if (!claim.Held()) throw EDbfError(MessageText(Msg::RecordLocked));
  AssignAutoIncrements(image);
  if (HasLockField()) StampLockField(image);
  // The record is written whole before any key names it, marked deleted until every index
  // holds its keys; the live mark is then one byte. So a reader sees it not at all or
  // whole, and an append cut short leaves a deleted record, never a live one without keys.
  const uint32_t size = RecordSize();
  append_buffer_.assign(image, image + size);
  append_buffer_[0] = fmt::kDeletedFlag;
  append_buffer_.push_back(fmt::kEndOfFile);
  WriteAt(append_buffer_.data(), size + 1, PageOffset(record));
  // Every index file that took keys gives them back when a later one refuses or fails; a tag
  // that has no entry of the record gives back nothing.
  auto insert = [&](TRecordIndex& index) { index.InsertKeys(record, image); };
  auto take_back = [&](TRecordIndex& index) { index.DeleteKeys(record, image); };
  try {
    ForEachIndexOrUndo(index_files_, FileName(), record, insert, take_back);
    try {
      PutLE32(Header() + fmt::kRecordCount, record);
      StoreHeader(emWritten);
      if (image[0] != fmt::kDeletedFlag) WriteAt(image, 1, PageOffset(record));
      changed_ = true;
    } catch (...) {
      UndoEach(index_files_, index_files_.size(), FileName(), record, take_back);
      throw;
    }
  } catch (...) {
    // The record goes again (nobody appended after it); if even that fails it stays a
    // deleted record, which is no row.
    try {
      SetPageCount(record - 1);
      const uint8_t eof = fmt::kEndOfFile;
      WriteAt(&eof, 1, PageOffset(record));
    } catch (const std::exception& e) {
      plat::ReportSecondaryError(FileName(), "record " + std::to_string(record) + " stays as a deleted record: " + e.what());
    }
    throw;
  }
  return record;
}

void TDbfFile::AssignAutoIncrements(uint8_t* image) {
  if (!has_autoinc_) return;
  const bool shared = SharedLocking();
  for (int i = 0; i < field_defs_.Count(); ++i) {
    TDbfFieldDef& def = field_defs_[i];
    if (!def.AutoIncrements()) continue;
    int32_t value = def.AutoIncNext;
    uint8_t counter[4];
    if (shared && ReadAt(counter, 4, def.AutoIncPosition) == 4) value = int32_t(GetLE32(counter));
    EncodeField(i, db::ftAutoInc, image, &value);
    const int32_t next = int32_t(uint32_t(value) + uint32_t(def.AutoIncStep));
    def.AutoIncNext = next;
    PutLE32(counter, uint32_t(next));
    WriteAt(counter, 4, def.AutoIncPosition);
    // The counter lies inside the header: keep the copy in memory current too.
    if (def.AutoIncPosition + 4 <= HeaderLength()) std::memcpy(Header() + def.AutoIncPosition, counter, 4);
  }
}

void TDbfFile::SetSyncOnClose(bool on) {
  TPagedFile::SetSyncOnClose(on);
  if (memo_file_) memo_file_->SetSyncOnClose(on);
  for (auto& index : index_files_) index->SetSyncOnClose(on);
}

void TDbfFile::SyncAll() {
  // The indexes and the memo first, the table last: what the table names is on disk before.
  for (auto& index : index_files_) index->SyncIndex();
  if (memo_file_) {
    memo_file_->SaveHeader();
    memo_file_->Sync();
  }
  SaveHeader();
  Sync();
}

void TDbfFile::SetLockWait(int ms) {
  TPagedFile::SetLockWait(ms);
  if (memo_file_) memo_file_->SetLockWait(ms);
  for (auto& index : index_files_) index->SetLockWait(ms);
}

void TDbfFile::BeginRecordEdit(uint32_t record, uint8_t* image) {
  CheckChangeable();
  if (!AcquirePageLock(record, false)) throw EDbfError(MessageText(Msg::RecordLocked));
  DropReadAhead();  // the record to change is read from the file
  ReadPage(record, image);
  std::memcpy(prev_record_.data(), image, RecordSize());
  if (HasLockField()) {
    StampLockField(image);
    WritePage(record, image);
  }
}

void TDbfFile::CommitRecordEdit(uint32_t record, const uint8_t* image) {
  // On a failure the keys go back to the record as it stays, which is neither written nor
  // unlocked (a failing index file puts its own tags back).
  size_t done = 0;
  auto take_back = [&](TRecordIndex& index) { index.UpdateKeys(record, image, prev_record_.data()); };
  try {
    for (; done < index_files_.size(); ++done) index_files_[done]->UpdateKeys(record, prev_record_.data(), image);
    WritePage(record, image);
  } catch (...) {
    UndoEach(index_files_, done, FileName(), record, take_back);
    throw;
  }
  changed_ = true;
  ReleasePageLock(record);
}


void TDbfFile::AnnounceDeletion(uint32_t record, const uint8_t* image) {
  ForEachIndexOrUndo(
      index_files_, FileName(), record, [&](TRecordIndex& index) { index.DeleteKeysOnMark(record, image); },
      [&](TRecordIndex& index) { index.InsertKeysOnRecall(record, image); });
}

void TDbfFile::AnnounceRecall(uint32_t record, const uint8_t* image) {
  ForEachIndexOrUndo(
      index_files_, FileName(), record, [&](TRecordIndex& index) { index.InsertKeysOnRecall(record, image); },
      [&](TRecordIndex& index) { index.DeleteKeysOnMark(record, image); });
}

void TDbfFile::StampLockField(uint8_t* image) const {
  if (!HasLockField() || lock_field_length_ < fmt::kLockName) return;
  uint8_t* f = image + lock_field_offset_;
  PutLE16(f + fmt::kLockCounter, uint16_t(GetLE16(f + fmt::kLockCounter) + 1));
  const plat::LocalTime now = plat::Now();
  f[fmt::kLockTime] = uint8_t(now.hour);
  f[fmt::kLockTime + 1] = uint8_t(now.minute);
  f[fmt::kLockTime + 2] = uint8_t(now.second);
  f[fmt::kLockDate] = uint8_t((now.year - 1900) & 0xFF);
  f[fmt::kLockDate + 1] = uint8_t(now.month);
  f[fmt::kLockDate + 2] = uint8_t(now.day);
  std::memset(f + fmt::kLockName, ' ', size_t(lock_field_length_ - fmt::kLockName));
  std::memcpy(f + fmt::kLockName, DbfGlobals().ComputerName.data(), size_t(lock_name_bytes_));
}

void TDbfFile::AddIndexFile(std::unique_ptr<TRecordIndex> index) {
  index_files_.push_back(std::move(index));
}

std::unique_ptr<TRecordIndex> TDbfFile::RemoveIndexFile(TRecordIndex* index) {
  for (auto it = index_files_.begin(); it != index_files_.end(); ++it) {
    if (it->get() != index) continue;
    std::unique_ptr<TRecordIndex> owned = std::move(*it);
    index_files_.erase(it);
    if (production_index_ == index) {
      production_index_ = nullptr;
      Header()[fmt::kMdxFlag] = 0;
      MarkHeaderChanged();
    }
    return owned;
  }
  return nullptr;
}

TRecordIndex* TDbfFile::FindIndexFile(std::string_view index_name) const {
  std::string wanted(index_name);
  for (const auto& index : index_files_)
    for (const auto& name : index->IndexNames())
      if (::strcasecmp(name.c_str(), wanted.c_str()) == 0) return index.get();
  return nullptr;
}

void TDbfFile::AcquireExclusive() {
  TPagedFile::AcquireExclusive();
  if (Mode() == amExclusiveCreate || Mode() == amExclusiveOpen || Mode() == amMemory) {
    for (auto& index : index_files_) index->AcquireExclusive();
    if (memo_file_) memo_file_->AcquireExclusive();
  }
}

void TDbfFile::ReleaseExclusive() {
  for (auto& index : index_files_) index->ReleaseExclusive();
  if (memo_file_) memo_file_->ReleaseExclusive();
  TPagedFile::ReleaseExclusive();
}

}  // namespace dbf
