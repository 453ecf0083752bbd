// The find dialog of the medicine list.
#pragma once
#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace app {

class Tfinddlg : public QDialog {
  Q_OBJECT
 public:
  explicit Tfinddlg(QWidget* parent = nullptr);
  // The grid's search options for the choices made.
  unsigned Options() const;

  QLineEdit* findtext;
  QCheckBox* chkcase;
  QCheckBox* chkfull;
  QCheckBox* chkregular;
  QRadioButton* where[3];
  QRadioButton* dir[2];
  QPushButton* Button1;
  QPushButton* Button2;
};

}  // namespace app
