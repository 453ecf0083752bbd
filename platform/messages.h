// The program's one table of error message texts. Every library raises its errors with
// these texts: the file layer, the dataset framework, the table engine, the expression
// parser and the index engine.
#pragma once
#include <string>

namespace plat {

enum class Msg {
  // files
  CannotOpenFile,       // file name, system reason
  CannotWriteFile,      // file name, system reason
  CannotReadFile,       // file name, system reason
  NotAValid,            // text, kind ("integer value", "floating point value", "date", ...)
  // the dataset framework
  DatasetClosed,        //
  DatasetOpen,          //
  DatasetEmpty,         //
  DatasetReadOnly,      //
  NotEditing,           //
  RecordChanged,        //
  FieldNotFound,        // field name
  FieldReadOnly,        // field name
  FieldNotText,         // field name
  FieldNotMemo,         // field name
  NoMemoSupport,        //
  NoEditSupport,        //
  CircularLink,         //
  // the table engine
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
  CursorTagGone,        // index file name
  SortFileDamaged,      //
  IndexAssertion,       // what failed
  LockWaitExpired,      // file name, seconds waited
  PackInProgress,       // table file name
  MemoReadCut,          // field name
  MemoDamaged,          // memo file name
  FoxStructuralIndex,   // table file name
  FoxNoProductionIndex, // table file name
  // the expression parser
  OperandMissing,               //
  UnknownVariable,              // name
  UnequalBrackets,              //
  NestedTooDeeply,              //
  MissingOperatorBetween,       // left word, right word
  EmptyBrackets,                //
  MissingOperatorBrackets,      //
  MissingOperatorAfterBracket,  //
  MissingOperatorBeforeBracket, //
  MissingArgument,              //
  TooManyArguments,             //
  TooFewArguments,              //
  ArgumentTypeMismatch,         //
  ConstantOverflow,             //
  TooManyDeclaredArguments,     //
  CannotReplaceWord,            //
  CannotUndefineWord,           //
};

// The raw text of a message, with its printf-style placeholders.
const char* MessageText(Msg id);

// The text with its arguments filled in (only %s, %d and %c occur).
std::string FormatMessage(Msg id, const std::string& a = {}, const std::string& b = {},
                          const std::string& c = {});

}  // namespace plat
