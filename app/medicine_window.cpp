/*
 * A database window whose search panel, grid, navigator and status bar are laid out in a column,
 * with the grid and navigator bound through one data source to a dbf dataset held by shared
 * pointer. The window must be built first and FormCreate run afterwards: FormCreate opens the
 * table, fills the field list and creates the DCI browser on the same dataset, handing it to the
 * frame through ShowChild. A search finds the first record whose chosen field begins with the
 * typed text, and the grid follows the dataset to it. On destruction the data source is detached
 * and the table closed.
 */
#include "app/medicine_window.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/fonts.h"
#include "app/app_paths.h"
#include "app/dci_browser.h"
#include "app/program_text.h"
#include "app/data_grid.h"
#include "app/table_window.h"
#include "app/ui_services.h"
#include "dataset/dbf_dataset.h"
#include "platform/system.h"

namespace app {

namespace {
// The public French health-insurance site that publishes the medicine tables.
const char kDownloadAddress[] = "https://www.ameli.fr";
}  // namespace

// The lines are joined with "\r\n". FormCreate shows this text and then returns false, which is
// its one way of saying the program must stop.
QString MissingTableMessage() {
  return QString("La base de données médicamenteuse GET.DBF est introuvable.\r\n") +
         "Vous pouvez la télécharger sur : " + kDownloadAddress + "\r\n" +
         "Rubrique Professionnels de santé/Médicament\r\n" + "Le programme s'arrête.";
}

TForm2::TForm2(QWidget* parent)
    : MdiChild(parent), dbf1_(std::make_shared<dbf::TDbfDataSet>()), data_source1_(std::make_unique<db::TDataSource>()) {
  setObjectName("Form2");
  setWindowTitle("Base de données");
  setFont(DesignFont("Arial", 11));
  resize(620, 369);
  dbf1_->OpenMode = dbf::omAutoCreate;
  dbf1_->SyncOnPost = true;  // an edit the user saw saved survives a power cut
  // Grid and navigator are bound to this one data source below, so they both move with the same
  // dataset cursor.
  data_source1_->SetDataSet(dbf1_.get());

  auto* panel = new QWidget(this);
  panel->setObjectName("Panel1");
  panel->setFixedHeight(42);
  panel->setStyleSheet("QWidget#Panel1 { background: rgb(236,238,242); }");
  auto* label1 = new QLabel("Champs", panel);
  label1->move(8, 2);
  ComboBox1 = new QComboBox(panel);
  ComboBox1->setEditable(true);
  ComboBox1->setAccessibleName("Champs");
  ComboBox1->lineEdit()->setAccessibleName("Champ où chercher");
  ComboBox1->setGeometry(8, 16, 129, 22);
  auto* label2 = new QLabel("Chercher", panel);
  label2->move(160, 2);
  Edit1 = new QLineEdit(panel);
  Edit1->setAccessibleName("Chercher");
  Edit1->setAccessibleDescription("Le début de la valeur cherchée dans le champ choisi");
  Edit1->setGeometry(160, 16, 153, 22);
  SpeedButton1 = new QToolButton(panel);
  SpeedButton1->setAccessibleName("Chercher");
  SpeedButton1->setToolTip("Chercher");
  SpeedButton1->setGeometry(320, 16, 25, 22);
  SpeedButton1->setAutoRaise(true);
  SpeedButton1->setCursor(Qt::PointingHandCursor);
  SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  connect(SpeedButton1, &QToolButton::clicked, this, &TForm2::SpeedButton1Click);

  DBGrid1 = new TDBGrid(this);
  DBGrid1->setObjectName("DBGrid1");
  DBGrid1->View()->setAccessibleName("Table des médicaments");
  // Field names of the table, shown in this order.
  DBGrid1->SetColumns({"CIP",      "VO",       "PRINCI",   "NOM_COMMER", "DOS",        "PRE",
                       "SI",       "PRIXLIST", "LISTCONV", "ECARTPRIX",  "ECT",        "NOUNI",
                       "PRIXUNI",  "COD3",     "CODE_AT2", "REPERT",     "NUSOUSGROU", "NUORDRE",
                       "FLECHE",   "PRIX",     "NOTE_CIP", "VERSION",    "LABORATOIR", "SMRINS"});
  DBGrid1->SetDataSource(data_source1_.get());
  DBNavigator1 = new TDBNavigator(this);
  DBNavigator1->setObjectName("DBNavigator1");
  DBNavigator1->setFixedHeight(19);
  DBNavigator1->SetDataSource(data_source1_.get());
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setFixedHeight(20);
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setStyleSheet("background: rgb(236,238,242);");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(panel);
  layout->addWidget(DBGrid1, 1);
  layout->addWidget(DBNavigator1);
  layout->addWidget(StatusBar1);
}

TForm2::~TForm2() {
  // The data source lets go of the dataset first, then the table is closed if it was opened, even
  // though the browser may still hold the shared pointer.
  data_source1_->SetDataSet(nullptr);
  if (dbf1_->Active()) dbf1_->Close();
}

TForm3* TForm2::Browser() const { return browser_; }

// Only a missing file returns false. Any error while opening is shown (EAbort silently) and
// returns true, leaving the window with no data and no browser.
bool TForm2::FormCreate() {
  const QString path = TablesFile("get.dbf");
  if (!QFile::exists(path)) {
    Ui().Message(this, MessageIcon::Error, MissingTableMessage());
    return false;
  }
  // An error here is shown in the standard error box and the window goes on without data.
  try {
    dbf1_->SetTableName(path.toStdString());
    // Installed where only the administrator writes: the tables are read, not changed.
    const bool writable = plat::CanWriteFile(path.toStdString());
    // Set before Open so the table opens in the matching mode.
    dbf1_->ReadOnly = !writable;
    dbf1_->Open();
    if (!writable)
      StatusBar1->showMessage("Lecture seule : vous n'avez pas le droit de modifier " + path +
                              " (importez la base publique pour avoir vos propres tables).");
    else
      StatusBar1->showMessage(ReadOnlyNote(*dbf1_));
    // One entry per field of the opened table; index 0 is selected, so the first field is searched
    // until the user picks another.
    for (const auto& field : dbf1_->Fields()) ComboBox1->addItem(QString::fromStdString(field->FieldName()));
    ComboBox1->setCurrentIndex(0);
  } catch (const plat::EAbort&) {
    return true;
  } catch (const std::exception& e) {
    Ui().Error(this, QString::fromUtf8(e.what()));
    return true;
  }
  // Built only once the table has opened; it gets the same shared dataset, and browser_ turns null
  // if the frame deletes it.
  browser_ = new TForm3(dbf1_);
  try {
    browser_->FormCreate();
  } catch (const plat::EAbort&) {
  } catch (const std::exception& e) {
    // The browser is shown all the same, with the tables that did open.
    Ui().Error(browser_, QString::fromUtf8(e.what()));
  }
  // The frame takes the browser first; FormShow runs only after it has been handed over.
  emit ShowChild(browser_);
  browser_->FormShow();
  return true;
}

void TForm2::SpeedButton1Click() {
  // Empty search text does nothing. The typed text goes through FromQt into the program's code
  // page, and loPartialKey matches the beginning of the field.
  if (Edit1->text().isEmpty()) return;
  RunGuarded(this, [this] {
    // The grid follows the dataset to the record found; not found, nothing moves.
    dbf1_->Locate(ComboBox1->currentText().toStdString(), db::Variant(FromQt(Edit1->text())), db::loPartialKey);
  });
}

}  // namespace app
