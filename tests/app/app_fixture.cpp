/*
 * Fixture helpers for the window tests: Press and Type deliver keys to whichever widget holds the
 * focus at that moment and let the event loop run after each one, and WriteTables rebuilds the
 * three fixture tables in a directory, one writer at a time.
 */
#include "app_fixture.h"

#include <QApplication>
#include <QtTest>

#include <tuple>

#include "engine/table_writer.h"
#include "engine/dbf_format.h"
#include "platform/file.h"
#include "platform/text.h"

namespace apptest {

void Press(int key, Qt::KeyboardModifiers modifiers) {
  QWidget* focused = QApplication::focusWidget();
  // QVERIFY2 returns from this function on failure, so no key is sent when nothing has the focus.
  QVERIFY2(focused, "no widget has the focus");
  QTest::keyClick(focused, Qt::Key(key), modifiers);
  QApplication::processEvents();
}

void Type(const QString& text) {
  // The focus is looked up again for each character, because an earlier key may have moved it, for
  // example into a grid cell's editor.
  for (QChar c : text) {
    QWidget* focused = QApplication::focusWidget();
    QVERIFY2(focused, "no widget has the focus");
    // ASCII characters go through keyClicks; any other character is sent as a single click
    // carrying its own text, with its uppercase code as the key.
    if (c.unicode() < 0x80) QTest::keyClicks(focused, QString(c));
    else QTest::sendKeyEvent(QTest::Click, focused, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    QApplication::processEvents();
  }
}

using Writer = dbf::TTableWriter;

void WriteTables(const std::string& dir, const std::vector<Medicine>& medicines,
                 const std::vector<std::pair<std::string, std::string>>& classes,
                 const std::vector<std::pair<std::string, std::string>>& notes, const std::string& version) {
  // Old files, the memo file GET_NOT.DBT included, are removed first.
  for (const char* name : {"GET.DBF", "GET_ATC.DBF", "GET_NOT.DBF", "GET_NOT.DBT"}) plat::RemoveFile(dir + "/" + name);
  {
    // Each writer lives in its own block, so it is destroyed before the next table is opened.
    Writer get(dir + "/GET.DBF", {{"CIP", 'C', 7, 0},        {"VO", 'C', 20, 0},       {"PRINCI", 'C', 60, 0}, {"DOS", 'C', 30, 0},
                                  {"NOM_COMMER", 'C', 50, 0}, {"PRE", 'C', 60, 0},      {"SI", 'C', 2, 0},
                                  {"LISTCONV", 'C', 2, 0},    {"PRIXUNI", 'N', 8, 3},   {"CODE_AT2", 'C', 7, 0},
                                  {"REPERT", 'C', 1, 0},      {"PRIX", 'N', 8, 2},      {"VERSION", 'C', 20, 0},
                                  {"LABORATOIR", 'C', 40, 0}, {"SMRINS", 'C', 3, 0}});
    for (const Medicine& m : medicines) {
      get.Begin();
      get.Text("CIP", m.cip);
      get.Text("NOM_COMMER", m.nom);
      get.Text("PRINCI", m.princi);
      get.Text("PRE", m.pre);
      get.Text("DOS", m.dos);
      get.Text("VO", m.vo);
      get.Text("PRIX", m.prix);
      get.Text("PRIXUNI", m.prixuni);
      get.Text("LISTCONV", m.listconv);
      get.Text("SI", m.si);
      get.Text("REPERT", m.repert);
      get.Text("SMRINS", m.smr);
      get.Text("LABORATOIR", m.labo);
      get.Text("CODE_AT2", m.code);
      // Every medicine record gets the same version text.
      get.Text("VERSION", version);
      get.End();
    }
  }
  {
    Writer atc(dir + "/GET_ATC.DBF", {{"CODE_AT2", 'C', 7, 0}, {"LIBELLE_AT", 'C', 80, 0}});
    for (const auto& [code, label] : classes) {
      atc.Begin();
      atc.Text("CODE_AT2", code);
      atc.Text("LIBELLE_AT", label);
      atc.End();
    }
  }
  {
    Writer note(dir + "/GET_NOT.DBF", {{"CODE_AT2", 'C', 7, 0}, {"NOTE", 'M', 10, 0}});
    for (const auto& [code, text] : notes) {
      note.Begin();
      note.Text("CODE_AT2", code);
      // With an empty text no memo is written, but the record is still added with its code.
      if (!text.empty()) note.Memo("NOTE", text);
      note.End();
    }
  }
}

}  // namespace apptest
