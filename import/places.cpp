/*
 * Decides where tables are read from, where an import writes, and where settings go; PlacesFor
 * feeds ChoosePlaces with the system's answers, which keeps the choice itself free of the system.
 */
#include "import/places.h"

#include "platform/file.h"
#include "platform/system.h"

namespace bdpm {

Places ChoosePlaces(const std::string& program_dir, bool program_writable, const std::string& data_home,
                    const std::string& config_home) {
  // With a writable program folder, or no data home, tables stay in the program folder.
  if (program_writable || data_home.empty()) {
    const std::string settings = program_writable || config_home.empty() ? program_dir : config_home + "/velmora";
    return {program_dir, program_dir, settings};
  }
  const std::string user = data_home + "/velmora";
  // The user's folder is read only once an import left a GET.DBF there, its name matched in any
  // case.
  const bool imported = plat::FileExists(plat::ResolveCaseInsensitive(user + "/GET.DBF"));
  return {imported ? user : program_dir, user, config_home.empty() ? program_dir : config_home + "/velmora"};
}

Places PlacesFor(const std::string& program_dir) {
  return ChoosePlaces(program_dir, plat::CanWriteDirectory(program_dir), plat::UserDataHome(), plat::UserConfigHome());
}

}  // namespace bdpm
