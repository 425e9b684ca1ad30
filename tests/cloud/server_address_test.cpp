// Server address rules. The test twin's default origin is
// https://127.0.0.1:PORT; the cases are written relative to it.
#include <gtest/gtest.h>

#include "cloud/cloud_constants.h"
#include "cloud/server_address.h"
#include "tests/cloud/cloud_test_constants.h"

namespace mml {
namespace {

class ServerAddress : public ::testing::Test {
 protected:
  void SetUp() override { testing::set_test_server_port(4431); }
  const std::string origin = "https://127.0.0.1:4431";
};

TEST_F(ServerAddress, EveryAddressReducesToTheOneOrigin) {
  ASSERT_EQ(default_server_origin(), origin);
  const char* cases[] = {
      "",
      "   ",
      "/",
      "https://127.0.0.1:4431",
      "  https://127.0.0.1:4431/api/meta?x=1#f///  ",
      "HTTPS://127.0.0.1:4431/Path",
      "127.0.0.1:4431",           // bare host gets https://
      "http://127.0.0.1:4431",    // plain HTTP form of the origin
      "https://127.0.0.1:4432",   // another port
      "https://127.0.0.1",        // default port
      "https://cloud.example.invalid",
      "ftp://127.0.0.1:4431",
      "https://user@127.0.0.1:4431.evil.invalid",
      "not a url at all",
  };
  for (const char* url : cases) {
    EXPECT_EQ(normalize_server_base_url(url), origin) << url;
    EXPECT_EQ(canonical_server_base_url(url), origin) << url;
  }
}

TEST_F(ServerAddress, LegacyAddressesMapToTheDefaultOrigin) {
  for (const char* url : {"http://127.0.0.1:8780", "https://127.0.0.1:8780/", "http://localhost:8780",
                          "https://localhost:8780", " https://api.tabrix.invalid:8443 ", "http://service.tabrix.invalid",
                          "https://service.tabrix.invalid//"}) {
    EXPECT_EQ(canonical_server_base_url(url), origin) << url;
  }
}

TEST(ServerAddressProduct, ConstantsAreConsistent) {
  // The origin is a bare https origin; a second normalisation changes nothing.
  testing::set_test_server_port(4431);
  EXPECT_EQ(normalize_server_base_url(default_server_origin()), default_server_origin());
}

TEST(NormalizeLineEndings, GivesTrimmedLfText) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\r\nb\rc\nd", "a\nb\nc\nd"},
      {" \r\n\tkey\r\n\r\n ", "key"},
      {"a\r", "a"},        // trailing CR is trimmed as white space
      {"a\r\r\nb", "a\n\nb"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_line_endings(in), out) << in;
}

TEST_F(ServerAddress, DownloadPageLinksStayOnTheOrigin) {
  const std::string product_page = origin + "/product/Tabrix/download";
  const std::pair<std::string, std::string> cases[] = {
      {origin + "/download/?v=2.1.11&x=%20", origin + "/download?v=2.1.11&x=%20"},
      {"  " + origin + "/download  ", origin + "/download"},
      {origin + "/Download", origin + "/Download"},
      {origin + "/product/TABRIX/download/", origin + "/product/TABRIX/download"},
      {"HTTPS://127.0.0.1:4431/download", origin + "/download"},
      {"", product_page},
      {"https://other.invalid/download", product_page},
      {"https://127.0.0.1:44310/download", product_page},  // origin is only a prefix of the host part
      {"https://127.0.0.1:4431.evil.invalid/download", product_page},
      {origin + "/downloads", product_page},
      {origin + "/product/other/download", product_page},
      {origin, product_page},
      {"https://127.0.0.1:44", product_page},  // shorter than the origin
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(software_download_page_url(in), out) << in;
}

}  // namespace
}  // namespace mml
