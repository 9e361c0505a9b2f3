#include "core/log.h"

#include <cstdio>
#include <string>

namespace quorvel {

namespace {

// The whole line goes out in one call on the unbuffered stderr, so lines from
// different threads do not interleave.
void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void log_line(std::string_view what) {
  std::string line;
  line.reserve(what.size() + 12);
  line += "[quorvel] ";
  line += what;
  line += '\n';
  write_line(line);
}

void log_error(std::string_view what, const Error& error) {
  std::string line;
  line.reserve(what.size() + error.message.size() + 14);
  line += "[quorvel] ";
  line += what;
  line += ": ";
  line += error.message;
  line += '\n';
  write_line(line);
}

}  // namespace quorvel
