/*
 * Tests for release decoding and asset choice. They cover a realistic API payload with extra
 * members, payloads whose members have the wrong type or an integer out of range, asset names per
 * platform, and first-match selection among near-duplicate names. Error texts are compared word
 * for word.
 */
#include "updater/release.h"

#include <gtest/gtest.h>

namespace korvalen::updater {
namespace release_test {

TEST(ReleaseJsonTest, DecodesTheMembersInUseAndIgnoresTheRest) {
  // "body", "author" and the asset's "state" are not decoded, and their presence must not fail the
  // decoding.
  const nlohmann::json json = nlohmann::json::parse(R"({
    "tag_name": "v2.4.0", "prerelease": true, "draft": false,
    "html_url": "https://github.com/tavrune/korvalen-backup/releases/tag/v2.4.0",
    "body": "notes", "author": {"login": "someone"},
    "assets": [
      {"name": "korvalen-collect-linux-amd64", "size": 12345,
       "browser_download_url": "https://example.com/a", "state": "uploaded"},
      {"name": "SHA256SUMS", "size": 10, "browser_download_url": "https://example.com/s"}
    ]})");
  Expected<Release> release = releaseFromJson(json);
  ASSERT_TRUE(release.ok()) << release.error().message();
  EXPECT_EQ(release->tagName, "v2.4.0");
  EXPECT_TRUE(release->prerelease);
  EXPECT_FALSE(release->draft);
  EXPECT_EQ(release->htmlUrl,
            "https://github.com/tavrune/korvalen-backup/releases/tag/v2.4.0");
  ASSERT_EQ(release->assets.size(), 2u);
  EXPECT_EQ(release->assets[0].name, "korvalen-collect-linux-amd64");
  EXPECT_EQ(release->assets[0].size, 12345);
  EXPECT_EQ(release->assets[1].browserDownloadUrl, "https://example.com/s");
}

TEST(ReleaseJsonTest, RejectsMembersOfTheWrongType) {
  // The texts fail at different steps: a number for a string, an object for the asset array, a
  // string for a size, an array for the release, then three sizes that the range check rejects.
  for (const char* text :
       {R"({"tag_name": 5})", R"({"assets": {}})",
        R"({"assets": [{"size": "big"}]})", R"([1, 2])",
        // Beyond 64 bits (parsed as a floating-point number), beyond the
        // signed range, and not whole.
        R"({"assets": [{"size": 3333333333333333333333333333333123}]})",
        R"({"assets": [{"size": 18446744073709551615}]})",
        R"({"assets": [{"size": 1.5}]})"}) {
    // parse accepts every text here, so each failure has to come from releaseFromJson.
    EXPECT_FALSE(releaseFromJson(nlohmann::json::parse(text)).ok()) << text;
  }
}

TEST(PlatformTargetTest, NamesTheAssetAfterBinaryPlatformAndArchitecture) {
  EXPECT_EQ(platformFor("korvalen-collect", "linux", "amd64").assetName,
            "korvalen-collect-linux-amd64");
  EXPECT_EQ(platformFor("korvalen-collect", "linux", "arm64").assetName,
            "korvalen-collect-linux-arm64");
  EXPECT_EQ(platformFor("korvalen-collect", "windows", "amd64").assetName,
            "korvalen-collect-windows-amd64.exe");
  // Only buildOs is checked, because buildArch depends on the machine that compiles the test.
  EXPECT_EQ(std::string(buildOs()), "linux");
}

TEST(AssetChoiceTest, TakesTheFirstExactMatch) {
  Release release;
  release.tagName = "v2.4.0";
  // Near misses come before the match and a duplicate after it: "u1" must win over the ".tar.gz"
  // name and the later "u2", and "s1" over "SHA256SUMS.asc".
  release.assets = {{"korvalen-collect-linux-amd64.tar.gz", "u0", 1},
                    {"korvalen-collect-linux-amd64", "u1", 1},
                    {"korvalen-collect-linux-amd64", "u2", 1},
                    {"SHA256SUMS.asc", "s0", 1},
                    {"SHA256SUMS", "s1", 1}};
  const PlatformTarget target =
      platformFor("korvalen-collect", "linux", "amd64");
  Expected<Asset> asset = selectAsset(target, release);
  ASSERT_TRUE(asset.ok());
  EXPECT_EQ(asset->browserDownloadUrl, "u1");
  Expected<Asset> sums = checksumsAsset(release);
  ASSERT_TRUE(sums.ok());
  EXPECT_EQ(sums->browserDownloadUrl, "s1");
}

TEST(AssetChoiceTest, NamesWhatIsMissing) {
  Release release;
  release.tagName = "v2.4.0";
  // Only the arm64 file is present, so both lookups fail, and their messages name the missing
  // file, the platform and the tag.
  release.assets = {{"korvalen-collect-linux-arm64", "u", 1}};
  Expected<Asset> asset =
      selectAsset(platformFor("korvalen-collect", "linux", "amd64"), release);
  ASSERT_FALSE(asset.ok());
  EXPECT_EQ(asset.error().message(),
            "no release artifact \"korvalen-collect-linux-amd64\" for "
            "linux/amd64 in v2.4.0");
  Expected<Asset> sums = checksumsAsset(release);
  ASSERT_FALSE(sums.ok());
  EXPECT_EQ(sums.error().message(), "release v2.4.0 has no SHA256SUMS asset");
}

}  // namespace release_test
}  // namespace korvalen::updater
