/*
 * Works out where the program's files live: the directory set by SetProgramDirectory when one is
 * set, otherwise the executable's own. Tables, imports and settings are placed by bdpm::PlacesFor
 * from that directory, and file names are looked up through a case-insensitive resolve.
 */
#include "app/app_paths.h"

#include "import/places.h"
#include "platform/file.h"
#include "platform/system.h"

namespace app {
namespace {
// A function-local static, so the override exists on first use and stays empty until
// SetProgramDirectory fills it.
QString& Override() {
  static QString directory;
  return directory;
}
}  // namespace

QString ProgramDirectory() {
  if (!Override().isEmpty()) return Override();
  return QString::fromStdString(plat::ExecutableDirectory());
}

void SetProgramDirectory(const QString& directory) {
  // Callers append names straight to the result, so a missing slash is added: "/tmp/x" becomes
  // "/tmp/x/". An empty string clears the override.
  Override() = directory.isEmpty() || directory.endsWith('/') ? directory : directory + '/';
}

QString ProgramFile(const QString& name) {
  return QString::fromStdString(plat::ResolveCaseInsensitive((ProgramDirectory() + name).toStdString()));
}

namespace {
bdpm::Places Places() {
  QString program = ProgramDirectory();
  // PlacesFor is given the directory without its final slash; the size check keeps a root "/" from
  // becoming empty.
  if (program.endsWith('/') && program.size() > 1) program.chop(1);
  return bdpm::PlacesFor(program.toStdString());
}
}  // namespace

QString TablesDirectory() { return QString::fromStdString(Places().tables) + '/'; }

QString TablesFile(const QString& name) {
  return QString::fromStdString(plat::ResolveCaseInsensitive((TablesDirectory() + name).toStdString()));
}

QString ImportDirectory() { return QString::fromStdString(Places().imports); }

QString SettingsFile() {
  const std::string folder = Places().settings;
  try {
    plat::MakeDirectories(folder);
  } catch (const std::exception&) {
    // Writing the settings then fails and says so.
  }
  return QString::fromStdString(folder) + "/velmora.ini";
}

}  // namespace app
