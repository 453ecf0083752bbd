// One level of a tag's B-tree: the page on the current path at that level, with its
// current entry, bounds and the link to the level below.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace dbf {

class TIndexFile;

class TIndexPage {
 public:
  explicit TIndexPage(TIndexFile& owner);
  virtual ~TIndexPage();
  TIndexPage(const TIndexPage&) = delete;
  TIndexPage& operator=(const TIndexPage&) = delete;

  // The layout of one format.
  virtual uint8_t* EntryAddress(int index) = 0;
  virtual uint32_t CurrentChildPageNo() = 0;
  virtual uint8_t* CurrentKey() = 0;
  virtual int KeyCount() = 0;
  virtual uint8_t* KeyAddress(int index) = 0;
  virtual uint32_t CurrentRecordNo() = 0;
  virtual bool IsInner() = 0;
  virtual void IncrementKeyCount() = 0;
  virtual void SetKeyCount(int count) = 0;
  virtual void SetCurrentPointers(uint32_t record, uint32_t child) = 0;
  virtual void SetEntryPointers(int index, uint32_t record, uint32_t child) = 0;
  virtual std::unique_ptr<TIndexPage> NewOfSameClass() = 0;

  void Clear();
  void AllocatePage();
  void MarkModified() { modified_ = true; }
  void Lock();
  void Unlock();
  void Flush();
  void FlushChain();
  void Load(int32_t page);
  void LoadChild();
  void SetCurrent(int index);
  int CompareCurrent(const uint8_t* key);
  int Find(const uint8_t* key, int32_t mode);
  void InsertEntry(uint32_t record, const uint8_t* key, uint32_t child);
  void WriteEntry(uint32_t record, const uint8_t* key, uint32_t child);
  void DeleteEntry();
  void Split();
  void SetParentLevel(TIndexPage* level);
  void UpdateBounds(bool inner);
  void ResetBounds();
  int32_t CurrentRecordInBounds();
  bool StepForward();
  bool StepBack();
  void GoFirstDown();
  void GoLastDown();

  TIndexPage* ChildLevel() const { return child_.get(); }
  TIndexPage* ParentLevel() const { return parent_; }
  int CurrentIndex() const { return current_index_; }
  int32_t PageNumber() const { return page_number_; }
  int LowIndex() const { return low_index_; }
  int HighIndex() const { return high_index_; }
  bool OnSentinel() const;
  uint8_t* Buffer() { return buffer_.data(); }
  int Depth() const;

 protected:
  TIndexFile& owner_;
  std::vector<uint8_t> buffer_;
  uint8_t* current_entry_ = nullptr;

 private:
  void Position(int index);  // set during a binary search, without SetCurrent
  void GrowRoot();

  std::unique_ptr<TIndexPage> child_;
  TIndexPage* parent_ = nullptr;
  int current_index_ = -1;
  int lock_count_ = 0;
  bool modified_ = false;
  int32_t page_number_ = -1;
  int32_t entry_span_ = 1;
  int low_index_ = 0;
  int high_index_ = -1;
};

class TMdxPage final : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  uint8_t* EntryAddress(int index) override;
  uint32_t CurrentChildPageNo() override;
  uint8_t* CurrentKey() override;
  int KeyCount() override;
  uint8_t* KeyAddress(int index) override;
  uint32_t CurrentRecordNo() override;
  bool IsInner() override;
  void IncrementKeyCount() override;
  void SetKeyCount(int count) override;
  void SetCurrentPointers(uint32_t record, uint32_t child) override;
  void SetEntryPointers(int index, uint32_t record, uint32_t child) override;
  std::unique_ptr<TIndexPage> NewOfSameClass() override;
};

class TNdxPage final : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  uint8_t* EntryAddress(int index) override;
  uint32_t CurrentChildPageNo() override;
  uint8_t* CurrentKey() override;
  int KeyCount() override;
  uint8_t* KeyAddress(int index) override;
  uint32_t CurrentRecordNo() override;
  bool IsInner() override;
  void IncrementKeyCount() override;
  void SetKeyCount(int count) override;
  void SetCurrentPointers(uint32_t record, uint32_t child) override;
  void SetEntryPointers(int index, uint32_t record, uint32_t child) override;
  std::unique_ptr<TIndexPage> NewOfSameClass() override;
};

}  // namespace dbf
