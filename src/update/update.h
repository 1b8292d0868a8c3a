// Self-update: the latest release from the code-hosting service's feed,
// version comparison, a verified download of this platform's archive, and
// the installation over the running executable (or the package manager's
// command when a system package owns it).
//
//   auto u = lp::update::New();
//   auto check = u.Check("v1.2.3");                 // CheckResult
//   if (check && check->Available) {
//     auto asset = u.Download(check->Latest);       // verified, extracted
//     auto [res, err] = u.Install(*asset, exe_path); // InstallResult
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "config/config.h"
#include "http/http.h"

namespace lp::update {

// Where the program's releases live. The feed URL is built from the API
// host and the repository; the two trusted domains decide which download
// hosts are accepted.
inline constexpr const char* kRepoOwner = "larkpost";
inline constexpr const char* kRepoName = "larkpost";
inline constexpr const char* kAPIHost = "api.github.com";
inline constexpr const char* kMainDomain = "github.com";
inline constexpr const char* kUserContentDomain = "githubusercontent.com";
inline constexpr const char* kRawContentHost = "raw.githubusercontent.com";
inline constexpr const char* kAURBaseURL = "https://aur.archlinux.org/";

// "https://api.github.com/repos/<owner>/larkpost/releases/latest"
std::string DefaultReleasesURL();
// "https://raw.githubusercontent.com/<owner>/larkpost/main/install.sh"
std::string InstallScriptURL();

struct TrustedDomains {
  std::string Main = kMainDomain;                 // trusted exactly, not its subdomains
  std::string UserContent = kUserContentDomain;  // trusted with its subdomains
};

struct ReleaseInfo {
  std::string Version;
  std::chrono::system_clock::time_point PublishedAt{};
  std::string Summary;
  std::string Body;
  std::string AssetName;
  std::string DownloadURL;
  std::string ChecksumsURL;
};

struct CheckResult {
  std::string CurrentVersion;
  ReleaseInfo Latest;
  bool Available = false;
};

struct DownloadedAsset {
  ReleaseInfo Release;
  std::string ArchivePath;
  std::string BinaryPath;
  std::string TempDir;
};

struct InstallResult {
  std::string Version;
  std::string ExecutablePath;
  bool RequiresManual = false;
  std::string ManualCommand;
  bool Restartable = false;
  std::string ShadowedPath;
  std::string ShadowedCommand;
};

struct PackageInstall {
  std::string Manager;  // "pacman", "dpkg" or "rpm"
  std::string Package;
  bool Foreign = false;
};

// The running executable's path (from the system, links resolved).
Result<std::string> ExecutablePath();
// Creates and removes a temporary file in dir.
Status ensureDirWritable(const std::string& dir);

// The host operations the installer uses. A default System acts on this
// machine; tests give fakes.
struct System {
  System();
  LookPathFunc LookPath;
  // Runs a query command under a 2 s time-out; its standard output, or an
  // error when it failed, timed out or exited non-zero.
  std::function<Result<std::string>(const std::vector<std::string>& argv)> RunCommand;
  std::function<Status(const std::string& dir)> DirWritable;
  std::function<std::string()> UserHomeDir;
  std::function<Result<std::string>()> ExecutablePath;
  std::function<Status(const std::string& from, const std::string& to)> RenameFile;
};

// The owner of an installed executable, with its upgrade command.
struct PackageOwner {
  std::string Manager;
  std::string Package;
  bool Foreign = false;
  std::string UpdateCommand(const System& sys = {}) const;
};

struct Updater {
  std::string ReleasesURL;                   // empty: DefaultReleasesURL()
  std::optional<http::Client> HTTPClient;    // none: a client with a 15 s time-out
  std::string GOOS;                          // empty: the system built for
  std::string GOARCH;                        // empty: the processor built for
  TrustedDomains Trusted;
  // No byte for this long ends a download.
  std::chrono::milliseconds StallTimeout = std::chrono::seconds(30);
  // Largest executable taken out of an archive.
  std::uint64_t MaxBinaryBytes = 512ull << 20;
  System Host;  // what Install acts on

  Result<CheckResult> Check(const std::string& current_version) const;
  Result<DownloadedAsset> Download(const ReleaseInfo& release) const;
  // The result is filled as far as the steps went, also with an error.
  std::pair<InstallResult, std::optional<Error>> Install(const DownloadedAsset& asset,
                                                         const std::string& executable_path) const;

  std::string releasesURL() const;
  // What Check makes of the release feed's answer (a 200 body).
  Result<CheckResult> checkAnswer(const std::string& body, const std::string& current_version) const;
  http::Client httpClient() const;
  Result<std::string> assetName() const;
};

Updater New();

// The processor this program was built for, named as release assets name
// it ("amd64", "arm64").
std::string BuildArch();

// https, and a host (port removed, lower-cased) equal to the main domain or
// equal to / under the user-content domain.
bool TrustedAssetHost(const std::string& url);
bool TrustedAssetHost(const std::string& url, const TrustedDomains& domains);
// A version that parses and is not a pre-release (build metadata allowed).
bool IsStableVersion(const std::string& version);
// Both parse and the candidate ranks higher: numeric parts by value, a
// pre-release below its release, build metadata ignored.
bool IsNewerVersion(const std::string& candidate, const std::string& current);

// The running executable: its package owner, whether its install
// destination is usable, and the command that updates by hand.
std::optional<PackageInstall> OwningPackageInstall(const System& sys = {});
std::pair<bool, std::optional<Error>> InstallDestinationWritable(const System& sys = {});
std::string ManualUpdateCommand(const System& sys = {});

// ---- Kept between runs ----

// The store setting that holds PersistedState.
inline constexpr const char* kStateSetting = "update_state";

// The time of the last completed check (Unix seconds, 0 for never) and the
// version the user dismissed.
struct PersistedState {
  int64_t LastCheckedUnix = 0;
  std::string DismissedVersion;
  bool operator==(const PersistedState&) const = default;
};
// {"last_checked_unix":N,"dismissed_version":"..."}: both keys, in this
// order, also when zero or empty.
std::string EncodePersistedState(const PersistedState& s);
// nullopt for an empty text, bad JSON, anything but an object, or a key of
// the wrong type (the caller then stores the configuration's values);
// missing keys read as zero and empty, other keys are ignored.
std::optional<PersistedState> DecodePersistedState(std::string_view text);

// A check found a newer release: the configuration remembers it.
void RememberOffer(config::UpdatesConfig& u, const ReleaseInfo& release);
// A check found nothing newer, or an install succeeded: the dismissed and
// the available release are forgotten.
void ForgetOffer(config::UpdatesConfig& u);

// Text quoted for a POSIX shell: 'it'\''s'.
std::string ShellQuote(const std::string& s);

// --- Internal steps, exposed for tests ---------------------------------
// MAJOR.MINOR.PATCH with an optional "-" pre-release and "+" build
// metadata; a leading "v" is allowed.
struct ParsedVersion {
  long long Major = 0, Minor = 0, Patch = 0;
  std::vector<std::string> Pre;  // pre-release identifiers, empty for a release
  std::string Build;             // build metadata, never compared
};
std::optional<ParsedVersion> parseVersion(const std::string& v);
int compareParsedVersions(const ParsedVersion& a, const ParsedVersion& b);
std::string summarizeReleaseNotes(const std::string& notes);
// file name -> lower-case hex digest
std::vector<std::pair<std::string, std::string>> parseChecksums(std::string_view text);
Result<std::string> sha256File(const std::string& path);
Result<std::string> extractTarGz(const std::string& archive, const std::string& dir, const std::string& asset,
                                 std::uint64_t max_bytes);
std::string firstLine(const std::string& out);
std::string firstLineField(const std::string& out);
std::optional<std::string> parsePacmanOwner(const std::string& out);
std::optional<std::string> parseDpkgOwner(const std::string& out);
std::optional<std::string> parseRPMOwner(const std::string& out);
bool shadowedBy(const std::string& running, const std::string& target);
Result<std::string> installTarget(const std::string& path, bool create, const System& sys = {});
// Cached per path (resetOwnershipCache forgets it).
std::optional<PackageOwner> owningPackage(const std::string& path, const System& sys = {});
void resetOwnershipCache();

}  // namespace lp::update
