// The record-set framework: a dataset with states, a current record, field objects, data
// sources and links. A descendant answers the requests (open, fetch, field data, ...).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/index_options.h"
#include "platform/exception.h"
#include "recordset/data_link.h"
#include "recordset/field.h"

namespace db {

enum TDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter };
enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

class TDataSet {
 public:
  using TBookmark = std::vector<uint8_t>;
  using Notify = std::function<void(TDataSet&)>;

  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  void Open();
  void Close();
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool on) { on ? Open() : Close(); }
  TDataSetState State() const { return state_; }

  void First();
  void Last();
  void Next();
  void Prior();
  // Moves `distance` records on (negative: back), stopping at either end; one scroll
  // notification. Returns how far it moved.
  int MoveBy(int distance);
  // Reads the current record again from the file, or its nearest neighbour if it is gone.
  void Refresh();
  // For data-aware controls: stands on each of up to `count` records after the current one
  // (`direction` > 0) or before it, calling `visit` there, then comes back. The current
  // record, Bof and Eof are as they were, and no control hears of it. Browse state only.
  // Returns the number of records visited.
  int PeekRecords(int direction, int count, const std::function<void()>& visit);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return Active() && !has_record_; }

  TFieldDefList FieldDefs;
  TField* FindField(std::string_view name) const;
  TField* FieldByName(std::string_view name) const;  // throws when missing
  const std::vector<std::unique_ptr<TField>>& Fields() const { return fields_; }

  int RecordCount();
  int RecNo();
  void SetRecNo(int value);
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) const = 0;

  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }

  const std::string& Filter() const { return filter_text_; }
  virtual void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool on);
  std::function<void(TDataSet&, bool& accept)> OnFilterRecord;

  virtual bool Locate(std::string_view key_fields, const Variant& key_values, TLocateOptions options);

  // Editing; the descendant answers through the Internal* requests.
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  bool CanModify() { return GetCanModify(); }
  // Whether a field was written since the edit or insert began.
  bool Modified() const { return modified_; }
  // The stream of a memo field of the current record.
  virtual std::unique_ptr<TBlobStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  Notify BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeScroll, AfterScroll;
  Notify BeforeEdit, AfterEdit, BeforeInsert, AfterInsert, BeforePost, AfterPost;
  Notify BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, OnNewRecord, OnCalcFields;

  // Field access, for TField.
  virtual bool GetFieldData(const TField& field, void* buffer) = 0;
  // Writes a field of the active record; the base checks the state and tells the controls.
  void SetFieldData(TField& field, const void* buffer);
  // A field of the active record was written another way (a memo stored by its stream, bytes
  // written into the record image): the dataset is modified and the controls are told.
  void FieldWritten(TField& field);
  // Translates text between the program's character set and the table's; returns the length.
  virtual int Translate(const char* src, char* dst, bool to_table);
  // The whole text of a memo field of the current record, in the program's character set.
  virtual std::string GetBlobText(const TField& field);
  // A quicker way to a field's text than decoding and formatting its value, where the
  // descendant has one: true when `out` holds the text (empty for a null field).
  virtual bool GetFieldText(const TField&, std::string&) { return false; }

 protected:
  // Requests a descendant answers.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual size_t RecordBufferSize() const = 0;
  virtual void InternalInitRecord(uint8_t* buffer) = 0;
  virtual TGetResult GetRecord(uint8_t* buffer, TGetMode mode) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void InternalSetToRecord(const uint8_t* buffer) = 0;
  virtual TBookmark GetBookmarkData(const uint8_t* buffer) const = 0;
  virtual TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) const = 0;
  virtual int GetRecordCount() = 0;
  virtual int GetRecNo() = 0;
  virtual void SetRecNoInternal(int value) = 0;
  virtual bool GetCanModify() { return false; }
  // Drops what the descendant keeps of the file (a refresh follows).
  virtual void InternalRefresh() {}
  virtual void InternalEdit();
  virtual void InternalInsert();
  virtual void InternalPost();
  virtual void InternalCancel();
  virtual void InternalDelete();
  // Writes the value into the active record image (the state is checked already).
  virtual void InternalSetFieldData(const TField& field, const void* buffer);
  virtual void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) = 0;

  // Helpers for descendants.
  uint8_t* ActiveBuffer() { return has_record_ ? active_.data() : nullptr; }
  uint8_t* CalcBuffer() { return calc_buffer_; }
  void SetState(TDataSetState state);
  // A state held only while one record is examined (filter, calculation): no notification.
  TDataSetState SetTempState(TDataSetState state) {
    const TDataSetState before = state_;
    state_ = state;
    return before;
  }
  void CheckActive() const;
  void CheckInactive() const;
  void CheckBrowseMode();
  // Reads the visible record again; `exact` requires the current one, else a neighbour.
  void Resync(bool exact);
  // The cursor was moved by the descendant (a key search): the dataset follows it, with the
  // scroll notifications.
  void CursorMoved();
  void DataEvent(TDataEvent event, TField* field = nullptr) {
    if (disable_count_ == 0 && sources_.empty()) return;  // a walk nobody watches: every step
    NotifySources(event, field);
  }
  bool DefaultFields() const { return default_fields_; }
  // Calculated fields are not supported by this framework: nothing to compute.
  void CreateFields();
  void DestroyFields();
  void SetFilterTextOnly(const std::string& text) { filter_text_ = text; }

 private:
  friend class TDataSource;
  bool Fetch(TGetMode mode);
  void NotifySources(TDataEvent event, TField* field);
  // A move between the scroll notifications; a template, so that the step of every Next
  // costs no call through a function object.
  template <typename Move>
  void DoScroll(Move&& move) {
    Call(BeforeScroll);
    move();
    DataEvent(deDataSetScroll);
    Call(AfterScroll);
  }
  void Call(const Notify& handler) {
    if (handler) handler(*this);
  }

  TDataSetState state_ = dsInactive;
  std::vector<uint8_t> active_;
  std::vector<uint8_t> temp_;
  uint8_t* calc_buffer_ = nullptr;
  bool has_record_ = false;
  bool eof_ = true;
  bool bof_ = true;
  int disable_count_ = 0;
  bool changed_while_disabled_ = false;
  bool default_fields_ = false;
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<TDataSource*> sources_;
  std::string filter_text_;
  bool filtered_ = false;
  bool modified_ = false;
  TBookmark insert_from_;  // where an insert began, to return to on cancel
};

}  // namespace db
