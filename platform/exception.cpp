#include "platform/exception.h"

#include <cstring>

namespace plat {

EFOpenError OpenError(const std::string& file_name, int error_number) {
  return EFOpenError("Cannot open file \"" + file_name + "\". " + std::strerror(error_number));
}

EInOutError WriteError(const std::string& file_name, int error_number) {
  return EInOutError("Cannot write file \"" + file_name + "\". " + std::strerror(error_number));
}

}  // namespace plat
