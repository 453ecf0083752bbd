// The splash window shown while the tables are opened.
#pragma once
#include <QWidget>

class QLabel;

namespace app {

class Tspl : public QWidget {
  Q_OBJECT
 public:
  explicit Tspl(QWidget* parent = nullptr);
  QLabel* StaticText1;  // the medicine count
  QLabel* StaticText2;  // the data release
};

// The one splash of the program, while it exists (filled by the DCI browser's creation).
extern Tspl* spl;

}  // namespace app
