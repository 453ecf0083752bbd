/*
 * Lists medicines from a shared dataset in a string grid, with a tree of ATC classes beside it and
 * a status bar with legends and a progress bar. FormCreate opens two more tables, the classes
 * (dbfnot_) and the notes (dbfnt_), and FormShow fills the list and builds the tree. The list is
 * read once into grid lines, and each line gets a Kin (dose and form) and a marker when its class
 * has a note. The list can be filtered three ways: the checkbox applies a pattern to one column,
 * typing can install a row filter as the text changes, and Equivalents installs a row filter on
 * the same DCI and Kin, sorted by unit price. Clicking a row locates its medicine in the dataset,
 * while searching, copying and CSV export work on the grid's cells.
 */
#include "app/dci_browser.h"

#include <QAction>
#include <QApplication>
#include <QRegularExpression>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSaveFile>
#include <QMdiSubWindow>
#include <QMenu>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "app/fonts.h"
#include "app/app_paths.h"
#include "app/find_dialog.h"
#include "app/grid_filter.h"
#include "app/program_text.h"
#include "app/splash.h"
#include "app/string_grid.h"
#include "app/ui_services.h"
#include "dataset/dbf_dataset.h"
#include "platform/file.h"
#include "platform/system.h"

namespace app {

namespace {

// Both tables are indexed by ListColumn and hold kListColumns entries.
const char* const kHeaders[kListColumns] = {"CIP",  "Médicaments", "DCI", "Présentation", "Usage",   "Prix [PU]",
                                  "Liste", "Type",       "SMR", "Labo.",        "Code AT2"};
const int kWidths[kListColumns] = {50, 163, 148, 116, 100, 64, 35, 30, 25, 220, 64};
// The role under which a tree node keeps its class code.
constexpr int kCodeRole = Qt::UserRole + 1;


// A missing field reads as an empty text.
QString Text(const db::TField* field) { return field ? ToQt(field->AsString()) : QString(); }

// A cell of a field's text, with the bytes the field gave (no conversion back).
CellValue Cell(std::string program_bytes) {
  QString text = ToQt(program_bytes);
  // The cell keeps both the converted text and the bytes the field gave.
  return CellValue(std::move(text), std::move(program_bytes));
}
std::string Bytes(const db::TField* field) { return field ? field->AsString() : std::string(); }

// A presentation label without the count of its box ("cpr B/28" -> "cpr"): boxes of 28 and
// 30 of one form are equivalents.
QString WithoutBoxCount(QString label) {
  // Compiled once: a final "B/" and digits, with any spaces around them.
  static const QRegularExpression count(QStringLiteral("\\s*B/\\d+\\s*$"));
  return label.remove(count);
}

}  // namespace

// medicines_ refers into the shared object, which medicines_holder_ keeps alive for the window's
// life.
TForm3::TForm3(std::shared_ptr<dbf::TDbfDataSet> medicines, QWidget* parent)
    : MdiChild(parent),
      medicines_holder_(std::move(medicines)),
      medicines_(*medicines_holder_),
      dbfnot_(std::make_unique<dbf::TDbfDataSet>()),
      dbfnt_(std::make_unique<dbf::TDbfDataSet>()) {
  setObjectName("Form3");
  setWindowTitle("Dci");
  setFont(DesignFont("Arial", 11));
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
  ComboBox1->setAccessibleName("Filtre");
  ComboBox1->setEditable(true);
  ComboBox1->lineEdit()->setAccessibleName("Texte du filtre");
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setStyleSheet("color: navy;");
  // The filter is on both the box and its line edit, so Enter and shortcut keys are caught
  // whichever one has the focus.
  ComboBox1->lineEdit()->installEventFilter(this);
  ComboBox1->installEventFilter(this);  // a key pressed on the focused box goes to the box
  filter_box->addWidget(ComboBox1);
  bar->addLayout(filter_box, 1);
  auto* column_box = new QVBoxLayout;
  column_box->setSpacing(0);
  column_box->addWidget(new QLabel("Colonne"));
  ComboBox2 = new QComboBox;  // a pick list: a column is always selected
  ComboBox2->setAccessibleName("Colonne filtrée");
  ComboBox2->setFixedWidth(113);
  ComboBox2->setStyleSheet("color: maroon;");
  column_box->addWidget(ComboBox2);
  bar->addLayout(column_box);
  CheckBox1 = new QCheckBox("Fi&ltrer");  // Alt+F opens the frame's "&Fenêtre" menu
  const QFont bold = DesignFont("Arial", 11, true);
  CheckBox1->setFont(bold);
  CheckBox1->setCursor(Qt::PointingHandCursor);
  bar->addWidget(CheckBox1, 0, Qt::AlignBottom);

  TreeView1 = new QTreeWidget;
  TreeView1->setAccessibleName("Classes ATC");
  TreeView1->setAccessibleDescription("Entrée ou Espace sur une classe filtre la liste par cette classe");
  TreeView1->setHeaderHidden(true);
  TreeView1->setIndentation(19);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Long class labels: the tree scrolls sideways to show them, and each says itself whole
  // when pointed at.
  TreeView1->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  TreeView1->header()->setStretchLastSection(false);
  TreeView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Row 0 holds the headers and the medicines start at row 1, as the rest of the window counts
  // them.
  agrid = new TAdvStringGrid(kListColumns);
  agrid->setAccessibleName("Liste des médicaments");
  agrid->setObjectName("agrid");
  const QFont tahoma = DesignFont("Tahoma", 11);
  agrid->setFont(tahoma);
  agrid->horizontalHeader()->setFont(tahoma);
  agrid->SetRowCount(2);
  QStringList headers;
  for (const char* h : kHeaders) headers << QString::fromUtf8(h);
  agrid->SetColumnHeaders(headers);
  for (int c = 0; c < kListColumns; ++c) agrid->setColumnWidth(c, kWidths[c]);
  agrid->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* split = new QSplitter;
  split->setHandleWidth(6);
  split->setStyleSheet("QSplitter::handle { background: green; }");
  split->addWidget(TreeView1);
  split->addWidget(agrid);
  split->setStretchFactor(1, 1);
  split->setSizes({121, 428});

  sbar = new QStatusBar;
  sbar->setFixedHeight(20);
  sbar->setSizeGripEnabled(false);
  sbar->setStyleSheet("QStatusBar { background: rgb(242,242,223); }");
  // Design widths and legend texts of the five panels; the last one starts empty.
  const int widths[5] = {100, 90, 70, 70, 50};
  const char* texts[5] = {"Liste : ", "CE : le + vendu", "L : - couteux", "R : référence", ""};
  // Each panel as wide as its design or its text, the progress bar one of them: nothing
  // covers a legend.
  ProgressBar1 = new QProgressBar;
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFixedSize(105, 14);
  for (int i = 0; i < 5; ++i) {
    sbarPanels[i] = new QLabel(QString::fromUtf8(texts[i]));
    const int text = sbarPanels[i]->fontMetrics().horizontalAdvance(sbarPanels[i]->text()) + 8;
    sbarPanels[i]->setFixedWidth(std::max(widths[i], text));
    sbar->addWidget(sbarPanels[i]);
    // The progress bar sits between the fourth and fifth panels.
    if (i == 3) sbar->addWidget(ProgressBar1);
  }
  sbarSaving = new QLabel;
  sbarSaving->setObjectName("sbarSaving");
  sbar->addWidget(sbarSaving, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(panel);
  layout->addWidget(split, 1);
  layout->addWidget(sbar);
  // The legend panels are as wide as designed, or as their text needs in the installed font.
  for (QLabel* panel : sbarPanels)
    if (panel) panel->setFixedWidth(std::max(panel->width(), panel->sizeHint().width()));

  recherche_menu_ = new QMenu("&Recherche", this);
  Chercher2 = recherche_menu_->addAction("&Chercher");
  Chercher2->setStatusTip("Commencer une recherche");
  Chercher2->setShortcut(QKeySequence("Ctrl+F"));
  Suivant1 = recherche_menu_->addAction("&Suivant");
  Suivant1->setStatusTip("Chercher l'item suivant");
  Suivant1->setShortcut(QKeySequence(Qt::Key_F3));
  popup_menu_ = new QMenu(this);
  Copiermdicament1 = popup_menu_->addAction("Copier &Médicament");
  CopierDCI1 = popup_menu_->addAction("Copier &DCI");
  popup_menu_->addSeparator();
  Equivalents1 = popup_menu_->addAction("É&quivalents");
  Equivalents1->setShortcut(QKeySequence("Ctrl+E"));
  // The shortcut works only while the focus is inside this window, so other child windows can use
  // the same keys.
  Equivalents1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(Equivalents1);  // the shortcut works while the menu is closed
  Exporter1 = popup_menu_->addAction("E&xporter la liste...");
  // What the mouse does on the list and the tree, by keys too.
  Note1 = popup_menu_->addAction("&Note de la classe");
  Note1->setShortcut(QKeySequence(Qt::Key_F2));
  Trier1 = popup_menu_->addAction("&Trier par la colonne courante");
  Trier1->setShortcut(QKeySequence("Ctrl+T"));
  for (QAction* a : {Note1, Trier1}) {
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(a);
  }
  // F2 shows the note of the current row, as a double click does.
  connect(Note1, &QAction::triggered, this, [this] { agridDblClickCell(agrid->Row(), 0); });
  // Ctrl+T sorts by the current column, as a click on its header does.
  connect(Trier1, &QAction::triggered, this, [this] { agrid->HeaderClicked(agrid->Col()); });
  // Enter or Space on a class filters the list by it, as a double click does.
  connect(TreeView1, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* node) { TreeView1DblClick(node); });
  TreeView1->installEventFilter(this);

  connect(CheckBox1, &QCheckBox::toggled, this, &TForm3::CheckBox1Click);
  connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node) { TreeView1DblClick(node); });
  connect(agrid, &TAdvStringGrid::ClickCell, this, &TForm3::agridClickCell);
  connect(agrid, &TAdvStringGrid::DblClickCell, this, &TForm3::agridDblClickCell);
  connect(agrid, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popup_menu_->popup(agrid->viewport()->mapToGlobal(at)); });
  // The grid's filter reports its progress to the status bar.
  agrid->OnFilterProgress = [this](int pos) { ProgressBar1->setValue(pos); };
  connect(Copiermdicament1, &QAction::triggered, this, &TForm3::Copiermdicament1Click);
  connect(CopierDCI1, &QAction::triggered, this, &TForm3::CopierDCI1Click);
  connect(Equivalents1, &QAction::triggered, this, &TForm3::Equivalents1Click);
  connect(Exporter1, &QAction::triggered, this, &TForm3::Exporter1Click);
  // Editing the text filters the list only while the typing filter is on.
  connect(ComboBox1, &QComboBox::editTextChanged, this, [this](const QString& text) {
    if (typing_filter_) TypingFilter(text);
  });
  connect(Chercher2, &QAction::triggered, this, &TForm3::Chercher2Click);
  connect(Suivant1, &QAction::triggered, this, &TForm3::Suivant1Click);
}

TForm3::~TForm3() = default;

// The search menu is the only menu merged into the frame's.
QList<QMenu*> TForm3::MergeMenus() const { return {recherche_menu_}; }

// A null node has an empty code.
QString TForm3::NodeCode(const QTreeWidgetItem* node) { return node ? node->data(0, kCodeRole).toString() : QString(); }

void TForm3::FormCreate() {
  dbf::TDbfDataSet& medicines = medicines_;
  // Without the medicines the window closes at once.
  if (!medicines.Active()) {
    close();
    return;
  }
  // When spl exists, its texts show the record count and the VERSION field.
  if (spl) {
    spl->StaticText1->setText(QString::number(medicines.RecordCount()) + " médicaments");
    spl->StaticText2->setText("Données : " + ToQt(medicines.FieldByName("VERSION")->AsString()));
  }
  dbfnot_->SetTableName(TablesFile("get_atc.dbf").toStdString());
  // Installed where only the administrator writes: read, not changed.
  auto installed = [](const std::string& path) { return plat::FileExists(path) && !plat::CanWriteFile(path); };
  dbfnot_->ReadOnly = installed(dbfnot_->TableName());
  dbfnot_->Open();
  dbfnt_->SetTableName(TablesFile("get_not.dbf").toStdString());
  dbfnt_->ReadOnly = installed(dbfnt_->TableName());
  dbfnt_->Open();
}

void TForm3::FormShow() {
  RunGuarded(this, [this] {
    FillList();
    BuildTree();
  });
}

void TForm3::FillList() {
  dbf::TDbfDataSet& m = medicines_;
  agrid->SetRow(1);
  agrid->BeginUpdate();
  // Each class's note, as a locate of its first notes record would find it.
  notes_.clear();
  // For each CODE_AT2, the first notes record wins and later duplicates are ignored, as a locate
  // would find it.
  if (dbfnt_->Active()) {
    const db::TField* code = dbfnt_->FindField("CODE_AT2");
    const db::TField* note = dbfnt_->FindField("NOTE");
    for (dbfnt_->First(); !dbfnt_->Eof(); dbfnt_->Next()) {
      const QString key = Text(code);
      if (!notes_.contains(key)) notes_.insert(key, Text(note));
    }
    // The notes table is left on its first record.
    dbfnt_->First();
  }
  if (m.Active()) {
    const db::TField* cip = m.FieldByName("CIP");
    const db::TField* nom = m.FieldByName("NOM_COMMER");
    const db::TField* princi = m.FieldByName("PRINCI");
    const db::TField* pre = m.FieldByName("PRE");
    const db::TField* vo = m.FieldByName("VO");
    const db::TField* prix = m.FieldByName("PRIX");
    const db::TField* prixuni = m.FieldByName("PRIXUNI");
    const db::TField* liste = m.FieldByName("LISTCONV");
    const db::TField* si = m.FieldByName("SI");
    const db::TField* repert = m.FieldByName("REPERT");
    const db::TField* smr = m.FieldByName("SMRINS");
    const db::TField* labo = m.FieldByName("LABORATOIR");
    const db::TField* code = m.FieldByName("CODE_AT2");
    // DOS and FORME are looked up with FindField and may be missing. The fields above them are
    // taken as present.
    const db::TField* dos = m.FindField("DOS");
    const db::TField* forme = m.FindField("FORME");
    kin_.clear();
    std::vector<GridLine> lines;
    // A negative RecordCount reserves nothing.
    lines.reserve(size_t(std::max(0, m.RecordCount())));
    kin_.reserve(lines.capacity());
    m.DisableControls();
    for (; !m.Eof(); m.Next()) {
      // Events are handled after each record, so the window stays responsive while a large table
      // is read. Other handlers can therefore run inside this loop.
      QApplication::processEvents();
      GridLine& line = lines.emplace_back();
      line.cells.resize(kListColumns);
      auto set = [&line](ListColumn column, std::string bytes) { line.cells[column] = Cell(std::move(bytes)); };
      set(kCip, Bytes(cip));
      set(kMedicine, Bytes(nom));
      set(kDci, Bytes(princi));
      set(kPresentation, Bytes(pre));
      set(kUsage, Bytes(vo));
      set(kPrice, Bytes(prix) + "  [" + Bytes(prixuni) + "]");
      set(kList, Bytes(liste) + (si->AsString() == "CE" ? " [CE]" : ""));
      set(kType, Bytes(repert));
      set(kSmr, Bytes(smr));
      set(kLab, Bytes(labo));
      set(kAtc, Bytes(code));
      // Kin pairs the DOS text with FORME. Without a FORME field, the presentation without its box
      // count stands in: "cpr B/28" gives "cpr".
      kin_.push_back(Kin{Text(dos), forme ? Text(forme) : WithoutBoxCount(line.cells[kPresentation].text)});
      const auto note = notes_.constFind(line.cells[kAtc].text);
      // A class whose note is empty gets no marker.
      if (note != notes_.constEnd() && !note->isEmpty()) line.comments.emplace_back(kMedicine, "Note disponible");
    }
    m.EnableControls();
    // The dataset goes back to its first record once the list is read.
    m.First();
    agrid->Lines().Replace(std::move(lines));
  } else {
    agrid->Lines().Replace({});
  }
  // The first medicine becomes current when there is one.
  if (agrid->RowCount() > 1) agrid->SetRow(1);
  agrid->SortSettings.Column = kMedicine;
  agrid->SortSettings.Direction = sdAscending;
  // The list starts sorted by medicine name, ascending.
  agrid->QSort();
  agrid->EndUpdate();
  // Columns are fitted to their texts, with the design widths as a starting point.
  agrid->FitColumns(std::vector<int>(std::begin(kWidths), std::end(kWidths)));
  // RowCount includes the header row, so one is taken off.
  sbarPanels[0]->setText("Liste : " + QString::number(agrid->RowCount() - 1));
  ComboBox2->clear();
  // The column box lists the header texts in column order, so its index is a column number.
  for (int c = 0; c < kListColumns; ++c) ComboBox2->addItem(agrid->Cells(c, 0));
  ComboBox2->setCurrentIndex(kMedicine);
}

// The code's length decides the level. One character makes a top node, four a second-level node
// under the last top node, and more a node under the last second-level node. A node with no parent
// yet goes at the root, and other lengths (0, 2 or 3) are skipped.
void TForm3::BuildTree() {
  TreeView1->clear();
  if (!dbfnot_->Active()) return;
  const db::TField* code_field = dbfnot_->FieldByName("CODE_AT2");
  const db::TField* label_field = dbfnot_->FieldByName("LIBELLE_AT");
  QTreeWidgetItem* top = nullptr;
  QTreeWidgetItem* second = nullptr;
  for (; !dbfnot_->Eof(); dbfnot_->Next()) {
    const QString code = Text(code_field);
    const QString label = Text(label_field);
    QTreeWidgetItem* node = nullptr;
    if (code.size() == 1) {
      node = top = new QTreeWidgetItem(TreeView1, {label});
    } else if (code.size() == 4) {
      node = second = top ? new QTreeWidgetItem(top, {label}) : new QTreeWidgetItem(TreeView1, {label});
    } else if (code.size() > 4) {
      node = second ? new QTreeWidgetItem(second, {label}) : new QTreeWidgetItem(TreeView1, {label});
    }
    if (node) {
      node->setData(0, kCodeRole, code);
      node->setToolTip(0, code + " : " + label);
    }
  }
}

void TForm3::ShowListCount() {
  // VisibleRows counts the rows the filter keeps.
  sbarPanels[0]->setText("Liste : " + QString::number(agrid->VisibleRows()));
  ProgressBar1->setValue(0);
}

void TForm3::CheckBox1Click() {
  // setChecked below emits toggled again, and the guard keeps this slot from running inside
  // itself.
  if (in_filter_) return;
  in_filter_ = true;
  // The line under the cursor is noted before the filter changes, so it can be found again
  // afterwards.
  const int current_line = agrid->LineOfRow(agrid->Row());
  ClearRowFilter();
  QString text = ComboBox1->currentText();
  // An empty text unchecks the box and drops the filter.
  if (text.isEmpty()) {
    CheckBox1->setChecked(false);
    agrid->SetFilterActive(false);
  } else {
    const int column = std::max(0, ComboBox2->currentIndex());
    // Those three columns are compared upper-cased, and a final "*" makes the text a prefix: "dol"
    // becomes "DOL*".
    if (column == kMedicine || column == kDci || column == kLab) text = text.toUpper();  // accented letters too
    if (!text.endsWith('*')) text += '*';
    // The column filter is replaced only when the box is checked; SetFilterActive follows the box
    // either way.
    if (CheckBox1->isChecked()) agrid->Filter = {TFilterCondition{column, text, true}};
    agrid->SetFilterActive(CheckBox1->isChecked());
  }
  // The whole list back: the medicine the user stood on stays the current one.
  if (!CheckBox1->isChecked() && current_line >= 0) {
    // A row above 0 means the line is shown. The view's row indexes start one below the grid's row
    // numbers.
    const int row = agrid->RowOfLine(current_line);
    if (row > 0) {
      agrid->SetRow(row);
      agrid->scrollTo(agrid->model()->index(row - 1, 0));
    }
  }
  ShowListCount();
  in_filter_ = false;
}

void TForm3::ComboBox1Enter() {
  const QString text = ComboBox1->currentText();
  {
    const QSignalBlocker quiet(ComboBox1);  // the history changes, not the text
    // The text joins the history only when it is not already there, compared exactly and with
    // case.
    if (ComboBox1->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) ComboBox1->addItem(text);
    ComboBox1->setCurrentText(text);
  }
  if (typing_filter_) {
    // Enter keeps what the typing filter shows, by its rule (no case, no accents).
    TypingFilter(text);
    const QSignalBlocker quiet(CheckBox1);
    // The box is set quietly, so its toggled slot does not add a pattern filter on top of the
    // typing filter.
    CheckBox1->setChecked(!text.isEmpty());
    return;
  }
  // Unchecking then checking emits toggled twice, so the filter is applied again with the new text
  // even when the box was already checked.
  CheckBox1->setChecked(false);
  CheckBox1->setChecked(true);
}

bool TForm3::eventFilter(QObject* watched, QEvent* event) {
  // Space on a class acts as activation does.
  if (watched == TreeView1 && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space && TreeView1->currentItem()) {
    TreeView1DblClick(TreeView1->currentItem());
    return true;
  }
  if ((watched == ComboBox1 || watched == ComboBox1->lineEdit()) && event->type() == QEvent::ShortcutOverride) {
    // The box would take Ctrl+E and the like for its own editing keys: the window's actions
    // come first.
    const auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(key->keyCombination());
    // actions() holds the shortcuts added to the window: Equivalents, Note and Trier.
    for (const QAction* action : actions())
      if (action->isEnabled() && action->shortcut() == pressed) {
        event->ignore();  // not taken by the box
        return true;
      }
  }
  if ((watched == ComboBox1 || watched == ComboBox1->lineEdit()) && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      ComboBox1Enter();
      return true;  // the key is swallowed
    }
  }
  return MdiChild::eventFilter(watched, event);
}

void TForm3::TreeView1DblClick(QTreeWidgetItem* node) {
  if (!node) return;
  // The node keeps its own code: labels repeat across classes.
  const QString code = NodeCode(node);
  // The box is unchecked first, so checking it below emits toggled and applies the filter. The
  // text is set quietly, so the typing filter does not react to it.
  CheckBox1->setChecked(false);
  {
    const QSignalBlocker quiet(ComboBox1);
    ComboBox1->setCurrentText(code);
  }
  // ATC is not upper-cased, and the appended "*" makes the code a prefix, so a class matches every
  // medicine whose code begins with it.
  ComboBox2->setCurrentIndex(kAtc);
  CheckBox1->setChecked(true);
}

void TForm3::agridClickCell(int, int) {
  RunGuarded(this, [this] {
    // The dataset follows the list: the current row's CIP is located in it.
    if (medicines_.Active())
      medicines_.Locate("CIP", db::Variant(FromQt(agrid->Cells(kCip, agrid->Row()))), 0);
  });
}

void TForm3::agridDblClickCell(int row, int) {
  // The header row is ignored. A class with an entry in notes_ shows it, even when the note is
  // empty.
  if (row == 0) return;
  const auto note = notes_.constFind(agrid->Cells(kAtc, row));
  if (note != notes_.constEnd()) Ui().Message(this, MessageIcon::None, *note);
}

void TForm3::Copiermdicament1Click() { Ui().SetClipboardText(agrid->Cells(kMedicine, agrid->Row())); }
void TForm3::CopierDCI1Click() { Ui().SetClipboardText(agrid->Cells(kDci, agrid->Row())); }

void TForm3::Chercher2Click() {
  Tfinddlg dialog(this);
  if (!Ui().Exec(dialog)) return;
  // The dialog's text and options start the search, and the result is shown below.
  ShowFound(agrid->FindFirst(dialog.findtext->text(), dialog.Options()));
}

void TForm3::Suivant1Click() { ShowFound(agrid->FindNext()); }

void TForm3::ShowFound(const QPoint& found) {
  // A negative coordinate means nothing was found.
  if (found.x() < 0 || found.y() < 0) {
    Ui().Message(this, MessageIcon::Information, "Texte non trouvé");
    return;
  }
  // x is the column and y the row.
  agrid->SetCol(found.x());
  agrid->SetRow(found.y());
}

// --- beyond the list's own filter: equivalents, export, filtering as one types ---

namespace {

// "2.18  [0.272]": the price and the unit price of a "Prix [PU]" cell.
bool PriceParts(const QString& cell, QString& price, QString& unit) {
  // The price is what comes before "[", the unit price what lies between the brackets. A cell with
  // no brackets is all price.
  const int open = cell.indexOf('['), close = cell.indexOf(']');
  price = (open < 0 ? cell : cell.left(open)).trimmed();
  unit = open >= 0 && close > open ? cell.mid(open + 1, close - open - 1).trimmed() : QString();
  double v;
  // Both parts are filled either way; the result says only whether the unit price reads as a
  // number.
  return ReadsAsNumber(unit, v);
}

double UnitPrice(const QString& cell) {
  QString price, unit;
  double v = 0;
  // -1 stands for an unknown unit price; Equivalents sorts such lines last.
  return PriceParts(cell, price, unit) && ReadsAsNumber(unit, v) ? v : -1;
}

// French formatting, with a decimal comma.
QString Euros(double v, int decimals) { return QLocale(QLocale::French).toString(v, 'f', decimals); }

}  // namespace

void TForm3::ClearRowFilter() {
  // The filter's active state is left as it is; callers set it.
  agrid->RowFilter = nullptr;
  agrid->MarkLine(-1);
  sbarSaving->clear();
}

void TForm3::SetTypingFilter(bool on) {
  typing_filter_ = on;
  // Turning the typing filter off drops its row filter only when the checkbox filter is not on.
  if (!on && agrid->RowFilter && !CheckBox1->isChecked()) {
    ClearRowFilter();
    agrid->SetFilterActive(false);
    ShowListCount();
  }
}

// The column filter is emptied, so the row filter alone decides what shows.
void TForm3::TypingFilter(const QString& text) {
  ClearRowFilter();
  agrid->Filter.clear();
  if (text.isEmpty()) {
    agrid->SetFilterActive(false);
  } else {
    // Prefixes, as the list's filter reads them, without regard to case or accents.
    QString pattern = FoldForSearch(text);
    if (!pattern.endsWith('*')) pattern += '*';
    const int column = std::max(0, ComboBox2->currentIndex());
    // The column is taken when the filter is installed; choosing another column takes effect on
    // the next change of the text.
    agrid->RowFilter = [this, matcher = TextPattern(pattern), column](int line) {
      return matcher.Matches(agrid->FoldedCell(line, column));
    };
    agrid->SetFilterActive(true);
  }
  ShowListCount();
}

void TForm3::Equivalents1Click() {
  const int line = agrid->LineOfRow(agrid->Row());
  if (line < 0) return;
  const std::vector<CellValue> current = agrid->LineCells(line);
  const QString dci = current[kDci].text;
  const Kin kin = KinOf(line);
  {
    const QSignalBlocker quiet(CheckBox1);
    CheckBox1->setChecked(true);  // unchecking it brings the whole list back
  }
  agrid->Filter.clear();
  // A line is kept when its DCI text is the same and its Kin is equal.
  agrid->RowFilter = [this, dci, kin](int l) {
    const auto& cells = agrid->LineCells(l);
    return cells[kDci].text == dci && KinOf(l) == kin;
  };
  agrid->SetFilterActive(true);
  // Cheapest unit price first; a presentation without one goes last.
  agrid->SortVisible([this](int a, int b) {
    const double ua = UnitPrice(agrid->LineCells(a)[kPrice].text), ub = UnitPrice(agrid->LineCells(b)[kPrice].text);
    // When only one of the two has a unit price, it goes first: a priced line a before an unpriced
    // b returns true.
    if ((ua < 0) != (ub < 0)) return ub < 0;
    return ua < ub;
  });
  agrid->MarkLine(line);
  if (const int row = agrid->RowOfLine(line); row > 0) agrid->SetRow(row);
  ShowListCount();
  const double mine = UnitPrice(current[kPrice].text);
  // After the sort, the line at row 1 is the cheapest.
  const int cheapest_line = agrid->LineOfRow(1);
  const double best = cheapest_line >= 0 ? UnitPrice(agrid->LineCells(cheapest_line)[kPrice].text) : -1;
  if (mine < 0 || best < 0) {
    sbarSaving->setText("Prix unitaire inconnu");
  } else if (best < mine) {
    // For example, a unit price of 0.5 against a best of 0.3 shows a saving of "0,200" per unit
    // and "-40 %".
    sbarSaving->setText("Économie : " + Euros(mine - best, 3) + " € par unité (-" +
                        QString::number(qRound((mine - best) / mine * 100)) + " %) avec " +
                        agrid->LineCells(cheapest_line)[kMedicine].text);
  } else {
    sbarSaving->setText("Présentation la moins chère");
  }
}

void TForm3::Exporter1Click() {
  QString path = Ui().SaveFileName(this, "Fichiers CSV (*.csv)", "liste.csv");
  if (path.isEmpty()) return;
  // The name gets ".csv" when it lacks it, in any case.
  if (!path.endsWith(".csv", Qt::CaseInsensitive)) path += ".csv";  // the filter's extension
  auto field = [](QString text) {
    // A field holding a separator, a quote or a line break is quoted, with its quotes doubled: a;b
    // becomes "a;b".
    if (text.contains(';') || text.contains('"') || text.contains('\n') || text.contains('\r'))
      text = '"' + text.replace('"', "\"\"") + '"';
    return text;
  };
  // Only the price parts get a decimal comma, and they are never quoted.
  auto decimal_comma = [](QString number) { return number.replace('.', ','); };
  QString out = QChar(0xFEFF);  // spreadsheets take the file for UTF-8 by this mark
  QStringList header;
  for (int c = 0; c < agrid->ColCount(); ++c) {
    // The price column becomes two columns, price and unit price, in the header and in every row.
    if (c == kPrice) header << "Prix" << "Prix unitaire";
    else header << field(agrid->Cells(c, 0));
  }
  out += header.join(';') + "\r\n";
  for (int row = 1; row < agrid->RowCount(); ++row) {
    if (agrid->LineOfRow(row) < 0) continue;  // the empty row of a filter that keeps nothing
    QStringList cells;
    for (int c = 0; c < agrid->ColCount(); ++c) {
      if (c == kPrice) {
        QString price, unit;
        PriceParts(agrid->Cells(c, row), price, unit);
        cells << decimal_comma(price) << decimal_comma(unit);
      } else {
        cells << field(agrid->Cells(c, row));
      }
    }
    out += cells.join(';') + "\r\n";
  }
  // QSaveFile writes to a temporary file, and commit puts it in place, so a failed write leaves
  // any existing file as it was.
  QSaveFile file(path);
  const QByteArray bytes = out.toUtf8();
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    Ui().Error(this, "Impossible d'écrire le fichier " + path + " : " + file.errorString());
}

void TForm3::closeEvent(QCloseEvent* event) {
  // The class table closes; the window itself only goes down to an icon.
  dbfnot_->Close();
  // Closing is refused: the class table closes and the window is minimized instead.
  event->ignore();
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->showMinimized();
}

}  // namespace app
