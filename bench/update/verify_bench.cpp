// Verification throughput of a signed package: the application's minisign check (streamed
// BLAKE2b-512 prehash, Ed25519, trusted comment binding) against `minisign -V` on the same
// file, in the same run, alternating, median of the runs.
//
//   update_verify_bench <package> <signature file> <public key file> <version> [runs]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "update_package/minisign.h"
#include "platform/linux/update/mapped_pieces_linux.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Packs three bytes at a time into a 24-bit number and emits it as four 6-bit letters, with =
// where the input has run out. "Man" becomes "TWFu"; a lone "M" gives 0x4D0000, so indexes 19 and
// 16, and "TQ==". Empty input gives an empty string.
std::string base64(const std::string& bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The unsigned char casts keep bytes above 127 from sign-extending over the higher bits.
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's run order survives the sort. Five values give index 2, the third
// smallest; four also give index 2, the upper of the middle pair. Needs at least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <package> <signature> <public key file> <version> [runs]\n",
                 argv[0]);
    return 2;
  }
  const char* package = argv[1];
  const int runs = argc > 5 ? std::atoi(argv[5]) : 5;
  using namespace quorvel::update;
  // The parsers get each file's whole text wrapped in base64, while minisign below reads the same
  // files as they are.
  const auto key = parse_public_key(base64(read_file(argv[3])));
  const auto signature = parse_signature(base64(read_file(argv[2])));
  if (!key || !signature) {
    std::fprintf(stderr, "bad key or signature\n");
    return 1;
  }
  const std::string name = std::filesystem::path(package).filename();
  const std::uint64_t size_bytes = std::filesystem::file_size(package);
  const double size_mib = static_cast<double>(size_bytes) / (1 << 20);

  std::vector<double> ours, theirs;
  for (int run = 0; run < runs; ++run) {
    const int fd = ::open(package, O_RDONLY | O_CLOEXEC);
    // The clock starts after the open, so only the mapping and the check are timed.
    auto start = std::chrono::steady_clock::now();
    // The path the application takes: the downloaded file checked in mapped windows.
    const auto verified = verify_package_pieces(
        *key, *signature, name, argv[4], quorvel::linux_update::mapped_pieces(fd, size_bytes));
    ours.push_back(seconds_since(start));
    ::close(fd);
    if (!verified) {
      std::fprintf(stderr, "verification failed: %s\n", verified.error().message.c_str());
      return 1;
    }

    // This time includes the fork, the program start and the exit, since the clock stops only
    // after waitpid.
    start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execlp("minisign", "minisign", "-V", "-q", "-m", package, "-x", argv[2], "-p", argv[3],
               static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit leaves the stdio buffers copied from the parent
      // unflushed, and 127 makes the parent report failure.
      _exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    theirs.push_back(seconds_since(start));
    // The exit code means something only after a normal exit, so a child ended by a signal counts
    // as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "minisign -V failed\n");
      return 1;
    }
  }
  const double a = median(ours), b = median(theirs);
  std::printf("package %.1f MiB, %d runs (median)\n", size_mib, runs);
  std::printf("application verify: %.3f s  %.0f MiB/s\n", a, size_mib / a);
  std::printf("minisign -V:        %.3f s  %.0f MiB/s\n", b, size_mib / b);
  // The package size cancels out of the two throughputs, leaving b / a: 0.5 s against 1.0 s prints
  // 2.00, the application being twice as fast.
  std::printf("ratio (application / minisign throughput): %.2f\n", b / a);
  return 0;
}
