// Where the program finds its own files: beside its executable, never the current directory.
#pragma once
#include <QString>

namespace app {

// The executable's directory, ending with "/".
QString ProgramDirectory();
// Tests run the windows against fixture folders.
void SetProgramDirectory(const QString& directory);
// A file of the program's directory; a missing name is looked up again without regard to
// case, since the tables are distributed in capitals.
QString ProgramFile(const QString& name);

// The folder the medicine tables are read from (the program's, or the user's own when the
// program's cannot be written and the user imported tables there), ending with "/"; a table
// of it, looked up as ProgramFile does.
QString TablesDirectory();
QString TablesFile(const QString& name);
// Where an import writes the tables, without a final "/".
QString ImportDirectory();
// The settings file, velmora.ini (its folder is made when it is missing).
QString SettingsFile();

}  // namespace app
