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

}  // namespace app
