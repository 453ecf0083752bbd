// How data-aware controls hear of a record set: a data source passes the dataset's events
// on to the links that listen to it.
#pragma once
#include <cstdint>
#include <vector>

namespace db {

class TDataSet;
class TDataSource;
class TField;

enum TDataEvent : uint8_t { deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateState };

// What a data-aware control or a master link listens to.
class TDataLink {
 public:
  virtual ~TDataLink();
  void SetDataSource(TDataSource* source);
  TDataSource* DataSource() const { return source_; }
  TDataSet* DataSet() const;
  bool Active() const;

  virtual void ActiveChanged() {}
  virtual void DataSetChanged() {}
  virtual void DataSetScrolled() {}
  virtual void RecordChanged(TField*) {}
  virtual void LayoutChanged() {}

 private:
  TDataSource* source_ = nullptr;
};

class TDataSource {
 public:
  ~TDataSource();
  void SetDataSet(TDataSet* dataset);
  TDataSet* DataSet() const { return dataset_; }
  // Passes a dataset event on to every link.
  void Notify(TDataEvent event, TField* field);
  void NotifyActive();

 private:
  friend class TDataLink;
  friend class TDataSet;
  TDataSet* dataset_ = nullptr;
  std::vector<TDataLink*> links_;
};

}  // namespace db
