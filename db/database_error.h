// The framework's database error, base of the engine's own.
#pragma once
#include "platform/exception.h"

namespace db {

class EDatabaseError : public plat::Exception {
 public:
  using plat::Exception::Exception;
};

}  // namespace db
