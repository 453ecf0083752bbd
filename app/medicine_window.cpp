#include "app/medicine_window.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app_paths.h"
#include "app/dci_browser.h"
#include "app/program_text.h"
#include "app/record_model.h"
#include "app/ui_services.h"
#include "dataset/dbf_dataset.h"

namespace app {

namespace {
// The public French health-insurance site that publishes the medicine tables.
const char kDownloadAddress[] = "https://www.ameli.fr";
}  // namespace

QString MissingTableMessage() {
  return QString("La base de données médicamenteuse GET.DBF est introuvable.\r\n") +
         "Vous pouvez la télécharger sur : " + kDownloadAddress + "\r\n" +
         "Rubrique Professionnels de santé/Médicament\r\n" + "Le programme s'arrête.";
}

TForm2::TForm2(QWidget* parent) : MdiChild(parent), dbf1_(std::make_unique<dbf::TDbfDataSet>()) {
  setObjectName("Form2");
  setWindowTitle("Base de données");
  QFont font("Arial");
  font.setPixelSize(11);
  setFont(font);
  resize(620, 369);
  dbf1_->OpenMode = dbf::omAutoCreate;

  auto* panel = new QWidget(this);
  panel->setObjectName("Panel1");
  panel->setFixedHeight(42);
  panel->setStyleSheet("QWidget#Panel1 { background: rgb(236,238,242); }");
  auto* label1 = new QLabel("Champs", panel);
  label1->move(8, 2);
  ComboBox1 = new QComboBox(panel);
  ComboBox1->setEditable(true);
  ComboBox1->setGeometry(8, 16, 129, 22);
  auto* label2 = new QLabel("Chercher", panel);
  label2->move(160, 2);
  Edit1 = new QLineEdit(panel);
  Edit1->setGeometry(160, 16, 153, 22);
  SpeedButton1 = new QToolButton(panel);
  SpeedButton1->setGeometry(320, 16, 25, 22);
  SpeedButton1->setAutoRaise(true);
  SpeedButton1->setCursor(Qt::PointingHandCursor);
  SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  connect(SpeedButton1, &QToolButton::clicked, this, &TForm2::SpeedButton1Click);

  DBGrid1 = new QTableView(this);
  DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  DBGrid1->verticalHeader()->setDefaultSectionSize(19);
  auto* status = new QStatusBar(this);
  status->setFixedHeight(20);
  status->setStyleSheet("background: rgb(236,238,242);");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(panel);
  layout->addWidget(DBGrid1, 1);
  layout->addWidget(status);
}

TForm2::~TForm2() {
  delete browser_;  // the browser is owned by this window
  if (dbf1_->Active()) dbf1_->Close();
}

bool TForm2::FormCreate() {
  const QString path = ProgramFile("get.dbf");
  if (!QFile::exists(path)) {
    Ui().Message(this, MessageIcon::Error, MissingTableMessage());
    return false;
  }
  // An error here is shown in the standard error box and the window goes on without data.
  try {
    dbf1_->SetTableName(path.toStdString());
    dbf1_->Open();
    for (const auto& field : dbf1_->Fields()) ComboBox1->addItem(QString::fromStdString(field->FieldName()));
    ComboBox1->setCurrentIndex(0);
    ShowTable();
  } catch (const plat::EAbort&) {
    return true;
  } catch (const std::exception& e) {
    Ui().Error(this, QString::fromUtf8(e.what()));
    return true;
  }
  browser_ = new TForm3(*this);
  try {
    browser_->FormCreate();
  } catch (const plat::EAbort&) {
  } catch (const std::exception& e) {
    // The browser is shown all the same, with the tables that did open.
    Ui().Error(browser_, QString::fromUtf8(e.what()));
  }
  emit ShowChild(browser_);
  browser_->FormShow();
  return true;
}

void TForm2::ShowTable() {
  static const QStringList columns = {"CIP",      "VO",        "PRINCI",  "NOM_COMMER", "DOS",        "PRE",
                                      "SI",       "PRIXLIST",  "LISTCONV", "ECARTPRIX", "ECT",        "NOUNI",
                                      "PRIXUNI",  "COD3",      "CODE_AT2", "REPERT",    "NUSOUSGROU", "NUORDRE",
                                      "FLECHE",   "PRIX",      "NOTE_CIP", "VERSION",   "LABORATOIR", "SMRINS"};
  DBGrid1->setModel(new RecordModel(*dbf1_, columns, DBGrid1));
}

void TForm2::SpeedButton1Click() {
  if (Edit1->text().isEmpty()) return;
  RunGuarded(this, [this] {
    if (dbf1_->Locate(ComboBox1->currentText().toStdString(), db::Variant(FromQt(Edit1->text())), db::loPartialKey)) {
      auto* model = qobject_cast<RecordModel*>(DBGrid1->model());
      const uint32_t record = uint32_t(dbf1_->RecNo());
      for (int row = 0; model && row < model->rowCount(); ++row)
        if (model->RecordOfRow(row) == record) {
          DBGrid1->selectRow(row);
          break;
        }
    }
  });
}

}  // namespace app
