/*
 * Assembles the script by joining plain text: one origin test wraps three property definitions, so
 * a page on another origin gains none of the globals.
 */
#include "core/marker_script.h"

#include "core/build_config.h"

namespace quorvel {

namespace {

void append_definition(std::string& script, std::string_view name, std::string_view value) {
  script += "Object.defineProperty(window, \"";
  script += name;
  script += "\", { value: ";
  script += value;
  script += ", configurable: false, enumerable: false, writable: false });";
}

}  // namespace

std::string marker_script_for(std::string_view label) {
  std::string script;
  script.reserve(512);
  script += "if (window.location.origin === \"";
  script += build::service_origin;
  script += "\") {";
  append_definition(script, "__QUORVEL_DESKTOP__", "true");
  // The value lands in the script as source text, so the label must bring its own quotes: main is
  // written as "main", a string, while the bare true beside it is a boolean.
  std::string quoted_label = "\"";
  quoted_label += label;
  quoted_label += '"';
  append_definition(script, "__QUORVEL_DESKTOP_WINDOW__", quoted_label);
  append_definition(script, "__QUORVEL_DESKTOP_INTEGRATION_CALLBACK__", "true");
  script += "}";
  return script;
}

}  // namespace quorvel
