/*
 * Keeps the two-way registration between links, data sources and datasets. Each setter removes the
 * object from its old owner's list before adding it to the new one, so a link is listed only by
 * its current source. Destructors detach the same way. A source relays each dataset event to its
 * links by calling the matching virtual handler.
 */
#include "recordset/data_link.h"

#include <algorithm>

#include "recordset/dataset.h"

namespace db {

// --- links and sources ---

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* source) {
  if (source_ == source) return;
  if (source_) {
    auto& links = source_->links_;
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
  }
  source_ = source;
  if (source_) source_->links_.push_back(this);
}

TDataSet* TDataLink::DataSet() const { return source_ ? source_->DataSet() : nullptr; }
bool TDataLink::Active() const { return DataSet() && DataSet()->Active(); }

TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  // Loops over a copy because SetDataSource erases the link from links_ while the loop runs.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset_ == dataset) return;
  if (dataset_) {
    auto& sources = dataset_->sources_;
    sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
  }
  dataset_ = dataset;
  if (dataset_) dataset_->sources_.push_back(this);
  // Links hear deUpdateState on every real change, including a change to no dataset.
  NotifyActive();
}

void TDataSource::Notify(TDataEvent event, TField* field) {
  // A copy of the list, so a handler that detaches a link does not disturb the loop.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) {
    switch (event) {
      case deDataSetChange: link->DataSetChanged(); break;
      case deDataSetScroll: link->DataSetScrolled(); break;
      case deRecordChange:
      // A record change and a field change reach the same handler; a record change usually carries
      // a null field.
      case deFieldChange: link->RecordChanged(field); break;
      case deLayoutChange: link->LayoutChanged(); break;
      case deUpdateState: link->ActiveChanged(); break;
    }
  }
}

void TDataSource::NotifyActive() { Notify(deUpdateState, nullptr); }

}  // namespace db
