// The splash window shown while the tables are opened.
#pragma once
#include <QHash>
#include <QRect>
#include <QWidget>

class QLabel;

namespace app {

class Tspl : public QWidget {
  Q_OBJECT
 public:
  explicit Tspl(QWidget* parent = nullptr);
  QLabel* StaticText1;  // the medicine count
  QLabel* StaticText2;  // the data release

  // Gives the two texts the room their content needs (done when a text changes).
  void FitTexts();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QHash<QLabel*, QRect> design_;  // the texts' design places
  QList<QLabel*> files_;          // "- GET.DBF" and the others, left of the count
};

// The one splash of the program, while it exists (filled by the DCI browser's creation).
extern Tspl* spl;

}  // namespace app
