// dbftool pack: the live records, their memo values (the memo file compacted) and every tag
// of the production index and of the NDX files named, written as new files beside the
// table, which replace the originals only when everything was written. On any failure the
// originals stay untouched and the new files go.
#include <cerrno>
#include <cstring>

#include "engine/conversions.h"
#include "engine/dbf_format.h"
#include "engine/dbt_file.h"
#include "engine/messages.h"
#include "index/index_file.h"
#include "platform/endian.h"
#include "platform/file.h"
#include "tools/dbftool/commands.h"

namespace dbftool {

namespace {

constexpr const char* kNew = ".pack-new";  // NDX files are written beside themselves


}  // namespace

int Pack(Args& args) {
  const std::string path = args.Next("FILE");
  const std::vector<std::string> ndx_names = args.Options("--ndx");
  const size_t budget = MemoryOption(args);
  args.Finish();
  std::unique_ptr<TDbfFile> table;
  try {
    table = OpenTable(path, amExclusiveOpen, TDbfFile::ipSkip);
  } catch (const plat::EFOpenError& e) {
    throw std::runtime_error(std::string(e.what()) + " (pack needs the table alone: is another program using it?)");
  }
  const uint32_t record_size = table->RecordSize();
  const uint32_t header_length = table->HeaderLength();
  const bool has_mdx = table->Header()[fmt::kMdxFlag] != 0;
  const std::string mdx = has_mdx ? plat::ResolveCaseInsensitive(ChangeFileExt(path, ".mdx")) : std::string();
  TDbtFile* old_memo = table->MemoFile();
  // The new table and its memo and production index are written into a folder beside the
  // table under their own names (so that they find each other); NDX files beside theirs.
  const auto base = [](const std::string& p) { return p.substr(p.find_last_of('/') + 1); };
  const std::string work = PackFolderOf(path);  // a leftover of an earlier pack went at the open
  plat::MakeDirectory(work);
  std::vector<std::pair<std::string, std::string>> renames;  // every new file, and its name at the end
  const std::string new_table = work + "/" + base(path);
  renames.emplace_back(new_table, path);
  std::string new_memo;
  if (old_memo) {
    new_memo = work + "/" + base(old_memo->FileName());
    renames.emplace_back(new_memo, old_memo->FileName());
  }
  auto discard = [&] {
    for (const auto& [from, to] : renames) plat::RemoveFile(from);
    plat::RemoveDirectory(work);
  };
  uint32_t kept = 0, dropped = 0;
  try {
    // The table: its header as it is, then the live records.
    {
      auto out = plat::File::Open(new_table, plat::FileAccess::ExclusiveReadWrite, true);
      std::unique_ptr<TDbtFile> memo;
      if (old_memo) {
        memo = std::make_unique<TDbtFile>(new_memo);
        memo->SetMode(amExclusiveCreate);
        memo->DbfVersion = old_memo->DbfVersion;
        memo->Fpt = old_memo->Fpt;
        memo->RequestedBlockSize = int(old_memo->BlockSize());
        memo->OpenMemoFile();
      }
      std::vector<uint8_t> header(header_length);
      table->ReadAt(header.data(), header_length, 0);
      const uint32_t count = table->RecordCount();
      const uint32_t per_read = std::max<uint32_t>(1, (256u << 10) / record_size);
      std::vector<uint8_t> records(size_t(per_read) * record_size);
      std::string out_buffer, value;
      uint64_t at = header_length;
      for (uint32_t n = 1; n <= count;) {
        const uint32_t got = table->ReadRecords(n, std::min(per_read, count - n + 1), records.data());
        if (got == 0) break;
        for (uint32_t i = 0; i < got; ++i) {
          uint8_t* image = records.data() + size_t(i) * record_size;
          if (image[0] != fmt::kLiveFlag) {
            ++dropped;  // deleted, or never written
            continue;
          }
          for (int f = 0; memo && f < table->FieldDefs().Count(); ++f) {
            if (!table->FieldDefs()[f].IsBlob()) continue;
            int32_t block = 0;
            if (!table->DecodeField(f, db::ftInteger, &block, image) || block <= 0) continue;
            old_memo->ReadMemo(uint32_t(block), value);
            uint32_t fresh = 0;
            memo->WriteMemo(fresh, value, TDbtFile::ValueTypeOf(table->FieldDefs()[f].NativeFieldType()));
            const int32_t stored = int32_t(fresh);
            // Visual FoxPro keeps an empty value as block 0 (nothing would make it null).
            const bool binary_block = table->DbfVersion() == fmt::kVisualFoxPro;
            table->EncodeField(f, db::ftInteger, image, value.empty() && !binary_block ? nullptr : &stored);
          }
          out_buffer.append(reinterpret_cast<const char*>(image), record_size);
          ++kept;
        }
        if (out_buffer.size() >= (1u << 20)) {
          out->WriteAt(at, out_buffer.data(), out_buffer.size());
          at += out_buffer.size();
          out_buffer.clear();
        }
        n += got;
      }
      out_buffer += char(fmt::kEndOfFile);
      out->WriteAt(at, out_buffer.data(), out_buffer.size());
      plat::PutLE32(header.data() + fmt::kRecordCount, kept);
      out->WriteAt(0, header.data(), header.size());
      out->Sync();
      if (memo) {
        memo->CloseMemoFile();
        auto written = plat::File::Open(new_memo, plat::FileAccess::ExclusiveReadWrite, false);
        written->Sync();
      }
    }
    // The indexes, built from the new table.
    std::vector<std::string> problems;
    if (has_mdx || !ndx_names.empty()) {
      TDbfFile packed(new_table);
      packed.SetMode(amExclusiveOpen);
      packed.IndexPolicy = TDbfFile::ipSkip;
      packed.OpenTable();
      if (has_mdx) {
        const std::vector<TTagDefinition> defs = ReadTagDefinitions(mdx, problems);
        const std::string new_mdx = work + "/" + base(mdx);
        renames.emplace_back(new_mdx, mdx);
        BuildIndexFile(packed, new_mdx, mdx, true, defs, budget, problems);
      }
      for (const std::string& name : ndx_names) {
        const std::string ndx = NdxPath(name);
        const std::vector<TTagDefinition> defs = ReadTagDefinitions(ndx, problems);
        renames.emplace_back(ndx + kNew, ndx);
        BuildIndexFile(packed, ndx + kNew, ndx, false, defs, budget, problems);
      }
      packed.CloseTable();
    }
    if (!problems.empty()) throw std::runtime_error(problems.front() + "; nothing was changed");
  } catch (...) {
    discard();
    throw;
  }
  // Everything is written: the new files take the old names together (the table is still
  // held, so nobody opens it halfway).
  WriteRenameJournal(path, renames);
  plat::RemoveDirectory(work);
  table->CloseTable();
  std::printf("%u record(s) kept, %u removed\n", kept, dropped);
  return 0;
}

}  // namespace dbftool
