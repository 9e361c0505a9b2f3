// The floor of the URL parsing benchmark: the same list through GLib's RFC 3986 parser
// (g_uri_parse, then g_uri_to_string for the serialisation), which the platform already
// ships. It does less than a WHATWG parser (no IDNA, no host or path canonicalisation), so it
// is a lower bound to compare against, not a conformant equivalent. Same output as
// url_parse_bench: one line per run, then the best.
//   url_parse_floor [LIST]
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : QUORVEL_URL_LIST;
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.empty()) return 1;
  double best = 1e300;
  std::size_t ok = 0, bytes = 0;
  for (int run = 0; run < 5; ++run) {
    ok = bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& line : lines) {
      if (GUri* uri = g_uri_parse(line.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
        ++ok;
        gchar* text = g_uri_to_string(uri);
        bytes += std::char_traits<char>::length(text);
        g_free(text);
        g_uri_unref(uri);
      }
    }
    const auto ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ns / static_cast<double>(lines.size()));
    std::printf("run %d: %.1f ns/url\n", run + 1, ns / static_cast<double>(lines.size()));
  }
  std::printf("urls %zu parsed %zu href bytes %zu\n", lines.size(), ok, bytes);
  std::printf("ns_per_url %.1f\n", best);
  return 0;
}
