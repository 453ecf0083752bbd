// One open index file, MDX or NDX: its tags, their B-trees, key computation and the upkeep
// of keys when the table's records change.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/dataset.h"
#include "engine/paged_file.h"
#include "engine/record_index.h"
#include "expr/dbf_parser.h"
#include "index/index_format.h"
#include "index/index_page.h"

namespace dbf {

class TDbfFile;

enum TLocaleError : uint8_t { localeOk, localeUnknown, localeMismatch, localeNotInstalled };
enum TLocaleSolution : uint32_t { solutionDoNotOpen = 0, solutionReadOnly = 1 };
using TDbfLocaleErrorEvent = std::function<void(TLocaleError& error, uint32_t& solution)>;

constexpr uint32_t kByteOrderLocale = 0x0A03;
constexpr uint32_t kNoLocale = 0x10000;

class TIndexFile final : public TPagedFile, public TRecordIndex {
 public:
  TIndexFile(TDbfFile& data_file, std::string file_name);
  ~TIndexFile() override;

  void Open();
  void Close();
  bool IsMdx() const { return mdx_; }
  bool DoNotOpen = false;
  bool ReadOnlyIndex = false;
  TDbfLocaleErrorEvent OnLocaleError;

  // Tags.
  void AddTag(const std::string& expression, const std::string& name, db::TIndexOptions options);
  void DeleteTag(const std::string& name);
  void SelectTag(int tag);
  void SelectTagWithExpression(int tag);
  int FindTag(const std::string& name) const;
  void SelectTagByName(const std::string& name);
  std::vector<std::string> ListTagNames() const;
  int TagCount() const;
  int CurrentTag() const { return current_tag_; }
  std::string KeyExpression() const;
  std::string CurrentIndexName() const;
  bool Descending() const { return descending_; }
  int UniqueMode() const { return unique_mode_; }
  uint32_t Locale() const { return locale_; }
  void SetUpdateMode(bool current_tag_only);

  // Keys.
  const uint8_t* ComputeKey(const uint8_t* record);
  const uint8_t* ConvertKey(const char* value, TValueKind kind);
  int LocateKey(const uint8_t* key, uint32_t record, bool insert);

  // Upkeep, called by the data file.
  void InsertKeys(uint32_t record, const uint8_t* image) override;
  void DeleteKeys(uint32_t record, const uint8_t* image) override;
  void UpdateKeys(uint32_t record, const uint8_t* old_image, const uint8_t* image) override;
  void DeleteKeysOnMark(uint32_t record, const uint8_t* image) override;
  std::vector<std::string> IndexNames() const override;
  void CloseIndex() override { Close(); }
  void AcquireExclusive() override { TPagedFile::AcquireExclusive(); }
  void ReleaseExclusive() override { TPagedFile::ReleaseExclusive(); }

  void InitializeFile();
  void ClearTag();
  void ClearAllTags();
  uint32_t AllocatePage();
  void MarkHeaderChanged() override;
  void CompleteWrites() override;
  // Fills the current tag (or, without a name, every tag) from all records.
  void Rebuild(const std::string& tag_name);

  // Walking the current tag in key order: the leaf level's entries.
  TIndexPage* Root() { return root_[slot()].get(); }
  TIndexPage* Leaf();
  void GoFirst();
  // The record of the current entry, then a step; false past the last entry.
  bool NextRecord(uint32_t& record, const uint8_t*& key);

  // For the page objects.
  int PageSize() const { return page_size_; }
  int PageUnits() const { return mdx_ ? idx::kMdxPageStep : 1; }
  uint64_t UnitCount();
  int RecordSize() const { return record_size_; }
  int MaxEntries() const { return max_entries_; }
  int KeyLength() const { return key_length_; }
  char KeyType() const { return key_type_; }
  int EntryPrefix() const { return mdx_ ? 4 : 8; }
  int CompareKeys(const uint8_t* search, const uint8_t* stored) const;
  void ReadIndexPage(uint32_t page, uint8_t* buffer);
  void WriteIndexPage(uint32_t page, const uint8_t* buffer);
  void LockIndexPage(uint32_t page);
  void UnlockIndexPage(uint32_t page);
  uint8_t* BeforeFirst() { return before_first_.data(); }
  uint8_t* AfterLast() { return after_last_.data(); }
  void LockTagHeader();
  void UnlockTagHeader();
  void SetRootPage(uint32_t page);
  void WriteTagHeaderNow();
  std::unique_ptr<TIndexPage> ReleaseRoot(TIndexPage& root);
  void SetRoot(std::unique_ptr<TIndexPage> root);
  std::string DamagedMessage() const;

 private:
  size_t slot() const { return current_tag_ < 0 ? 0 : size_t(current_tag_); }
  uint8_t* TagHeader() { return mdx_ ? tag_headers_[slot()].data() : Header(); }
  const uint8_t* TagHeader() const { return mdx_ ? tag_headers_[slot()].data() : Header(); }
  uint8_t* TagEntry(int tag) { return Header() + idx::kMdxFirstEntry + tag * 32; }
  const uint8_t* TagEntry(int tag) const { return Header() + idx::kMdxFirstEntry + tag * 32; }
  // Fills the current, just emptied tag from all records at once: keys sorted (equal keys
  // in record order, as one insert after another would leave them), pages written full.
  void BulkLoad();
  void LoadGeometry();  // key length, sizes and comparison of the current tag header
  void CheckSizes(uint8_t* tag_header);
  void ChooseLocale();
  void ForEachTag(const std::function<void()>& step);
  void InsertOne();
  void DeleteOne();
  void RefreshShared();
  std::unique_ptr<TIndexPage> NewPage();
  uint32_t LocaleOfLangId(uint8_t id) const;

  TDbfFile& data_file_;
  bool mdx_ = false;
  bool opened_ = false;
  // One compiled key expression per tag, so moving between tags costs no compilation.
  std::array<std::unique_ptr<TDbfParser>, idx::kMaxTags> tag_parsers_;
  TDbfParser* key_parser_ = nullptr;
  TDbfParser* ParserOf(int tag);
  std::array<std::vector<uint8_t>, idx::kMaxTags> tag_headers_;
  std::array<bool, idx::kMaxTags> tag_header_changed_{};
  std::array<std::unique_ptr<TIndexPage>, idx::kMaxTags> root_;
  int current_tag_ = -1;
  std::string current_tag_name_;
  int page_size_ = 512;
  int key_length_ = 0;
  int record_size_ = 16;
  int max_entries_ = 1;
  char key_type_ = 'C';
  bool descending_ = false;
  int unique_mode_ = 0;
  uint32_t locale_ = kByteOrderLocale;
  int table_code_page_ = 0;
  bool maintenance_ = false;
  bool current_tag_only_ = true;
  bool deletion_pass_ = false;
  std::vector<uint8_t> work_key_;
  std::vector<uint8_t> walk_key_;
  std::vector<uint8_t> fresh_key_;
  uint32_t work_record_ = 0;
  uint8_t numeric_key_[12] = {};
  double ndx_number_ = 0;
  int locked_header_page_ = -1;
  std::vector<uint8_t> before_first_, after_last_;
};

// The 12-byte packed-decimal MDX key of a number.
void PackDecimalKey(uint8_t out[12], double value, bool integral);
int ComparePackedKeys(const uint8_t* a, const uint8_t* b);

}  // namespace dbf
