/*
 * A fixed-size frameless splash with a title panel, three table file labels and two sunken count
 * boxes whose text is written later. Their designed rectangles are kept, and a filter on the outer
 * panel calls FitTexts whenever it shows or needs a new layout, so each box grows from its design
 * to fit its text and the file labels move left together when the first count needs their room.
 * The window starts centred on the primary screen.
 */
#include "app/splash.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QEvent>
#include <QScreen>
#include <algorithm>

#include "app/fonts.h"

namespace app {

// Starts null; the constructor does not set it.
Tspl* spl = nullptr;

namespace {

QFont ArialFont(int pixels, bool bold = false, bool italic = false) { return DesignFont("Arial", pixels, bold, italic); }

QLabel* AddLabel(QWidget* parent, const QString& text, int left, int top, int width = -1, int height = -1) {
  auto* label = new QLabel(text, parent);
  // A negative width means the label is sized to its text at the given place; otherwise it gets
  // the exact box.
  if (width < 0) {
    label->adjustSize();
    label->move(left, top);
  } else {
    label->setGeometry(left, top, width, height);
  }
  return label;
}

QLabel* AddStaticText(QWidget* parent, int left, int top, int width, int height) {
  auto* text = AddLabel(parent, QString(), left, top, width, height);
  text->setAlignment(Qt::AlignCenter);
  text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  return text;
}

}  // namespace

Tspl::Tspl(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName("spl");
  setFixedSize(288, 304);
  setFont(ArialFont(11));

  auto* panel2 = new QFrame(this);
  panel2->setObjectName("Panel2");
  panel2->setGeometry(0, 0, 288, 304);
  panel2->setFrameStyle(QFrame::Box | QFrame::Raised);
  panel2->setStyleSheet("QFrame#Panel2 { background: rgb(218,241,219); }");

  auto* panel1 = new QFrame(panel2);
  panel1->setObjectName("Panel1");
  panel1->setGeometry(5, 8, 273, 121);
  panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel1->setStyleSheet("QFrame#Panel1 { background: rgb(238,226,185); }");
  auto* title = AddLabel(panel1, "Velmora", 0, 0, 273, 96);
  title->setAlignment(Qt::AlignCenter);
  // 96 pixels as designed, smaller when the installed font would not fit the name in the panel.
  QFont title_font = ArialFont(96, true);
  // Shrinks in 2-pixel steps, never below 12, until the text plus 4 pixels fits the 273-pixel
  // label.
  while (title_font.pixelSize() > 12 && QFontMetrics(title_font).horizontalAdvance(title->text()) + 4 > title->width())
    title_font.setPixelSize(title_font.pixelSize() - 2);
  title->setFont(title_font);
  title->setStyleSheet("color: navy;");
  auto* panel3 = AddLabel(panel1, "Aide à la prescription en DCi", 72, 96, 177, 17);
  panel3->setObjectName("Panel3");
  panel3->setAlignment(Qt::AlignCenter);
  panel3->setStyleSheet("color: maroon;");

  auto* label2 = AddLabel(panel2, "Initialisation des données...", 40, 160, 206, 19);
  label2->setFont(ArialFont(16, true));
  // Grows to the size hint but never below its designed 206 by 19.
  label2->resize(label2->sizeHint().expandedTo(label2->size()));
  label2->setStyleSheet("color: navy;");
  files_ = {AddLabel(panel2, "- GET.DBF", 104, 187), AddLabel(panel2, "- GET_ATC.DBF", 104, 203),
            AddLabel(panel2, "- GET_NOT.DBF", 104, 219)};
  StaticText1 = AddStaticText(panel2, 160, 187, 113, 14);
  StaticText1->setObjectName("StaticText1");
  auto* label7 = AddLabel(panel2, "Données du Guide des équivalents thérapeutiques", 16, 248, 248, 14);
  label7->setFont(ArialFont(11, false, true));
  StaticText2 = AddStaticText(panel2, 136, 280, 137, 17);
  StaticText2->setObjectName("StaticText2");

  // The counts are written later: the panel hears of each new text and makes room for it.
  for (QLabel* text : {StaticText1, StaticText2}) design_[text] = text->geometry();
  // A label whose text changes asks its parent for a new layout, which this filter on the panel
  // catches.
  panel2->installEventFilter(this);
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
}

bool Tspl::eventFilter(QObject* watched, QEvent* event) {
  // The event is not consumed; the panel still handles it.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) FitTexts();
  return QWidget::eventFilter(watched, event);
}

void Tspl::FitTexts() {
  // A text wider than its box grows to the right up to the panel's edge, then to the left;
  // taller, it grows down.
  const int right_limit = width() - 5;
  for (auto it = design_.cbegin(); it != design_.cend(); ++it) {
    QLabel* text = it.key();
    QRect r = it.value();
    const QSize need = text->sizeHint();
    if (need.height() > r.height()) r.setHeight(need.height());
    if (need.width() > r.width()) {
      // For instance StaticText1 is designed at left 160, width 113, right 272, and right_limit is
      // 288 - 5 = 283; a text 130 wide grows by 17, its right end stops at 283 and its left
      // becomes 283 - 130 + 1 = 154.
      const int grow = need.width() - r.width();
      const int right = std::min(r.right() + grow, right_limit);
      r.setLeft(right - need.width() + 1);
      r.setRight(right);
    }
    if (text->geometry() != r) text->setGeometry(r);
  }
  // The file names move left, together, when the count beside the first one needs the room.
  const int count_left = StaticText1->x() - 2;
  int shift = 0;
  for (QLabel* file : files_) shift = std::max(shift, 104 + file->width() - count_left);
  // When nothing overlaps the shift is 0 and the labels go back to 104.
  for (QLabel* file : files_) file->move(104 - std::max(shift, 0), file->y());
}

}  // namespace app
