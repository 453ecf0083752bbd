#include "app/app_paths.h"

#include "platform/file.h"
#include "platform/system.h"

namespace app {
namespace {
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
  Override() = directory.isEmpty() || directory.endsWith('/') ? directory : directory + '/';
}

QString ProgramFile(const QString& name) {
  return QString::fromStdString(plat::ResolveCaseInsensitive((ProgramDirectory() + name).toStdString()));
}

}  // namespace app
