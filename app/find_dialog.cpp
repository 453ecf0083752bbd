/*
 * Builds the find dialog of the medicine list and turns its choices into the grid's search flags.
 * The constructor lays out the text field, three check boxes and two group boxes of radio buttons.
 * OK accepts the dialog and Annuler rejects it. After the dialog closes, a caller can read
 * findtext for the text and Options() for the flag bits.
 */
#include "app/find_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/fonts.h"
#include "app/string_grid.h"

namespace app {

Tfinddlg::Tfinddlg(QWidget* parent) : QDialog(parent) {
  setObjectName("finddlg");
  setWindowTitle("Chercher");
  setFont(DesignFont("MS Sans Serif", 11));

  // The design's places, kept as a layout so that every text has the room it needs.
  auto* label = new QLabel("Texte à chercher");
  findtext = new QLineEdit;
  findtext->setMinimumWidth(249);
  findtext->setAccessibleName("Texte à chercher");
  label->setBuddy(findtext);
  auto* text_row = new QHBoxLayout;
  text_row->addWidget(label);
  text_row->addWidget(findtext, 1);
  chkcase = new QCheckBox("Différencier MAJ/min");
  chkfull = new QCheckBox("Mots entiers");
  chkregular = new QCheckBox("Expression régulières");
  auto* check_row = new QHBoxLayout;
  check_row->addWidget(chkcase);
  check_row->addWidget(chkfull);
  check_row->addWidget(chkregular);
  check_row->addStretch(1);

  auto* where_box = new QGroupBox("Où");
  where_box->setMinimumSize(161, 73);
  auto* where_layout = new QVBoxLayout(where_box);
  const char* where_items[3] = {"Dans tous le tableau", "Dans la colonne courante", "Dans la ligne courante"};
  // The buttons share where_box as parent, so Qt keeps them mutually exclusive. where[0], the
  // whole table, is the default and sets no flag.
  for (int i = 0; i < 3; ++i) where_layout->addWidget(where[i] = new QRadioButton(where_items[i]));
  where[0]->setChecked(true);
  auto* dir_box = new QGroupBox("Direction");
  dir_box->setMinimumSize(129, 73);
  auto* dir_layout = new QVBoxLayout(dir_box);
  const char* dir_items[2] = {"Haut > Bas", "Gauche > Droite"};
  for (int i = 0; i < 2; ++i) dir_layout->addWidget(dir[i] = new QRadioButton(dir_items[i]));
  dir_layout->addStretch(1);
  // Top to bottom is the default and adds no bit to Options().
  dir[0]->setChecked(true);
  auto* box_row = new QHBoxLayout;
  box_row->addWidget(where_box);
  box_row->addStretch(1);
  box_row->addWidget(dir_box);

  Button1 = new QPushButton("OK");
  Button1->setMinimumSize(75, 25);
  Button1->setDefault(true);
  Button1->setCursor(Qt::PointingHandCursor);
  Button2 = new QPushButton("Annuler");
  Button2->setMinimumSize(75, 25);
  Button2->setCursor(Qt::PointingHandCursor);
  auto* button_row = new QHBoxLayout;
  button_row->addStretch(1);
  button_row->addWidget(Button1);
  button_row->addWidget(Button2);
  button_row->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 7);
  layout->setSpacing(6);
  layout->addLayout(text_row);
  layout->addLayout(check_row);
  layout->addLayout(box_row);
  layout->addLayout(button_row);
  // The design size, or larger when the texts need it; not resizable.
  setFixedSize(sizeHint().expandedTo(QSize(354, 176)));
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

unsigned Tfinddlg::Options() const {
  // With the defaults (any case, partial words, plain text, top to bottom, whole table), the
  // result is 0.
  unsigned options = 0;
  if (chkcase->isChecked()) options |= fnMatchCase;
  if (chkfull->isChecked()) options |= fnMatchFull;
  if (chkregular->isChecked()) options |= fnMatchRegular;
  if (dir[1]->isChecked()) options |= fnDirectionLeftRight;
  // Because the "Où" buttons are exclusive, at most one of the row and column bits is set.
  if (where[2]->isChecked()) options |= fnFindInCurrentRow;
  if (where[1]->isChecked()) options |= fnFindInCurrentCol;
  return options;
}

}  // namespace app
