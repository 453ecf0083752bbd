/*
 * Builds the program's main window: an MDI area holding the child windows, the options, window and
 * help menus, and a two-panel status bar, with its placement and the typing-filter option kept in
 * the settings INI file. Child windows come in through AddChild, which a child can also reach by
 * emitting ShowChild; children the frame keeps are minimised instead of closed by an event filter
 * until the program quits. The active child's own menus are merged into the menu bar before the
 * window menu whenever activation changes. The import action runs the public medicine database
 * import under a cancellable progress dialog, asking the tables to close before and reopen after.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QProgressDialog>
#include <QScreen>
#include <QStatusBar>
#include <QTextBrowser>

#include "app/fonts.h"
#include "app/app_paths.h"
#include "app/ini_file.h"
#include "app/mdi_child.h"
#include "app/table_window.h"
#include "app/ui_services.h"
#include "import/bdpm_import.h"
#include "platform/exception.h"
#include "platform/file.h"

namespace app {

namespace {

// The section that holds the window's placement.
const char kSection[] = "fenetre";
// The option "filter as you type" (off unless this says 1).
const char kOptionsSection[] = "options";
const char kTypingFilterKey[] = "filtrefrappe";


}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  setObjectName("Form1");
  setWindowTitle("Velmora");
  setMinimumSize(200, 200);
  setFont(DesignFont("MS Sans Serif", 11));
  resize(696, 451);

  mdi_ = new QMdiArea(this);
  mdi_->setBackground(QColor(235, 243, 241));
  setCentralWidget(mdi_);

  // Each action belongs to this window and shows its hint in the status bar.
  auto make = [this](const QString& caption, const QString& hint) {
    auto* a = new QAction(caption, this);
    a->setStatusTip(hint);
    return a;
  };
  Ouvrir1 = make("&Ouvrir", "Ouvrir un fichier DBF");
  Importer1 = make("&Importer la base publique des médicaments...",
                   "Construire les tables à partir des fichiers téléchargés de la base publique des médicaments");
  Quitter1 = make("&Quitter", "Quitter Velmora");
  Infos1 = make("&Infos", "Infos du programme");
  Aide1 = make("&Aide", "Afficher le fichier d'aide");
  WindowCascade1 = make("&Cascade", "Cascade");
  WindowTileHorizontal1 = make("Mosaïque &horizontale", "Mosaïque horizontale");
  WindowTileVertical1 = make("Mosaïque &verticale", "Mosaïque verticale");

  TypingFilter1 = make("&Filtrer en cours de frappe", "Filtrer la liste à chaque touche, sans tenir compte des majuscules ni des accents");
  TypingFilter1->setCheckable(true);

  options_menu_ = menuBar()->addMenu("&Options");
  options_menu_->addAction(Ouvrir1);
  options_menu_->addAction(Importer1);
  options_menu_->addSeparator();
  options_menu_->addAction(TypingFilter1);
  options_menu_->addSeparator();
  options_menu_->addAction(Quitter1);
  window_menu_ = menuBar()->addMenu("&Fenêtre");
  help_menu_ = menuBar()->addMenu("&?");
  help_menu_->addAction(Infos1);
  help_menu_->addSeparator();
  help_menu_->addAction(Aide1);
  // The window menu lists the open child windows after the arrangement actions.
  connect(window_menu_, &QMenu::aboutToShow, this, [this] {
    // Rebuilt at each showing, so the list follows the children opened or closed since.
    window_menu_->clear();
    window_menu_->addAction(WindowCascade1);
    window_menu_->addAction(WindowTileHorizontal1);
    window_menu_->addAction(WindowTileVertical1);
    const auto windows = mdi_->subWindowList();
    if (!windows.isEmpty()) window_menu_->addSeparator();
    for (QMdiSubWindow* w : windows) {
      QAction* a = window_menu_->addAction(w->windowTitle());
      a->setCheckable(true);
      a->setChecked(w == mdi_->activeSubWindow());
      connect(a, &QAction::triggered, mdi_, [this, w] {
        // Kept children are minimised when closed, so choosing one here shows it again.
        if (w->isMinimized() || w->isHidden()) w->showNormal();  // a closed child comes back
        mdi_->setActiveSubWindow(w);
      });
    }
  });

  StatusPanel0 = new QLabel(this);
  StatusPanel0->setFixedWidth(500);
  StatusPanel1 = new QLabel(this);
  StatusPanel1->setFixedWidth(50);
  statusBar()->addPermanentWidget(StatusPanel0);
  statusBar()->addPermanentWidget(StatusPanel1);
  statusBar()->setFixedHeight(20);

  connect(Ouvrir1, &QAction::triggered, this, &TForm1::Ouvrir1Click);
  connect(Importer1, &QAction::triggered, this, &TForm1::Importer1Click);
  connect(Quitter1, &QAction::triggered, this, &TForm1::Quitter1Click);
  connect(Infos1, &QAction::triggered, this, &TForm1::Infos1Click);
  connect(Aide1, &QAction::triggered, this, &TForm1::Aide1Click);
  connect(TypingFilter1, &QAction::toggled, this, &TForm1::TypingFilter1Toggled);
  connect(WindowCascade1, &QAction::triggered, mdi_, &QMdiArea::cascadeSubWindows);
  connect(WindowTileHorizontal1, &QAction::triggered, this, &TForm1::TileHorizontally);
  connect(WindowTileVertical1, &QAction::triggered, this, &TForm1::TileVertically);
  // Also runs when no child is active (null), which removes the last child's merged menus.
  connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
    MergeMenus(w);
    UpdateActions();
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) AppActivate();
    else if (state == Qt::ApplicationInactive) AppDeactivate();
  });
  // Called after the actions exist: it sets the typing-filter action.
  FormCreate();
  UpdateActions();
}

void TForm1::FormCreate() {
  TIniFile ini(SettingsFile());
  {
    // Without the blocker, the toggled handler would run at start-up and write the option back to
    // the file.
    const QSignalBlocker quiet(TypingFilter1);  // read, not written back
    TypingFilter1->setChecked(ini.ReadInteger(kOptionsSection, kTypingFilterKey, 0) != 0);
  }
  // The "height" and "width" keys hold the bottom and right edges, as closeEvent writes them: left
  // 100 and "width" 800 give a width of 700.
  const int top = ini.ReadInteger(kSection, "top", 0);
  const int left = ini.ReadInteger(kSection, "left", 0);
  const int bottom = ini.ReadInteger(kSection, "height", 0);
  const int right = ini.ReadInteger(kSection, "width", 0);
  // A sum of 0, as when nothing was saved, centres the window on the primary screen instead.
  if (top + left + bottom + right == 0) {
    if (QScreen* screen = QGuiApplication::primaryScreen())
      move(screen->availableGeometry().center() - rect().center());
    return;
  }
  setGeometry(left, top, right - left, bottom - top);
}

void TForm1::FormShow() {
  // The second most recently activated child: at start-up, the DCI browser.
  const auto windows = mdi_->subWindowList(QMdiArea::ActivationHistoryOrder);
  if (windows.size() >= 2) mdi_->setActiveSubWindow(windows[windows.size() - 2]);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // A maximised window leaves the placement saved earlier as it is.
  if (!isMaximized()) {
    const QRect r = normalGeometry();
    TIniFile ini(SettingsFile());
    ini.WriteInteger(kSection, "top", r.top());
    ini.WriteInteger(kSection, "left", r.left());
    // Top 50 and height 400 store 450.
    ini.WriteInteger(kSection, "height", r.top() + r.height());
    ini.WriteInteger(kSection, "width", r.left() + r.width());
    // A user must always be able to quit: the placement is then not kept, and said so once.
    if (!ini.UpdateFile())
      Ui().Error(this, "Impossible d'écrire le fichier " + SettingsFile() +
                           " : la position de la fenêtre n'est pas enregistrée.");
  }
  // Quitting ends the program, whatever other window is open.
  closing_ = true;
  // closing_ is set first so that the event filter lets kept children close as well.
  if (help_) help_->close();
  event->accept();
}

TForm1::~TForm1() {
  // The children go with the MDI area; the frame, half gone, hears no more of them.
  disconnect(mdi_, nullptr, this, nullptr);
}

void TForm1::AddChild(MdiChild* child) {
  // Read before wrapping, which may resize the child.
  const QSize design = child->size();  // the size the child was made at
  QMdiSubWindow* sub = mdi_->addSubWindow(child);
  // Children that are not freed on close stay alive inside their sub-window when closed.
  sub->setAttribute(Qt::WA_DeleteOnClose, child->FreeOnClose());
  // A child that the frame keeps is minimised when closed, as the toolkit's MDI children are.
  if (!child->FreeOnClose()) sub->installEventFilter(this);
  // A child can open another child through the same path.
  connect(child, &MdiChild::ShowChild, this, &TForm1::AddChild);
  // A new child starts with the option as it stands.
  child->SetTypingFilter(TypingFilter1->isChecked());
  if (child->OpensMaximized()) {
    sub->showMaximized();
  } else {
    sub->show();
    // Its frame around the child at its design size, not the toolkit's smaller default.
    sub->resize(design + (sub->size() - child->size()));
  }
  UpdateActions();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  auto* sub = qobject_cast<QMdiSubWindow*>(watched);
  // Only while the program is not quitting: closing_ lets the close go through.
  if (sub && event->type() == QEvent::Close && !closing_) {
    event->ignore();
    sub->showMinimized();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::UpdateActions() {
  const bool children = !mdi_->subWindowList().isEmpty();
  WindowCascade1->setEnabled(children);
  WindowTileHorizontal1->setEnabled(children);
  WindowTileVertical1->setEnabled(children);
}

void TForm1::MergeMenus(QMdiSubWindow* active) {
  // Only the menu bar entries are removed.
  for (QAction* a : merged_) menuBar()->removeAction(a);
  merged_.clear();
  auto* child = active ? qobject_cast<MdiChild*>(active->widget()) : nullptr;
  if (!child) return;
  for (QMenu* menu : child->MergeMenus()) {
    // Inserted before the window menu, so the child's menus sit between the options menu and the
    // window menu.
    menuBar()->insertMenu(window_menu_->menuAction(), menu);
    merged_ << menu->menuAction();
  }
}

void TForm1::TileHorizontally() {
  const auto windows = mdi_->subWindowList();
  if (windows.isEmpty()) return;
  // Integer division: a 600-pixel viewport shared by 4 windows gives 150 each; the remainder stays
  // empty.
  const int height = mdi_->viewport()->height() / int(windows.size());
  int top = 0;
  for (QMdiSubWindow* w : windows) {
    // Restored first so a maximised or minimised child takes the new geometry.
    w->showNormal();
    w->setGeometry(0, top, mdi_->viewport()->width(), height);
    top += height;
  }
}

void TForm1::TileVertically() {
  const auto windows = mdi_->subWindowList();
  if (windows.isEmpty()) return;
  const int width = mdi_->viewport()->width() / int(windows.size());
  int left = 0;
  for (QMdiSubWindow* w : windows) {
    w->showNormal();
    w->setGeometry(left, 0, width, mdi_->viewport()->height());
    left += width;
  }
}

void TForm1::Ouvrir1Click() {
  const QString path = Ui().OpenFileName(this, "Bases DBF (*.dbf *.DBF)");
  if (path.isEmpty()) return;
  // The viewer is shown even when the file fails to open: empty, captioned "dBase".
  auto* viewer = new TForm4;
  viewer->OpenDbfFile(path);
  AddChild(viewer);
}

void TForm1::Importer1Click() {
  const QString source = Ui().DirectoryName(this, "Dossier des fichiers de la base publique des médicaments");
  if (source.isEmpty()) return;
  bdpm::ImportOptions options;
  options.source_dir = source.toStdString();
  const QString target = ImportDirectory();
  try {
    plat::MakeDirectories(target.toStdString());
  } catch (const std::exception& e) {
    Ui().Error(this, "Impossible de créer le dossier " + target + " : " + QString::fromUtf8(e.what()));
    return;
  }
  options.target_dir = target.toStdString();
  QString program = ProgramDirectory();
  // A trailing "/" is dropped from the directory.
  if (program.endsWith('/')) program.chop(1);
  options.label_dirs = {program.toStdString()};
  QProgressDialog progress("Importation de la base publique des médicaments", "Annuler", 0, 100, this);
  progress.setWindowTitle("Velmora");
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(0);
  // Called by the import with each step; pumping events repaints the dialog and lets the cancel
  // button register, and a cancel throws EAbort out of the import.
  options.progress = [&progress](int percent, const std::string& step) {
    progress.setLabelText(QString::fromStdString(step));
    progress.setValue(percent);
    QApplication::processEvents();
    if (progress.wasCanceled()) throw plat::EAbort();
  };
  // The tables are closed while they are replaced, and opened again whatever happened.
  emit ReleaseTables();
  QString outcome;
  bool done = false;
  try {
    outcome = QString::fromStdString(bdpm::Import(options).Text());
    // Set only when Import returned normally; both catch paths leave it false.
    done = true;
  } catch (const plat::EAbort&) {
    outcome = "Importation annulée : les tables n'ont pas été modifiées.";
  } catch (const std::exception& e) {
    outcome = QString::fromUtf8(e.what());
  }
  // The dialog is closed before the outcome is shown.
  progress.reset();
  emit ReopenTables();
  if (done) Ui().Message(this, MessageIcon::Information, "Importation terminée.\n\n" + outcome);
  else Ui().Error(this, outcome);
}

void TForm1::Quitter1Click() { close(); }

void TForm1::TypingFilter1Toggled(bool on) {
  // Applied to every open child first, so the option takes effect even when it cannot be saved.
  for (QMdiSubWindow* w : mdi_->subWindowList())
    if (auto* child = qobject_cast<MdiChild*>(w->widget())) child->SetTypingFilter(on);
  TIniFile ini(SettingsFile());
  ini.WriteInteger(kOptionsSection, kTypingFilterKey, on ? 1 : 0);
  if (!ini.UpdateFile())
    Ui().Error(this, "Impossible d'écrire le fichier " + SettingsFile() +
                         " : l'option n'est pas enregistrée.");
}

QString TForm1::InfoText() const {
  // VersionText may hold no function; the data part is then left empty.
  const QString version = VersionText ? VersionText() : QString();
  return "Velmora 1.2      [12/08/06]\r\n\r\nAide à la prescription en DCI et génériques\r\n\r\nDonnées : " + version;
}

void TForm1::Infos1Click() {
  RunGuarded(this, [&] { Ui().Message(this, MessageIcon::Information, InfoText()); });
}

void TForm1::Aide1Click() {
  const QString path = ProgramFile("velmora.hlp");
  if (!QFile::exists(path)) {
    Ui().Error(this, "Le fichier d'aide " + ProgramDirectory() + "velmora.hlp est introuvable.");
    return;
  }
  // One help window, owned by this one: it goes when the program ends.
  if (!help_) {
    // Created once and reused; as a child of this window it goes with it, and the Window flag
    // makes it a separate top-level window.
    help_ = new QTextBrowser(this);
    help_->setObjectName("Help");
    help_->setWindowFlag(Qt::Window);
    help_->setWindowTitle("Aide de Velmora");
    help_->resize(640, 480);
  }
  // The file is loaded again at each request.
  help_->setSource(QUrl::fromLocalFile(path), QTextDocument::HtmlResource);
  help_->scrollToAnchor("IDH_210");
  help_->show();
  help_->raise();
  help_->activateWindow();
}

void TForm1::AppActivate() { setWindowOpacity(1.0); }
// 80 of 255, about 31% opacity, while another application has the focus.
void TForm1::AppDeactivate() { setWindowOpacity(80 / 255.0); }

}  // namespace app
