#include "app/splash.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace app {

Tspl* spl = nullptr;

namespace {

QFont ArialFont(int pixels, bool bold = false, bool italic = false) {
  QFont f("Arial");
  f.setPixelSize(pixels);
  f.setBold(bold);
  f.setItalic(italic);
  return f;
}

QLabel* AddLabel(QWidget* parent, const QString& text, int left, int top, int width = -1, int height = -1) {
  auto* label = new QLabel(text, parent);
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
  title->setFont(ArialFont(96, true));
  title->setStyleSheet("color: navy;");
  auto* panel3 = AddLabel(panel1, "Aide à la prescription en DCi", 72, 96, 177, 17);
  panel3->setObjectName("Panel3");
  panel3->setAlignment(Qt::AlignCenter);
  panel3->setStyleSheet("color: maroon;");

  auto* label2 = AddLabel(panel2, "Initialisation des données...", 40, 160, 206, 19);
  label2->setFont(ArialFont(16, true));
  label2->setStyleSheet("color: navy;");
  AddLabel(panel2, "- GET.DBF", 104, 187);
  AddLabel(panel2, "- GET_ATC.DBF", 104, 203);
  AddLabel(panel2, "- GET_NOT.DBF", 104, 219);
  StaticText1 = AddStaticText(panel2, 160, 187, 113, 14);
  StaticText1->setObjectName("StaticText1");
  auto* label7 = AddLabel(panel2, "Données du Guide des équivalents thérapeutiques", 16, 248, 248, 14);
  label7->setFont(ArialFont(11, false, true));
  StaticText2 = AddStaticText(panel2, 136, 280, 137, 17);
  StaticText2->setObjectName("StaticText2");

  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
}

}  // namespace app
