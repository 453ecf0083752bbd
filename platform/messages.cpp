/*
 * Looks up a fixed text template for each message id and fills in its placeholders. MessageText
 * returns the bare template, which may hold %s, %d and %c marks. FormatMessage calls it once,
 * walks the template and puts the caller's strings in place of those marks in order. A number or
 * character must therefore reach FormatMessage already turned into text by the caller. The two
 * functions share no state.
 */
#include "platform/messages.h"

namespace plat {

// Each case returns a string literal, which lives for the whole program, so callers may keep the
// pointer. The texts differ in how many marks they hold: from none up to three, as in
// KeyViolation.
const char* MessageText(Msg id) {
  switch (id) {
    case Msg::CannotOpenFile: return "Cannot open file \"%s\". %s";
    case Msg::CannotWriteFile: return "Cannot write file \"%s\". %s";
    case Msg::CannotReadFile: return "Cannot read file \"%s\". %s";
    case Msg::NotAValid: return "'%s' is not a valid %s";
    case Msg::DatasetClosed: return "Cannot perform this operation on a closed dataset";
    case Msg::DatasetOpen: return "Cannot perform this operation on an open dataset";
    case Msg::DatasetEmpty: return "Cannot perform this operation on an empty dataset";
    case Msg::DatasetReadOnly: return "Cannot modify a read-only dataset";
    case Msg::NotEditing: return "Dataset not in edit or insert mode";
    case Msg::RecordChanged: return "Record not found or changed by another user";
    case Msg::FieldNotFound: return "Field '%s' not found";
    case Msg::FieldReadOnly: return "Field '%s' cannot be modified";
    case Msg::FieldNotText: return "Field '%s' cannot be written as text";
    case Msg::FieldNotMemo: return "Field '%s' is no memo field";
    case Msg::NoMemoSupport: return "Memo fields are not supported by this dataset";
    case Msg::NoEditSupport: return "Editing is not supported by this dataset";
    case Msg::CircularLink: return "Liaisons de données circulaires non autorisées";
    case Msg::FileNotFound: return "Open: file not found: \"%s\".";
    case Msg::RecordLocked: return "Record locked.";
    case Msg::KeyViolation:
      // Its three marks take all three arguments of FormatMessage in order: the index, then the
      // record number, then the key.
      return "Key violation. (Key already present in file).\r\nIndex: %s\r\nRecord=%d Key='%s'.";
    case Msg::InvalidDbfFile: return "Invalid DBF file.";
    case Msg::InvalidFieldCount: return "Invalid field count: %d (must be between 1 and 4095).";
    case Msg::InvalidFieldType: return "Invalid field type '%c' for field '%s'.";
    case Msg::IndexUnknownField: return "Index based on unknown field \"%s\".";
    case Msg::IndexInvalidField: return "Field \"%s\" is an invalid field type to base index on.";
    case Msg::IndexResultTooLong: return "Index result for \"%s\" too long, >100 characters (%d).";
    case Msg::InvalidIndexType: return "Invalid index type: can only be string or float.";
    case Msg::TooManyIndexes: return "Can not create index: too many indexes in file.";
    case Msg::ExclusiveRequired: return "Exclusive access is required for this operation.";
    case Msg::NoFieldDefinitions: return "Can not create a table without field definitions.";
    case Msg::IndexDamaged: return "Index file \"%s\" is damaged.";
    case Msg::NoIndexEngine:
      return "Table \"%s\" has a production index, but no index engine was given to keep it current.";
    case Msg::IndexNotUsable: return "Production index \"%s\" cannot be used: %s.";
    case Msg::InvalidTagName: return "Invalid tag name \"%s\": a tag name has 1 to 10 characters.";
    case Msg::DuplicateTagName: return "Index tag \"%s\" exists already.";
    case Msg::StructureTooLarge:
      // Both marks here are %d, so the caller passes the record size and the header size as
      // decimal text, in that order.
      return "Field definitions too large: the record would take %d bytes and the header %d (at most 65535 each).";
    case Msg::IntegerOutOfRange:
      return "Field '%s' cannot hold %d: an integer field holds -2147483647 to 2147483647.";
    case Msg::CursorTagGone: return "The index cursor's tag is gone from %s.";
    case Msg::SortFileDamaged: return "The temporary sort file of an index build is damaged.";
    case Msg::IndexAssertion: return "Index assertion failed: %s";
    case Msg::MemoReadCut:
      return "The memo value of field '%s' could not be read whole (its memo file is damaged); it is not written back.";
    case Msg::MemoDamaged: return "Memo file \"%s\" is damaged: its header states no block size.";
    case Msg::FoxStructuralIndex:
      return "Table \"%s\" has a FoxPro structural index (.cdx), which this program cannot keep current: it opens read-only.";
    case Msg::FoxNoProductionIndex:
      return "Table \"%s\" is a FoxPro table: it takes no .mdx index (FoxPro's own are .cdx files); use an .ndx index.";
    case Msg::PackInProgress:
      return "Table \"%s\" is being packed by another program; open it again when that is done.";
    case Msg::LockWaitExpired: return "File \"%s\" stayed locked by another program for %s seconds.";
    case Msg::OperandMissing: return "Operand/function missing";
    case Msg::UnknownVariable: return "Unknown variable '%s' found.";
    case Msg::UnequalBrackets: return "Unequal brackets";
    case Msg::NestedTooDeeply: return "Expression nested too deeply";
    case Msg::MissingOperatorBetween: return "Missing operator between '%s' and '%s'";
    case Msg::EmptyBrackets: return "Empty brackets ()";
    case Msg::MissingOperatorBrackets: return "Missing operator between )(";
    case Msg::MissingOperatorAfterBracket: return "Missing operator between ) and constant/variable";
    case Msg::MissingOperatorBeforeBracket: return "Missing operator between constant/variable and (";
    case Msg::MissingArgument: return "Missing argument";
    case Msg::TooManyArguments: return "Function or operand has too many arguments";
    case Msg::TooFewArguments: return "Function or operand has too few arguments";
    case Msg::ArgumentTypeMismatch: return "Argument type mismatch";
    case Msg::ConstantOverflow: return "Floating point overflow in constant expression";
    case Msg::TooManyDeclaredArguments: return "Too many arguments";
    case Msg::CannotReplaceWord: return "Cannot replace variable/function MaxFunctionArg doesn't match";
    case Msg::CannotUndefineWord: return "Cannot undefine function/variable while expression present";
  }
  // Reached only by an id that no case names, such as a value cast from an integer. The caller
  // then gets an empty text, and FormatMessage an empty result.
  return "";
}

std::string FormatMessage(Msg id, const std::string& a, const std::string& b,
                          const std::string& c) {
  // Pointers keep the three arguments in the order the marks use them, without copying the
  // strings.
  const std::string* args[] = {&a, &b, &c};
  std::string out;
  int next = 0;
  // The template is copied one character at a time. Only a mark is replaced, so text around the
  // marks comes out as it stands.
  for (const char* p = MessageText(id); *p; ++p) {
    // Any of the three letters takes the next argument, whichever letter it is. For KeyViolation
    // with "NAME", "12" and "X1", the output ends "Index: NAME\r\nRecord=12 Key='X1'.". Once three
    // marks are used, a fourth is copied literally, as is any other % pair such as "%%". A '%' at
    // the very end only peeks at the terminating null, which matches no letter.
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd' || p[1] == 'c') && next < 3) {
      out += *args[next++];
      // Steps over the mark's letter, and the loop's own ++p then moves past it. Without this step
      // the letter would be copied into the output after the argument.
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace plat
