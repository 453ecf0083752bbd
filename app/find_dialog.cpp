#include "app/find_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/string_grid.h"

namespace app {

Tfinddlg::Tfinddlg(QWidget* parent) : QDialog(parent) {
  setObjectName("finddlg");
  setWindowTitle("Chercher");
  setFixedSize(354, 176);
  QFont font("MS Sans Serif");
  font.setPixelSize(11);
  setFont(font);

  auto* label = new QLabel("Texte à chercher", this);
  label->move(9, 12);
  findtext = new QLineEdit(this);
  findtext->setGeometry(96, 8, 249, 21);
  chkcase = new QCheckBox("Différencier MAJ/min", this);
  chkcase->setGeometry(8, 40, 129, 17);
  chkfull = new QCheckBox("Mots entiers", this);
  chkfull->setGeometry(136, 40, 81, 17);
  chkregular = new QCheckBox("Expression régulières", this);
  chkregular->setGeometry(222, 40, 123, 17);

  auto* where_box = new QGroupBox("Où", this);
  where_box->setGeometry(8, 64, 161, 73);
  auto* where_layout = new QVBoxLayout(where_box);
  const char* where_items[3] = {"Dans tous le tableau", "Dans la colonne courante", "Dans la ligne courante"};
  for (int i = 0; i < 3; ++i) where_layout->addWidget(where[i] = new QRadioButton(where_items[i]));
  where[0]->setChecked(true);
  auto* dir_box = new QGroupBox("Direction", this);
  dir_box->setGeometry(216, 64, 129, 73);
  auto* dir_layout = new QVBoxLayout(dir_box);
  const char* dir_items[2] = {"Haut > Bas", "Gauche > Droite"};
  for (int i = 0; i < 2; ++i) dir_layout->addWidget(dir[i] = new QRadioButton(dir_items[i]));
  dir[0]->setChecked(true);

  Button1 = new QPushButton("OK", this);
  Button1->setGeometry(104, 144, 75, 25);
  Button1->setDefault(true);
  Button1->setCursor(Qt::PointingHandCursor);
  Button2 = new QPushButton("Annuler", this);
  Button2->setGeometry(192, 144, 75, 25);
  Button2->setCursor(Qt::PointingHandCursor);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

unsigned Tfinddlg::Options() const {
  unsigned options = 0;
  if (chkcase->isChecked()) options |= fnMatchCase;
  if (chkfull->isChecked()) options |= fnMatchFull;
  if (chkregular->isChecked()) options |= fnMatchRegular;
  if (dir[1]->isChecked()) options |= fnDirectionLeftRight;
  if (where[2]->isChecked()) options |= fnFindInCurrentRow;
  if (where[1]->isChecked()) options |= fnFindInCurrentCol;
  return options;
}

}  // namespace app
