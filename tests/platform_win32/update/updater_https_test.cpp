// The Windows updater end to end under Wine: WinHTTP against the local stand-in service
// (tools/stand-in-service/stand_in.py, started by run_with_stand_in.sh), whose test CA this
// program adds to the current user's Root store of the run's private prefix. Nothing about TLS
// is switched off in the updater: the CA is trusted from outside it, as on Linux.
#include <windows.h>
// after windows.h
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/update/http_winhttp_win32.h"
#include "platform/win32/update/updater_win32.h"
#include "update_package/test_signer.h"

namespace quorvel::win32 {
namespace {

namespace fs = std::filesystem;
using update::test_signing::TestSigner;

constexpr char current_version[] = "1.0.0";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The stand-in's files are on the Linux side; Wine shows the root of that file system as Z:.
fs::path linux_path(const std::string& path) { return fs::path("Z:" + path); }

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_all(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path.string();
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {  // the signature's newlines and tabs
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Bytes that look like nothing in particular, the same for the same seed.
std::string package_bytes(std::size_t size, unsigned seed) {
  std::string bytes = "MZ";
  unsigned state = seed * 2654435761u + 1;
  while (bytes.size() < size) {
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(state >> 16));
  }
  return bytes;
}

// The test CA goes into the Root store once per run (the prefix is the run's own).
void trust_test_ca() {
  static const bool trusted = [] {
    const std::string pem = read_all(linux_path(environment("QUORVEL_STANDIN_CA")));
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      return false;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
      return false;
    }
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) return false;
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return added != FALSE;
  }();
  ASSERT_TRUE(trusted) << "the stand-in's test CA could not be added to the Root store";
}

// The private folders the updater and the installer hand-over make in the temporary folder.
std::vector<fs::path> update_directories() {
  std::wstring temp(MAX_PATH + 1, L'\0');
  temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(temp, error)) {
    if (entry.path().filename().wstring().starts_with(L"quorvel-update-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

TEST(Win32Updater, CleanUpAfterStartRemovesWhatEarlierUpdatesLeft) {
  std::wstring temp(MAX_PATH + 1, L'\0');
  temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  const fs::path leftover = fs::path(temp) / L"quorvel-update-00112233445566ff";
  const fs::path unrelated = fs::path(temp) / L"quorvel-update-notours";
  fs::create_directories(leftover);
  fs::create_directories(unrelated);
  write_all(leftover / "quorvel-setup.exe", "MZ");
  make_updater(UpdaterSettings{})->clean_up_after_start();
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(unrelated));
  fs::remove_all(unrelated);
}

class UpdaterHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = environment("QUORVEL_STANDIN_PORT");
    if (port_.empty()) GTEST_SKIP() << "run through run_with_stand_in.sh";
    trust_test_ca();
    update_dir_ = linux_path(environment("QUORVEL_STANDIN_STATE")) / "update";
    fs::create_directories(update_dir_ / "packages");
    fs::remove(update_dir_ / "endpoint.json");
  }
  void TearDown() override {
    if (!port_.empty()) fs::remove(update_dir_ / "endpoint.json");
  }

  std::string origin(int offset = 0) const {
    return "https://localhost:" + std::to_string(std::stoi(port_) + offset);
  }
  std::string endpoint(int offset = 0) const {
    return origin(offset) +
           "/api/desktop/update/{{target}}/{{arch}}/{{bundle_type}}?current={{current_version}}";
  }

  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // The manifest's signature file, with the trusted comment's times.
  std::string manifest_signature(const std::string& body, std::int64_t signed_at,
                                 std::int64_t expires) const {
    return signer_.signature_file(body, "timestamp:" + std::to_string(signed_at) + "\texpires:" +
                                            std::to_string(expires) + "\tfile:manifest.json");
  }
  // The endpoint's answer, signed now for an hour (the stand-in serves the signature beside
  // it), or with the signature file given, or unsigned (an empty one).
  void serve_endpoint(int status, const std::string& body) {
    serve_endpoint(status, body, manifest_signature(body, now(), now() + 3600));
  }
  void serve_endpoint(int status, const std::string& body, const std::string& signature) {
    write_all(update_dir_ / "endpoint.json",
              "{\"status\": " + std::to_string(status) + ", \"body\": " + json_string(body) +
                  (signature.empty() ? "" : ", \"signature\": " + json_string(signature)) + "}");
  }
  // A manifest offering `version` for windows-x86_64 (and something else for Linux).
  static std::string manifest(const std::string& version, const std::string& url,
                              const std::string& signature, const std::string& notes = "") {
    return "{\"version\":\"" + version + "\",\"notes\":" + json_string(notes) +
           ",\"pub_date\":\"2026-12-01T00:00:00Z\",\"platforms\":{"
           "\"linux-x86_64\":{\"url\":\"https://localhost/l.tar\",\"signature\":\"TA==\"},"
           "\"windows-x86_64\":{\"url\":" +
           json_string(url) + ",\"signature\":" + json_string(signature) + "}}}";
  }
  void serve_package(const std::string& name, const std::string& bytes) {
    write_all(update_dir_ / "packages" / name, bytes);
  }
  static std::string comment(const std::string& name, const std::string& version) {
    return "timestamp:1767225600\tfile:" + name + "\tversion:" + version;
  }

  UpdaterSettings settings() {
    UpdaterSettings settings;
    settings.endpoints = {endpoint()};
    settings.public_key = signer_.public_key_setting();
    settings.current_version = current_version;
    settings.release_time = release_time;
    settings.max_manifest_bytes = 1024 * 1024;
    settings.max_package_bytes = 512ull * 1024 * 1024;
    settings.hand_over = [this](std::span<const std::uint8_t> package) {
      handed_over_.assign(package.begin(), package.end());
      return Error{"recorded instead of started"};
    };
    return settings;
  }

  std::string request_log() const { return read_all(update_dir_.parent_path() / "requests.jsonl"); }

  // The stand-in leaves requests for `path` unanswered, their connections open (on), or lets
  // them go on (off).
  void hold(const std::string& path, bool on) {
    auto answer = fetch_text(origin() + "/__hold?path=" + path + "&on=" + (on ? "1" : "0"), 4096);
    ASSERT_TRUE(answer) << answer.error().message;
  }
  // Whether a request for `path` (with `query`, when given) reached the stand-in within 30 s
  // (it logs a held request before it holds it).
  bool requested(const std::string& path, const std::string& query = "") const {
    std::string logged = "\"path\": \"" + path + "\"";
    if (!query.empty()) logged += ", \"query\": \"" + query + "\"";
    for (int i = 0; i < 600; ++i) {
      if (request_log().find(logged) != std::string::npos) return true;
      Sleep(50);
    }
    return false;
  }

  // An hour before the test: what it signs now is newer.
  const std::int64_t release_time = now() - 3600;
  std::string port_;
  fs::path update_dir_;
  TestSigner signer_;
  std::vector<std::uint8_t> handed_over_;
};

// Only a signed, fresh answer is believed, "nothing newer" included; the signature is fetched
// from beside the endpoint's path, its query kept.
TEST_F(UpdaterHttps, ManifestTrust) {
  const std::string offer = manifest("9.9.9", origin() + "/packages/p.exe", "TA==");
  const std::string nothing_newer = R"({"version":"1.0.0","notes":"","platforms":{}})";
  struct Case {
    const char* what;
    std::function<void()> publish;
    const char* outcome;  // "none", or the start of the error's text
  };
  const Case cases[] = {
      {"signed nothing newer", [&] { serve_endpoint(200, nothing_newer); }, "none"},
      {"bare 204", [&] { fs::remove(update_dir_ / "endpoint.json"); },
       "the endpoint answered \"nothing newer\" without a signed manifest"},
      {"unsigned", [&] { serve_endpoint(200, offer, ""); },
       "the release manifest is not signed (the server answered with HTTP status 404)"},
      {"expired",
       [&] { serve_endpoint(200, offer, manifest_signature(offer, now() - 7200, now() - 60)); },
       "the release manifest expired at "},
      {"expired nothing newer",
       [&] {
         serve_endpoint(200, nothing_newer,
                        manifest_signature(nothing_newer, now() - 7200, now() - 60));
       },
       "the release manifest expired at "},
      {"older than the build",
       [&] {
         serve_endpoint(200, offer, manifest_signature(offer, release_time - 1, now() + 3600));
       },
       "the release manifest (signed "},
  };
  auto updater = make_updater(settings());
  for (const Case& c : cases) {
    c.publish();
    auto found = updater->check();
    if (std::string_view(c.outcome) == "none") {
      ASSERT_TRUE(found) << c.what << ": " << found.error().message;
      EXPECT_FALSE(found->has_value()) << c.what;
    } else {
      ASSERT_FALSE(found) << c.what;
      EXPECT_TRUE(found.error().message.starts_with(c.outcome))
          << c.what << ": " << found.error().message;
    }
  }
  // The placeholders were filled with this build's values, for the signature too.
  EXPECT_NE(request_log().find("/api/desktop/update/windows/x86_64/nsis.minisig"),
            std::string::npos);
  EXPECT_NE(request_log().find("current=1.0.0"), std::string::npos);
}

TEST_F(UpdaterHttps, NothingNewerForTheSameOrAnOlderVersion) {
  auto updater = make_updater(settings());
  for (const char* version : {"1.0.0", "0.9.9", "1.0.0-rc.1"}) {
    serve_endpoint(200, manifest(version, origin() + "/packages/p.exe", "TA=="));
    auto found = updater->check();
    ASSERT_TRUE(found) << version << ": " << found.error().message;
    EXPECT_FALSE(found->has_value()) << version;
  }
}

TEST_F(UpdaterHttps, FindsDownloadsAndVerifiesAnUpdate) {
  const std::string name = "quorvel-desktop-9.9.9-setup.exe";
  {
    const std::string bytes = package_bytes(300 * 1024 + 17, 1);
    serve_package(name, bytes);
    serve_endpoint(200, manifest("9.9.9", origin() + "/packages/" + name,
                                 signer_.sign(bytes, comment(name, "9.9.9"))));
    auto updater = make_updater(settings());
    auto found = updater->check();
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(found->has_value());
    const shell::UpdateDescriptor& update = **found;
    EXPECT_EQ(update.version, "9.9.9");
    EXPECT_EQ(update.file_name, name);

    const auto before = update_directories();
    auto package = updater->download(update);
    ASSERT_TRUE(package) << package.error().message;
    EXPECT_EQ((*package)->size(), bytes.size());
    // Kept in a private folder of its own, in a file nobody else can open meanwhile.
    const auto during = update_directories();
    ASSERT_EQ(during.size(), before.size() + 1);
    fs::path kept;
    for (const auto& directory : during) {
      if (fs::exists(directory / "package.download")) kept = directory / "package.download";
    }
    ASSERT_FALSE(kept.empty());
    HANDLE other = CreateFileW(kept.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    const DWORD open_error = GetLastError();
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);

    // The installer is handed exactly the verified bytes.
    handed_over_.clear();
    auto installed = updater->install(update, **package);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "recorded instead of started");
    EXPECT_EQ(std::string(handed_over_.begin(), handed_over_.end()), bytes);
    // Quiet is the only install mode there is.
    handed_over_.clear();
    auto basic = settings();
    basic.install_mode = "basic";
    auto refused = make_updater(basic)->install(update, **package);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the install mode \"basic\" is not supported");
    EXPECT_TRUE(handed_over_.empty());

    package->reset();
    EXPECT_EQ(update_directories().size(), before.size()) << "the private folder stays behind";
  }
}

TEST_F(UpdaterHttps, FollowsAnHttpsRedirectToThePackage) {
  const std::string name = "quorvel-desktop-9.9.9-setup.exe";
  const std::string bytes = package_bytes(4096, 2);
  serve_package(name, bytes);
  serve_endpoint(
      200,
      manifest("9.9.9", origin() + "/redirect/" + name + "?to=" + origin() + "/packages/" + name,
               signer_.sign(bytes, comment(name, "9.9.9"))));
  auto updater = make_updater(settings());
  auto found = updater->check();
  ASSERT_TRUE(found && found->has_value());
  auto package = updater->download(**found);
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ((*package)->size(), bytes.size());
}

// Whether this runs under Wine (its ntdll exports wine_get_version).
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Quitting cancels the updater's transfer in flight from another thread: a request the
// stand-in holds open (nothing answered yet) fails as cancelled, and every later call fails at
// once. On Windows the cancel closes the request, which ends the blocked call; Wine's WinHTTP
// keeps a blocked synchronous call going after its handle is closed (the call holds its own
// reference to the request and its socket), so there the call ends when the stand-in lets go.
TEST_F(UpdaterHttps, CancelEndsATransferTheServerHoldsAndEveryLaterOne) {
  using namespace std::chrono_literals;
  const std::string name = "quorvel-desktop-9.9.9-setup.exe";
  struct Case {
    const char* name;
    std::string held;  // the path the stand-in holds
    std::function<Status(shell::Updater&)> call;
  };
  const shell::UpdateDescriptor held_package{"9.9.9", origin() + "/held/" + name,
                                             signer_.sign("MZ", comment(name, "9.9.9")), name};
  const std::vector<Case> cases = {
      {"check", "/held/endpoint",
       [](shell::Updater& updater) -> Status {
         auto found = updater.check();
         if (!found) return std::unexpected(found.error());
         return {};
       }},
      {"download", "/held/" + name,
       [&held_package](shell::Updater& updater) -> Status {
         auto package = updater.download(held_package);
         if (!package) return std::unexpected(package.error());
         return {};
       }},
  };
  const auto before = update_directories();
  for (const Case& c : cases) {
    auto held_settings = settings();
    held_settings.endpoints = {origin() + "/held/endpoint"};
    auto updater = make_updater(held_settings);
    hold(c.held, true);
    auto call = std::async(std::launch::async, [&] { return c.call(*updater); });
    ASSERT_TRUE(requested(c.held)) << c.name;
    updater->cancel();
    if (!under_wine()) {
      // A guard against a call that is never ended, not a measure of how fast it ends.
      EXPECT_EQ(call.wait_for(20s), std::future_status::ready)
          << c.name << ": the cancel did not end the held transfer";
    }
    hold(c.held, false);  // a call the cancel did not end goes on now
    const Status result = call.get();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, "the update was cancelled") << c.name;
    // Later calls fail at once, without a request.
    const Status again = c.call(*updater);
    ASSERT_FALSE(again) << c.name;
    EXPECT_EQ(again.error().message, "the update was cancelled") << c.name;
  }
  EXPECT_EQ(update_directories().size(), before.size()) << "a cancelled download was kept";
}

// A package still arriving (a piece every 50 ms, for up to 60 s) stops at its next piece
// once cancelled from another thread, also under Wine.
TEST_F(UpdaterHttps, CancelStopsADownloadWhoseBodyIsStillArriving) {
  using namespace std::chrono_literals;
  const std::string name = "quorvel-desktop-9.9.9-setup.exe";
  serve_package(name, package_bytes(4096, 6));
  const std::string path = "/packages/" + name;
  const shell::UpdateDescriptor update{"9.9.9", origin() + path + "?drip=60",
                                       signer_.sign("MZ", comment(name, "9.9.9")), name};
  const auto before = update_directories();
  auto updater = make_updater(settings());
  auto call = std::async(std::launch::async, [&] { return updater->download(update); });
  ASSERT_TRUE(requested(path, "drip=60"));
  updater->cancel();
  // A guard against a download that goes on, not a measure of how fast it stops.
  const bool stopped = call.wait_for(20s) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the cancel did not stop the download";
  auto package = call.get();
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().message, "the update was cancelled");
  EXPECT_EQ(update_directories().size(), before.size()) << "a cancelled download was kept";
}

TEST_F(UpdaterHttps, RefusesPackagesWhoseSignatureDoesNotHold) {
  const std::string name = "quorvel-desktop-9.9.9-setup.exe";
  const std::string bytes = package_bytes(64 * 1024, 3);
  std::string tampered = bytes;
  tampered[1000] ^= 0x20;
  serve_package(name, tampered);
  TestSigner other;  // another key that claims the same key id
  struct Case {
    std::string signature;
    std::string error;
  };
  const std::vector<Case> cases = {
      {signer_.sign(bytes, comment(name, "9.9.9")), "the package's signature does not verify"},
      // (the test signer's libgcrypt takes at most 64 KiB for a legacy signature)
      {signer_.sign("a smaller package", comment(name, "9.9.9"), false),
       "legacy (Ed) signatures are refused; packages are signed prehashed (ED)"},
      {other.sign(tampered, comment(name, "9.9.9")),
       "the trusted comment's signature does not verify"},
      {signer_.sign(tampered, comment(name, "9.9.8")),
       "the signature was not made for this version"},
      {signer_.sign(tampered, comment("quorvel-desktop-9.9.8-setup.exe", "9.9.9")),
       "the signature was not made for this package file"},
  };
  auto updater = make_updater(settings());
  const auto before = update_directories();
  for (const Case& c : cases) {
    serve_endpoint(200, manifest("9.9.9", origin() + "/packages/" + name, c.signature));
    auto found = updater->check();
    ASSERT_TRUE(found && found->has_value());
    auto package = updater->download(**found);
    ASSERT_FALSE(package) << c.error;
    EXPECT_EQ(package.error().message, c.error);
  }
  EXPECT_EQ(update_directories().size(), before.size()) << "a refused package was kept";
}

TEST_F(UpdaterHttps, RefusesAddressesThatAreNotHttps) {
  const std::string name = "quorvel-desktop-9.9.9-setup.exe";
  const std::string bytes = package_bytes(4096, 4);
  serve_package(name, bytes);
  const std::string signature = signer_.sign(bytes, comment(name, "9.9.9"));
  const std::string plain = "http://localhost:" + port_ + "/packages/" + name;

  // In the manifest: the check fails.
  serve_endpoint(200, manifest("9.9.9", plain, signature));
  auto updater = make_updater(settings());
  auto found = updater->check();
  EXPECT_FALSE(found) << "an http package address was accepted";

  // Through a redirect: the download fails before anything is fetched from it.
  serve_endpoint(200,
                 manifest("9.9.9", origin() + "/redirect/" + name + "?to=" + plain, signature));
  found = updater->check();
  ASSERT_TRUE(found && found->has_value());
  auto package = updater->download(**found);
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().message, "a redirect away from https was refused");

  // An http endpoint is never asked.
  auto settings_http = settings();
  settings_http.endpoints = {"http://localhost:" + port_ + "/api/desktop/update/{{target}}"};
  auto refused = make_updater(settings_http)->check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "only https addresses are fetched");
}

TEST_F(UpdaterHttps, RefusesBodiesBeyondTheBounds) {
  const std::string name = "quorvel-desktop-9.9.9-setup.exe";
  const std::string bytes = package_bytes(200 * 1024, 5);
  serve_package(name, bytes);
  const std::string signature = signer_.sign(bytes, comment(name, "9.9.9"));

  // A package larger than the bound, announced by its length.
  auto small = settings();
  small.max_package_bytes = 64 * 1024;
  serve_endpoint(200, manifest("9.9.9", origin() + "/packages/" + name, signature));
  auto updater = make_updater(small);
  auto found = updater->check();
  ASSERT_TRUE(found && found->has_value());
  auto package = updater->download(**found);
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().message, "the download is larger than 65536 bytes");

  // A body without a length that never ends: cut off at the bound while it arrives.
  auto endless = settings();
  endless.max_package_bytes = 1024 * 1024;
  serve_endpoint(200, manifest("9.9.9", origin() + "/packages/" + name + "?endless=1", signature));
  updater = make_updater(endless);
  found = updater->check();
  ASSERT_TRUE(found && found->has_value());
  package = updater->download(**found);
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().message, "the download is larger than 1048576 bytes");

  // A body shorter than announced.
  serve_endpoint(200,
                 manifest("9.9.9", origin() + "/packages/" + name + "?truncate=1000", signature));
  updater = make_updater(settings());
  found = updater->check();
  ASSERT_TRUE(found && found->has_value());
  package = updater->download(**found);
  EXPECT_FALSE(package) << "a truncated package was accepted";

  // A manifest beyond 1 MiB.
  serve_endpoint(200, manifest("9.9.9", origin() + "/packages/" + name, signature,
                               std::string(1024 * 1024 + 1, 'n')));
  auto too_long = make_updater(settings())->check();
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "the download is larger than 1048576 bytes");
}

TEST_F(UpdaterHttps, RefusesAServerTheSystemDoesNotTrust) {
  // The stand-in's second port serves a self-signed certificate outside the test CA.
  auto untrusted = settings();
  untrusted.endpoints = {endpoint(1)};
  auto found = make_updater(untrusted)->check();
  ASSERT_FALSE(found);
  // Windows reports the refused certificate as ERROR_WINHTTP_SECURE_FAILURE; Wine ends the
  // handshake and reports ERROR_WINHTTP_SECURE_CHANNEL_ERROR.
  const std::string& message = found.error().message;
  EXPECT_TRUE(message.find("(error 12175)") != std::string::npos ||
              message.find("(error 12157)") != std::string::npos)
      << message;
}

TEST_F(UpdaterHttps, ServerErrorsAreErrors) {
  serve_endpoint(500, "{}");
  auto found = make_updater(settings())->check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "the server answered with HTTP status 500");
}

}  // namespace
}  // namespace quorvel::win32
