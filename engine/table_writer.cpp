/*
 * Creates a new dBase IV table and fills it one record at a time: the constructor writes the
 * structure and sizes one record buffer, which Begin blanks, Text, Number and Memo fill, and End
 * appends. Text and memos go from UTF-8 into the table's code page, or into the default OEM one
 * when the table has none. Close stores the header before closing, and the destructor calls it
 * only as a last resort.
 */
#include "engine/table_writer.h"

#include <cstdio>
#include <algorithm>

#include "engine/dbf_format.h"
#include "engine/globals.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "platform/text.h"

namespace dbf {

TTableWriter::TTableWriter(const std::string& path, const std::vector<Field>& fields) : file_(path) {
  // Any file already at the path is removed before the table is created.
  if (plat::FileExists(path)) plat::RemoveFile(path);
  file_.SetMode(amExclusiveCreate);
  file_.SetDbfVersion(fmt::kDBase4);
  file_.OpenTable();
  TDbfFieldDefs defs;
  for (const auto& [name, type, length, decimals] : fields) defs.AddField(name, type, length, decimals);
  file_.WriteNewStructure(defs);
  // The record size is known only once the structure is written.
  record_.resize(file_.RecordSize());
}

void TTableWriter::Close() {
  if (!file_.Opened()) return;
  file_.StoreHeader();
  file_.CloseTable();
}

TTableWriter::~TTableWriter() {
  try {
    Close();
  } catch (const std::exception& e) {
    // The last resort: whoever closed explicitly heard of the failure already.
    plat::ReportSecondaryError(file_.FileName(), e.what());
  }
}

void TTableWriter::Begin() { file_.BlankRecord(record_.data()); }

void TTableWriter::Text(const char* field, const std::string& utf8) {
  const int code_page = file_.TableCodePage() ? file_.TableCodePage() : DbfGlobals().DefaultOemCodePage;
  std::string text;
  plat::FromUtf8(code_page, utf8, text);
  const TDbfFieldDef* d = file_.FindFieldDef(field);
  // A numeric field takes the text right-aligned: "42" in a five-byte field becomes "   42".
  if (d->NativeFieldType() == 'N' || d->NativeFieldType() == 'F')
    text.insert(0, size_t(std::max(0, d->Size() - int(text.size()))), ' ');
  // Longer text is cut to the field's size; shorter text is padded with blanks on the right.
  text.resize(size_t(d->Size()), ' ');
  std::copy(text.begin(), text.end(), record_.begin() + d->Offset);
}

void TTableWriter::Number(const char* field, double value) {
  file_.EncodeField(file_.FindFieldDef(field)->Index(), db::ftFloat, record_.data(), &value);
}

void TTableWriter::Memo(const char* field, const std::string& utf8) {
  const int code_page = file_.TableCodePage() ? file_.TableCodePage() : DbfGlobals().DefaultOemCodePage;
  std::string text;
  plat::FromUtf8(code_page, utf8, text);
  uint32_t block = 0;
  // WriteMemo sets `block` to the memo's block, which the field then stores as an integer.
  file_.MemoFile()->WriteMemo(block, text);
  const int32_t stored = int32_t(block);
  file_.EncodeField(file_.FindFieldDef(field)->Index(), db::ftInteger, record_.data(), &stored);
}

// The buffer is not cleared here, so Begin must come before the next record's fields.
void TTableWriter::End() { file_.AppendRecord(record_.data()); }

}  // namespace dbf
