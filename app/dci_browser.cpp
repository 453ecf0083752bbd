#include "app/dci_browser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/app_paths.h"
#include "app/medicine_window.h"
#include "app/program_text.h"
#include "app/splash.h"
#include "app/ui_services.h"
#include "dataset/dbf_dataset.h"

namespace app {

TForm3::TForm3(TForm2& owner, QWidget* parent)
    : MdiChild(parent),
      owner_(owner),
      dbfnot_(std::make_unique<dbf::TDbfDataSet>()),
      dbfnt_(std::make_unique<dbf::TDbfDataSet>()) {
  setObjectName("Form3");
  setWindowTitle("Dci");
  QFont font("Arial");
  font.setPixelSize(11);
  setFont(font);
  resize(549, 324);
  dbfnot_->OpenMode = dbf::omTemporary;
  dbfnt_->OpenMode = dbf::omAutoCreate;

  auto* panel = new QWidget(this);
  panel->setObjectName("Panel1");
  panel->setFixedHeight(41);
  panel->setStyleSheet("QWidget#Panel1 { background: rgb(236,238,242); }");
  auto* bar = new QHBoxLayout(panel);
  bar->setContentsMargins(8, 2, 8, 2);
  auto* filter_box = new QVBoxLayout;
  filter_box->setSpacing(0);
  filter_box->addWidget(new QLabel("Filtre"));
  ComboBox1 = new QComboBox;
  ComboBox1->setEditable(true);
  ComboBox1->setStyleSheet("color: navy;");
  filter_box->addWidget(ComboBox1);
  bar->addLayout(filter_box, 1);
  auto* column_box = new QVBoxLayout;
  column_box->setSpacing(0);
  column_box->addWidget(new QLabel("Colonne"));
  ComboBox2 = new QComboBox;
  ComboBox2->setFixedWidth(113);
  ComboBox2->setStyleSheet("color: maroon;");
  column_box->addWidget(ComboBox2);
  bar->addLayout(column_box);
  CheckBox1 = new QCheckBox("&Filtrer");
  QFont bold = font;
  bold.setBold(true);
  CheckBox1->setFont(bold);
  CheckBox1->setCursor(Qt::PointingHandCursor);
  bar->addWidget(CheckBox1, 0, Qt::AlignBottom);

  TreeView1 = new QTreeWidget;
  TreeView1->setHeaderHidden(true);
  TreeView1->setIndentation(19);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* split = new QSplitter;
  split->setHandleWidth(6);
  split->setStyleSheet("QSplitter::handle { background: green; }");
  split->addWidget(TreeView1);
  auto* list_placeholder = new QWidget;
  split->addWidget(list_placeholder);
  split->setSizes({121, 428});

  sbar = new QStatusBar;
  sbar->setFixedHeight(20);
  sbar->setSizeGripEnabled(false);
  sbar->setStyleSheet("QStatusBar { background: rgb(242,242,223); }");
  const int widths[5] = {100, 90, 70, 70, 50};
  const char* texts[5] = {"Liste : ", "CE : le + vendu", "L : - couteux", "R : référence", ""};
  for (int i = 0; i < 5; ++i) {
    sbarPanels[i] = new QLabel(texts[i]);
    sbarPanels[i]->setFixedWidth(widths[i]);
    sbar->addWidget(sbarPanels[i]);
  }
  ProgressBar1 = new QProgressBar;
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(panel);
  layout->addWidget(split, 1);
  layout->addWidget(sbar);

  recherche_menu_ = new QMenu("&Recherche", this);
}

TForm3::~TForm3() = default;

QList<QMenu*> TForm3::MergeMenus() const { return {recherche_menu_}; }

void TForm3::FormCreate() {
  // The progress bar lives inside the status bar, over its last panel.
  ProgressBar1->setParent(sbar);
  ProgressBar1->setGeometry(340, 4, 105, 14);
  ProgressBar1->show();
  dbf::TDbfDataSet& medicines = owner_.Dbf1();
  if (!medicines.Active()) {
    close();
    return;
  }
  if (spl) {
    spl->StaticText1->setText(QString::number(medicines.RecordCount()) + " médicaments");
    spl->StaticText2->setText("Données : " + ToQt(medicines.FieldByName("VERSION")->AsString()));
  }
  dbfnot_->SetTableName(ProgramFile("get_atc.dbf").toStdString());
  dbfnot_->Open();
  dbfnt_->SetTableName(ProgramFile("get_not.dbf").toStdString());
  dbfnt_->Open();
}

void TForm3::FormShow() {}

}  // namespace app
