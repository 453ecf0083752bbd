// dbftool append, update, delete, recall and pack.
#include "tools/dbftool/commands.h"

namespace dbftool {

// Each of these only throws a std::runtime_error that names the command, without reading its
// arguments. main prints it on stderr and exits with status 1.
int Append(Args&) { throw std::runtime_error("append: not available yet"); }
int Update(Args&) { throw std::runtime_error("update: not available yet"); }
int Delete(Args&) { throw std::runtime_error("delete: not available yet"); }
int Recall(Args&) { throw std::runtime_error("recall: not available yet"); }
int Pack(Args&) { throw std::runtime_error("pack: not available yet"); }

}  // namespace dbftool
