#include "platform/exception.h"

#include <cstring>

#include "platform/messages.h"

namespace plat {

EFOpenError OpenError(const std::string& file_name, int error_number) {
  return EFOpenError(FormatMessage(Msg::CannotOpenFile, file_name, std::strerror(error_number)));
}

EInOutError WriteError(const std::string& file_name, int error_number) {
  return EInOutError(FormatMessage(Msg::CannotWriteFile, file_name, std::strerror(error_number)));
}

}  // namespace plat
