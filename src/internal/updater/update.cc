/*
 * Runs the check and install flows of the self-updater. Both check and update inspect the
 * installation before they resolve a release, so refusals that depend only on the local build come
 * before any network request. update then picks this platform's asset, asks for confirmation and
 * looks up the asset's digest in the release's checksum file. applyUpdate decodes that hex digest,
 * streams the download into a StagedExecutable and installs it against the digest. A failed
 * rollback becomes one message naming both failures.
 */
#include "updater/update.h"

#include "core/quoted_text.h"
#include "updater/checksums.h"
#include "updater/download.h"
#include "updater/github_api.h"
#include "updater/install_checks.h"
#include "updater/self_replace.h"
#include "updater/semver.h"

namespace korvalen::updater {
namespace {

constexpr const char* kCancelled = "update cancelled";

bool isAlreadyCurrent(const std::string& currentVersion,
                      const std::string& targetVersion,
                      const std::string& tag) {
  // A chosen target counts as current only on exact text equality, so an older chosen tag is still
  // offered and "v1" does not match "v1.0.0". With no target, the running version is current when
  // it is equal or newer in semantic order, so the latest release is never offered as a downgrade.
  if (!targetVersion.empty()) return currentVersion == tag;
  return compareVersions(currentVersion, tag) >= 0;
}

UpdateResult resultFor(const std::string& currentVersion,
                       const Release& release) {
  UpdateResult result;
  result.fromVersion = currentVersion;
  result.toVersion = release.tagName;
  result.detailsUrl = release.htmlUrl;
  return result;
}

// Used before any release is resolved, so toVersion and detailsUrl stay empty.
UpdateResult refused(const std::string& currentVersion, std::string reason) {
  UpdateResult result;
  result.fromVersion = currentVersion;
  result.action = Action::Refused;
  result.refusedReason = std::move(reason);
  return result;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits make one byte, in either letter case. For example, "Af" gives high 10 and low 15,
// and the byte 10<<4|15 = 175. Odd length or any non-hex character is an error, and empty text
// gives empty bytes.
Expected<std::string> decodeHex(const std::string& text) {
  if (text.size() % 2 != 0) return makeError("odd length hex string");
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) {
      return errorf("invalid byte: {}", quoteText(text.substr(i, 2)));
    }
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

}  // namespace

Expected<UpdateResult> check(const Context& ctx,
                             const UpdaterSettings& settings,
                             [[maybe_unused]] const std::string& binaryName,
                             const std::string& currentVersion,
                             const std::string& targetVersion) {
  Expected<InstallInspection> install =
      inspectInstall(settings, currentVersion);
  if (!install) return install.error();
  // A development build is the only refusal for a check; it returns before resolveRelease, so no
  // request is made.
  if (install->method == InstallMethod::Dev) {
    return refused(currentVersion,
                   "development build: version cannot be compared against "
                   "releases");
  }
  Expected<Release> release = resolveRelease(ctx, settings, targetVersion);
  if (!release) return release.error();
  UpdateResult result = resultFor(currentVersion, *release);
  result.action =
      isAlreadyCurrent(currentVersion, targetVersion, release->tagName)
          ? Action::AlreadyCurrent
          : Action::Available;
  return result;
}

Expected<UpdateResult> update(const Context& ctx,
                              const UpdaterSettings& settings,
                              const std::string& binaryName,
                              const std::string& currentVersion,
                              const std::string& targetVersion,
                              const ConfirmFunction& confirm) {
  Expected<InstallInspection> install =
      inspectInstall(settings, currentVersion);
  if (!install) return install.error();
  // Every refusal reason is settled before resolveRelease, so a refused update makes no request;
  // an empty reason means none applies.
  std::string reason =
      refusalReason(currentVersion, install->executable, install->writable,
                    install->openDirectory, install->method);
  if (!reason.empty()) return refused(currentVersion, std::move(reason));

  Expected<Release> release = resolveRelease(ctx, settings, targetVersion);
  if (!release) return release.error();
  UpdateResult result = resultFor(currentVersion, *release);
  // An up-to-date install returns after the one release lookup, before asset selection or any
  // download.
  if (isAlreadyCurrent(currentVersion, targetVersion, release->tagName)) {
    result.action = Action::AlreadyCurrent;
    return result;
  }
  const PlatformTarget target = platformFor(binaryName, buildOs(), buildArch());
  // The asset is chosen before confirm runs, so a release without this platform's file fails
  // without prompting.
  Expected<Asset> asset = selectAsset(target, *release);
  if (!asset) return asset.error();

  if (confirm) {
    // An error from confirm is returned as it is. A false answer becomes a Refused result with
    // kCancelled that still names the target release.
    Expected<bool> yes = confirm(currentVersion, release->tagName);
    if (!yes) return yes.error();
    if (!*yes) {
      result.action = Action::Refused;
      result.refusedReason = kCancelled;
      return result;
    }
  }
  // The checksum file is fetched only after confirmation, and the digest is looked up by the
  // chosen asset's name.
  Expected<Asset> sums = checksumsAsset(*release);
  if (!sums) return sums.error();
  Expected<Checksums> checksums = fetchChecksums(ctx, settings, *sums);
  if (!checksums) return checksums.error();
  Expected<std::string> digest = checksums->digestFor(asset->name);
  if (!digest) return digest.error();
  if (Error err =
          applyUpdate(ctx, settings, *asset, *digest, install->executable)) {
    return err;
  }
  result.action = Action::Updated;
  return result;
}

Error applyUpdate(const Context& ctx, const UpdaterSettings& settings,
                  const Asset& asset, const std::string& digestHex,
                  const std::string& executablePath) {
  // The digest is decoded before the staged file is created or anything is downloaded, so a
  // malformed digest fails without touching files.
  Expected<std::string> digest = decodeHex(digestHex);
  if (!digest) {
    return wrapf(digest.error(), "invalid checksum {}", quoteText(digestHex));
  }
  Expected<StagedExecutable> staged = StagedExecutable::create(executablePath);
  if (!staged) return wrapError(staged.error(), "apply update");
  // Each downloaded chunk goes straight to the staged file through append; a download error is
  // returned without extra wrapping.
  if (Error err = downloadAssetInto(
          ctx, settings, asset,
          [&staged](std::string_view data) { return staged->append(data); })) {
    return err;
  }
  Error err = staged->install(ctx, *digest);
  if (!err) return Error();
  // When install reports a RollbackError, the messages of both the update failure and the rollback
  // failure go into one text.
  if (const RollbackError* rollback = findError<RollbackError>(err)) {
    return wrapWithText(
        err,
        fmt::format("update failed and rollback also failed: {} (rollback: {})",
                    rollback->updateError().message(),
                    rollback->rollbackError().message()));
  }
  return wrapError(err, "apply update");
}

}  // namespace korvalen::updater
