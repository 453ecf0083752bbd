#include "app/table_window.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

#include "app/record_model.h"
#include "dataset/dbf_dataset.h"

namespace app {

TableWindow::TableWindow(const QString& path, QWidget* parent)
    : MdiChild(parent), dataset_(std::make_unique<dbf::TDbfDataSet>()) {
  setWindowTitle(QFileInfo(path).fileName());
  dataset_->SetTableName(path.toStdString());
  dataset_->ReadOnly = true;
  dataset_->Open();
  auto* view = new QTableView(this);
  view->setModel(new RecordModel(*dataset_, {}, view));
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->verticalHeader()->setDefaultSectionSize(21);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
  resize(600, 400);
}

TableWindow::~TableWindow() = default;

}  // namespace app
