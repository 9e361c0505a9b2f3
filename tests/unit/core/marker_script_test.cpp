// The marker script, run in Node against a stand-in window object, for the
// definitions, their attributes and the origin condition.
#include "core/marker_script.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/build_config.h"
#include "temp_data_home.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// For each origin: the globals the script left on the stand-in window, in definition order,
// with their attributes, plus what assignment and delete achieved.
constexpr const char* kProbe = R"JS(
const fs = require("fs");
const script = fs.readFileSync(process.argv[2], "utf8");
for (const origin of process.argv.slice(3)) {
  const window = { location: { origin } };
  new Function("window", script)(window);
  const names = Object.getOwnPropertyNames(window).filter((n) => n !== "location");
  const described = names.map((n) => {
    const d = Object.getOwnPropertyDescriptor(window, n);
    return `${n}=${JSON.stringify(d.value)}:${d.configurable ? "c" : "-"}${d.enumerable ? "e" : "-"}${d.writable ? "w" : "-"}`;
  });
  let assign = "none";
  if (names.length) {
    try { (function () { "use strict"; window.__QUORVEL_DESKTOP__ = false; })(); assign = "allowed"; }
    catch (e) { assign = e instanceof TypeError ? "throws" : "other"; }
    const deleted = delete window.__QUORVEL_DESKTOP_WINDOW__;
    assign += deleted ? ",deleted" : ",kept";
    assign += `,${window.__QUORVEL_DESKTOP__},${window.__QUORVEL_DESKTOP_WINDOW__}`;
    assign += `,keys=${Object.keys(window).join("|")}`;
  }
  console.log(`${origin} [${described.join(" ")}] ${assign}`);
}
)JS";

// Writes the probe and the label's script into dir, runs Node on them and returns its standard
// output, one line per origin in the order given. If the pipe cannot be opened the result is
// empty, which fails the callers' comparisons. Both files are overwritten on each call, so one
// directory can serve several runs.
std::string run_node(const fs::path& dir, const std::string& label,
                     const std::vector<std::string>& origins) {
  const fs::path probe = dir / "probe.js";
  const fs::path script = dir / "script.js";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before Node reads it.
  std::ofstream(probe) << kProbe;
  std::ofstream(script) << marker_script_for(label);
  // The single quotes keep the shell from splitting or expanding the arguments; no path or origin
  // passed here may contain a single quote itself.
  std::string command = "node '" + probe.string() + "' '" + script.string() + "'";
  for (const auto& origin : origins) command += " '" + origin + "'";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  std::array<char, 4096> buffer{};
  // Reads until fread returns 0, so output longer than the buffer is collected whole.
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), n);
  ::pclose(pipe);
  return output;
}

// The shell returns 0 only if node was found and ran; the redirection keeps its version text out
// of the test log.
bool node_available() { return std::system("node --version >/dev/null 2>&1") == 0; }

// Looks at the script text only, so it also runs where Node is not installed.
TEST(MarkerScript, IsOneConditionalOnTheServiceOrigin) {
  const std::string script = marker_script_for("main");
  const std::string condition =
      "if (window.location.origin === \"" + std::string(build::service_origin) + "\")";
  EXPECT_TRUE(script.starts_with(condition)) << script;
  EXPECT_TRUE(script.ends_with("}")) << script;
  std::size_t definitions = 0;
  // Each search restarts one character past the last match, so no definition is counted twice.
  for (auto at = script.find("Object.defineProperty("); at != std::string::npos;
       at = script.find("Object.defineProperty(", at + 1)) {
    ++definitions;
  }
  EXPECT_EQ(definitions, 3u);
  EXPECT_EQ(script.find('\n'), std::string::npos);
}

TEST(MarkerScript, DefinesThreeReadOnlyGlobalsOnlyOnTheServiceOrigin) {
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  testing::TempDataHome temp;
  const std::string origin(build::service_origin);
  std::string upper = origin;
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string subdomain = "https://a." + origin.substr(8);
  // One exact origin and four near misses. "null" is how a browser serializes an opaque origin.
  const std::string output =
      run_node(temp.base(), "quick", {origin, subdomain, upper, origin + "/", "null"});
  // The three dashes mean not configurable, not enumerable and not writable. Hence the strict-mode
  // assignment throws, delete returns false ("kept"), both values stay as they were, and
  // Object.keys lists only location.
  const std::string defined =
      " [__QUORVEL_DESKTOP__=true:--- __QUORVEL_DESKTOP_WINDOW__=\"quick\":--- "
      "__QUORVEL_DESKTOP_INTEGRATION_CALLBACK__=true:---] throws,kept,true,quick,keys=location\n";
  // Where the condition is false no global exists, so the probe skips its assignment and delete
  // steps and prints "[] none".
  EXPECT_EQ(output, origin + defined +              //
                        subdomain + " [] none\n" +  //
                        upper + " [] none\n" +      //
                        origin + "/ [] none\n" +    //
                        "null [] none\n");
}

TEST(MarkerScript, CarriesTheWindowLabel) {
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  testing::TempDataHome temp;
  const std::string origin(build::service_origin);
  for (const std::string label : {"main", "notify"}) {
    const std::string output = run_node(temp.base(), label, {origin});
    // Matching the closing quote and the dashes rules out a longer label that merely starts the
    // same.
    EXPECT_NE(output.find("__QUORVEL_DESKTOP_WINDOW__=\"" + label + "\":---"), std::string::npos)
        << output;
  }
}

}  // namespace
}  // namespace quorvel
