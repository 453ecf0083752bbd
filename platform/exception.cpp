/*
 * Builds the platform's file errors from an errno value, putting the system's text for it into the
 * formatted message, and routes secondary errors to one settable sink.
 */
#include "platform/exception.h"

#include <cstdio>
#include <cstring>

#include "platform/messages.h"

namespace plat {

EFOpenError OpenError(const std::string& file_name, int error_number) {
  return EFOpenError(FormatMessage(Msg::CannotOpenFile, file_name, std::strerror(error_number)));
}

EInOutError WriteError(const std::string& file_name, int error_number) {
  return EInOutError(FormatMessage(Msg::CannotWriteFile, file_name, std::strerror(error_number)));
}

EInOutError ReadError(const std::string& file_name, int error_number) {
  return EInOutError(FormatMessage(Msg::CannotReadFile, file_name, std::strerror(error_number)));
}

namespace {

SecondaryErrorSink secondary_sink;

}  // namespace

void SetSecondaryErrorSink(SecondaryErrorSink sink) { secondary_sink = std::move(sink); }

void ReportSecondaryError(const std::string& subject, const std::string& text) {
  // With no sink set, or an empty one set, the report goes to standard error.
  if (secondary_sink) secondary_sink(subject, text);
  else std::fprintf(stderr, "velmora: %s: %s\n", subject.c_str(), text.c_str());
}

}  // namespace plat
