/*
 * Holds the engine's message templates and fills them in. MessageText maps each Msg to a
 * printf-style template. FormatMessage substitutes up to three string arguments into that
 * template's markers, in order.
 */
#include "engine/messages.h"

namespace dbf {

// Any Msg value without a case here falls out of the switch and gets the empty text, which then
// formats to an empty message.
const char* MessageText(Msg id) {
  switch (id) {
    case Msg::FileNotFound: return "Open: file not found: \"%s\".";
    case Msg::RecordLocked: return "Record locked.";
    case Msg::KeyViolation:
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
      return "Field definitions too large: the record would take %d bytes and the header %d (at most 65535 each).";
    case Msg::IntegerOutOfRange:
      return "Field '%s' cannot hold %d: an integer field holds -2147483647 to 2147483647.";
  }
  return "";
}

// Each %s, %d or %c takes the next argument as text, whatever its letter, so numbers must arrive
// already formatted. Other % sequences are copied as they are, and markers after the third stay
// literal. For example, InvalidFieldType with "X" and "NAME" gives "Invalid field type 'X' for
// field 'NAME'."
std::string FormatMessage(Msg id, const std::string& a, const std::string& b,
                          const std::string& c) {
  const std::string* args[] = {&a, &b, &c};
  std::string out;
  int next = 0;
  for (const char* p = MessageText(id); *p; ++p) {
    // This ++p, together with the loop's own ++p, skips both characters of the marker.
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd' || p[1] == 'c') && next < 3) {
      out += *args[next++];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace dbf
