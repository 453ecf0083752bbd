// The engine's error classes and its one table of message texts.
#pragma once
#include <string>

#include "db/database_error.h"
#include "platform/exception.h"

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

enum class Msg {
  FileNotFound,         // file name
  RecordLocked,         //
  KeyViolation,         // index name, record number, key
  InvalidDbfFile,       //
  InvalidFieldCount,    // count
  InvalidFieldType,     // type letter, field name
  IndexUnknownField,    // field name
  IndexInvalidField,    // field name
  IndexResultTooLong,   // expression, length
  InvalidIndexType,     //
  TooManyIndexes,       //
  ExclusiveRequired,    //
  NoFieldDefinitions,   //
  IndexDamaged,         // file name
  NoIndexEngine,        // table file name
  IndexNotUsable,       // index file name, reason
  InvalidTagName,       // tag name
  DuplicateTagName,     // tag name
  StructureTooLarge,    // record length, header length
  IntegerOutOfRange,    // field name, value
};

// The raw text of a message, with its printf-style placeholders.
const char* MessageText(Msg id);

// The text with its arguments filled in (only %s, %d and %c occur).
std::string FormatMessage(Msg id, const std::string& a = {}, const std::string& b = {},
                          const std::string& c = {});

}  // namespace dbf
