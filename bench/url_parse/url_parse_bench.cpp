// Parses every line of a URL list, best of 5 runs; prints ns per URL.
//   url_parse_bench [LIST]   (default: the repository's tests/data/bench/urls_100k.txt)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "url/url.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : QUORVEL_URL_LIST;
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  std::vector<std::string> lines;
  // The list is read into memory first, so file access stays out of the timing.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.empty()) return 1;
  double best = 1e300;
  std::size_t ok = 0, bytes = 0;
  for (int run = 0; run < 5; ++run) {
    // Reset for each run, so the totals printed at the end describe one pass, not the sum of five.
    ok = bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& line : lines) {
      const auto url = quorvel::url::parse(line);
      if (url) {
        ++ok;
        bytes += url->href().size();  // keeps the result alive
      }
    }
    const auto ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    // Lines that fail to parse count in the divisor as well: 100,000 lines in 50 ms are 500 ns per
    // URL. The empty list was turned away above, so the divisor is never zero.
    best = std::min(best, ns / static_cast<double>(lines.size()));
    std::printf("run %d: %.1f ns/url\n", run + 1, ns / static_cast<double>(lines.size()));
  }
  std::printf("urls %zu parsed %zu href bytes %zu\n", lines.size(), ok, bytes);
  std::printf("ns_per_url %.1f\n", best);
  return 0;
}
