/*
 * A read-only table model whose constructor picks field indexes and keeps the numbers of the
 * records to show, reading only each one's deletion flag; data reads the whole record into the
 * reused record_ buffer when a cell is shown and decodes it by the field's native type. For
 * instance, five records with record 3 deleted give rows_ {1, 2, 4, 5}, so row 2 shows record 4.
 */
#include "app/record_model.h"

#include <cstring>

#include "app/program_text.h"
#include "dataset/dbf_dataset.h"
#include "engine/conversions.h"
#include "engine/dbf_format.h"

namespace app {

RecordModel::RecordModel(dbf::TDbfDataSet& dataset, const QStringList& columns, QObject* parent)
    : QAbstractTableModel(parent), dataset_(dataset) {
  dbf::TDbfFile* file = dataset_.DbfFile();
  if (!file) return;
  const dbf::TDbfFieldDefs& defs = file->FieldDefs();
  // With no names, every field except lock fields; named fields the file lacks are skipped, so
  // there may be fewer columns than names.
  if (columns.isEmpty()) {
    for (int i = 0; i < defs.Count(); ++i)
      if (!defs[i].IsLockField) {
        fields_.push_back(i);
        headers_ << QString::fromStdString(defs[i].FieldName());
      }
  } else {
    for (const QString& name : columns)
      if (const dbf::TDbfFieldDef* d = file->FindFieldDef(name.toStdString())) {
        fields_.push_back(d->Index());
        headers_ << name;
      }
  }
  // Only the deletion flags are read now; the rest when a row is shown.
  record_.resize(file->RecordSize());
  const uint32_t count = file->RecordCount();
  rows_.reserve(count);
  // Record numbers start at 1.
  for (uint32_t n = 1; n <= count; ++n) {
    uint8_t flag = 0;
    // A record whose flag cannot be read is left out; a deleted one is kept only when the dataset
    // shows deleted records.
    if (file->ReadAt(&flag, 1, file->PageOffset(n)) == 1 && (flag != dbf::fmt::kDeletedFlag || dataset_.ShowDeleted()))
      rows_.push_back(n);
  }
}

int RecordModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int RecordModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(fields_.size()); }

QVariant RecordModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  dbf::TDbfFile* file = dataset_.DbfFile();
  // A short read of the record leaves the cell empty.
  if (!file || file->ReadPage(rows_[size_t(index.row())], record_.data()) < record_.size()) return {};
  const dbf::TDbfFieldDef& def = file->FieldDefs()[fields_[size_t(index.column())]];
  switch (def.NativeFieldType()) {
    case 'D': {
      int32_t day = 0;
      if (!file->DecodeField(def, db::ftDate, &day, record_.data())) return {};
      int y, m, d;
      dbf::DateOfDayNumber(day, y, m, d);
      // Day and month padded to two digits: day 5 of month 3 shows "05/03/" followed by the year.
      return QString("%1/%2/%3").arg(d, 2, 10, QChar('0')).arg(m, 2, 10, QChar('0')).arg(y);
    }
    case 'L': {
      int16_t b = 0;
      if (!file->DecodeField(def, db::ftBoolean, &b, record_.data())) return {};
      return b ? QStringLiteral("T") : QStringLiteral("F");
    }
    // Memo, binary and graphic fields show a placeholder, never their contents.
    case 'M':
    case 'B':
    case 'G': return QStringLiteral("(mémo)");
    default: {
      char text[1024];
      if (!file->DecodeField(def, db::ftString, text, record_.data())) return {};
      // Character fields go through the dataset's translation and then the code page; other types
      // lose their leading spaces and are read as Latin-1.
      if (def.NativeFieldType() == 'C') {
        dataset_.Translate(text, text, false);
        return ToQt(text);
      }
      const char* start = text;
      while (*start == ' ') ++start;
      return QString::fromLatin1(start);
    }
  }
}

QVariant RecordModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return headers_.value(section);
  // Row headers count rows from 1, not record numbers.
  return section + 1;
}

}  // namespace app
