/*
 * Opens one dBase table from a path and browses it in a grid with a navigator, both fed through
 * one data source bound to one dataset. The window owns the dataset and the data source, and its
 * destructor unbinds the source before closing the dataset. ReadOnlyNote gives the French
 * status-bar text explaining why an open table cannot be written.
 */
#include "app/table_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/fonts.h"
#include "app/data_grid.h"
#include "app/ui_services.h"
#include "dataset/dbf_dataset.h"
#include "engine/messages.h"

namespace app {

TForm4::TForm4(QWidget* parent)
    : MdiChild(parent), dbf1_(std::make_unique<dbf::TDbfDataSet>()), data_source1_(std::make_unique<db::TDataSource>()) {
  setObjectName("Form4");
  setWindowTitle("dBase");
  setFont(DesignFont("MS Sans Serif", 11));
  resize(653, 410);
  // The table is opened shared, and deleted records stay hidden from the grid.
  dbf1_->OpenMode = dbf::omAutoCreate;
  dbf1_->Storage = dbf::stoFile;
  dbf1_->SetShowDeleted(false);
  dbf1_->ReadOnly = false;
  dbf1_->Exclusive = false;
  dbf1_->SyncOnPost = true;  // an edit the user saw saved survives a power cut
  data_source1_->SetDataSet(dbf1_.get());

  DBGrid1 = new TDBGrid(this);
  DBGrid1->setObjectName("DBGrid1");
  DBGrid1->SetDataSource(data_source1_.get());
  DBNavigator1 = new TDBNavigator(this);
  DBNavigator1->setObjectName("DBNavigator1");
  DBNavigator1->setFixedHeight(20);
  DBNavigator1->SetDataSource(data_source1_.get());
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setFixedHeight(20);
  StatusBar1->setSizeGripEnabled(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The grid takes all the height left by the two 20-pixel bars below it.
  layout->addWidget(DBGrid1, 1);
  layout->addWidget(DBNavigator1);
  layout->addWidget(StatusBar1);
}

TForm4::~TForm4() {
  // The controls let go of the data source before the dataset goes.
  data_source1_->SetDataSet(nullptr);
  if (dbf1_->Active()) dbf1_->Close();
}

void TForm4::OpenDbfFile(const QString& path) {
  // A missing file is skipped without any message, and the window stays as it is.
  if (!QFileInfo::exists(path)) return;
  RunGuarded(this, [&] {
    dbf1_->SetTableName(path.toStdString());
    try {
      dbf1_->Open();
    } catch (const plat::EAbort&) {
      // A header or record length of 0: damaged, and said so as other damaged tables are.
      throw dbf::EDbfError(dbf::MessageText(dbf::Msg::InvalidDbfFile));
    }
    // The title and the status note are set only when Open succeeded, since a throw skips them.
    setWindowTitle(QFileInfo(path).fileName());
    StatusBar1->showMessage(ReadOnlyNote(*dbf1_));
  });
}

QString ReadOnlyNote(dbf::TDbfDataSet& table) {
  // No note for a closed table, one that can be changed, or one opened read only on purpose;
  // otherwise a structural index is reported before an uninstalled code page.
  if (!table.Active() || table.CanModify() || table.ReadOnly) return {};
  if (table.DbfFile()->HasStructuralIndex())
    return "Lecture seule : cette table FoxPro a un index structurel (.cdx) que ce programme ne sait pas "
           "tenir à jour.";
  if (table.TranslationMode() == dbf::tmNone)
    return QString("Lecture seule : la page de code %1 de cette table n'est pas installée, ses textes ne "
                   "pourraient pas être écrits sans être abîmés.")
        .arg(table.DbfFile()->TableCodePage());
  return {};
}

void TForm4::closeEvent(QCloseEvent* event) {
  RunGuarded(this, [&] {
    // An error while closing is shown, yet the window still closes.
    if (dbf1_->Active()) dbf1_->Close();
  });
  event->accept();
}

}  // namespace app
