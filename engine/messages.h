// The engine's error classes; their texts come from the program's message table.
#pragma once
#include <string>

#include "db/database_error.h"
#include "platform/exception.h"
#include "platform/messages.h"

namespace dbf {

using plat::Exception;

// The engine's general error, a database error of the framework.
using db::EDatabaseError;
class EDbfError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};
// Errors about the fields an expression names.
class EDbfFile : public Exception {
 public:
  using Exception::Exception;
};
class EParserException : public Exception {
 public:
  using Exception::Exception;
};
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// Message texts come from the program's one table.
using plat::FormatMessage;
using plat::MessageText;
using plat::Msg;

}  // namespace dbf
