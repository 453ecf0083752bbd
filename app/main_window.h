// The frame that holds every other window: menus, status bar, window arrangement, opening
// tables, information and help; it keeps its placement in "velmora.ini".
#pragma once
#include <QMainWindow>
#include <QPointer>
#include <QTextBrowser>
#include <functional>

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;

namespace app {

class MdiChild;

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Reads the "VERSION" text for the information box (set by the start-up code).
  std::function<QString()> VersionText;

  QMdiArea* MdiArea() const { return mdi_; }
  QAction* Ouvrir1;
  QAction* Importer1;  // import the public medicine database
  QAction* Quitter1;
  QAction* Infos1;
  QAction* Aide1;
  QAction* TypingFilter1;  // Options > filter as you type
  QAction* WindowCascade1;
  QAction* WindowTileHorizontal1;
  QAction* WindowTileVertical1;
  QLabel* StatusPanel0;
  QLabel* StatusPanel1;

  // The text of the information box.
  QString InfoText() const;

 public slots:
  void AddChild(app::MdiChild* child);
  void FormShow();
  void Ouvrir1Click();
  void Importer1Click();
  void Quitter1Click();
  void Infos1Click();
  void Aide1Click();
  void TypingFilter1Toggled(bool on);
  void AppActivate();
  void AppDeactivate();

 signals:
  // The medicine tables are about to be replaced: whoever has them open closes them.
  void ReleaseTables();
  // The tables were replaced (or the replacement failed and the old ones stay): open them again.
  void ReopenTables();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void UpdateActions();
  void MergeMenus(QMdiSubWindow* active);
  void TileHorizontally();
  void TileVertically();

  QMdiArea* mdi_;
  QMenu* options_menu_;
  QMenu* window_menu_;
  QMenu* help_menu_;
  QPointer<QTextBrowser> help_;
  bool closing_ = false;  // the program is quitting: children close for good

 public:
  // The help window, once "&Aide" has made it.
  QTextBrowser* HelpWindow() const { return help_; }
  QList<QAction*> merged_;
};

}  // namespace app
