// What the installer tests install in place of the program: it records each start (its version
// and arguments) and its end, one line each, in the file QUORVEL_STARTS_FILE names under the
// user's local application data folder, and with "--stay <seconds>" keeps running (holding its
// executable, as an application that is still ending does).
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::wstring record_path() {
  wchar_t folder[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"";
  return std::wstring(folder) + L"\\quorvel-installed-program-starts.txt";
}

void record(const std::string& line) {
  const std::wstring path = record_path();
  if (path.empty()) return;
  std::ofstream(std::filesystem::path(path), std::ios::app | std::ios::binary) << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::string line = QUORVEL_INSTALLED_VERSION;
  int stay = 0;
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    line += argv[i];
    if (std::string(argv[i]) == "--stay" && i + 1 < argc) stay = std::atoi(argv[i + 1]);
  }
  record(line);
  if (stay > 0) {
    Sleep(static_cast<DWORD>(stay) * 1000);
    record(std::string(QUORVEL_INSTALLED_VERSION) + " ended");
  }
  return 0;
}
