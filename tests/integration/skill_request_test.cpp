// The request executor's front: version gate, dispatch, request members,
// input collection and the small helpers every action uses.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>

#include "integration/parse_action.h"
#include "integration/preflight_scan.h"
#include "integration/request_fields.h"
#include "integration/skill_request.h"
#include "tests/cloud/local_store_fixture.h"
#include "tests/support/file_permissions_enforced.h"

namespace {

namespace fs = std::filesystem;
using mml::Json;

class SkillRequest : public mml::testing::LocalStoreTest {
 protected:
  // Values convert to Json on the way in, so one case can mix text, numbers and booleans.
  static Json request(std::initializer_list<std::pair<const char*, Json>> members) {
    Json r = Json::object();
    for (const auto& [key, value] : members) r.set(key, value);
    return r;
  }
  // The parent folders are made first because an ofstream creates none. Opening truncates, so the
  // file ends up with exactly the given number of bytes.
  void touch(const fs::path& p, std::size_t bytes = 0) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
  }
};

// The version gate answers before the action is looked at. A case that ends in unsupported_action
// therefore shows that its versions passed.
TEST_F(SkillRequest, VersionGateAndDispatch) {
  struct Case {
    const char* name;
    Json req;
    const char* code;
    const char* mismatched;  // compact JSON of "mismatched_components", or ""
  };
  const Case cases[] = {
      {"no skill version: the field is missing", request({{"action", "scan"}}), "skill_version_required", ""},
      {"blank skill version", request({{"action", "scan"}, {"skill_version", "  "}}), "skill_version_required", ""},
      {"mcp without its version", request({{"skill_version", "2.1.10"}, {"integration", " MCP "}}),
       "integration_upgrade_required", "[\"MCP Server\"]"},
      {"both", request({{"skill_version", "2.1.9"}, {"integration", "mcp"}, {"mcp_server_version", "2.1.11"}}),
       "integration_upgrade_required", "[\"Skill\",\"MCP Server\"]"},
      {"letter first", request({{"skill_version", "v2.1.10"}}), "integration_upgrade_required", "[\"Skill\"]"},
      {"trailing zero passes", request({{"skill_version", " 2.1.10.0 "}, {"action", "dance"}}), "unsupported_action", ""},
      {"leading zero passes", request({{"skill_version", "2.01.10"}}), "unsupported_action", ""},
      {"other integration ignores mcp", request({{"skill_version", "2.1.10"}, {"integration", "bridge"}}),
       "unsupported_action", ""},
  };
  for (const Case& c : cases) {
    const Json r = mml::execute_skill_request(c.req, {});
    EXPECT_EQ(r["code"].as_string(), c.code) << c.name;
    EXPECT_FALSE(r["ok"].as_bool()) << c.name;
    // An empty text starts with its terminator, so the cases without a mismatch list skip these
    // checks.
    if (*c.mismatched) {
      EXPECT_EQ(r["mismatched_components"].dump(), c.mismatched) << c.name;
      EXPECT_EQ(r["latest_version"].as_string(), "2.1.10") << c.name;
      EXPECT_FALSE(r.contains("workflow_stage")) << c.name;
    }
  }
  // The messages are read from rows 0 and 3 of the table, so a row inserted above either one
  // shifts these indices.
  const Json missing = mml::execute_skill_request(cases[0].req, {});
  EXPECT_EQ(missing["message"].as_string(), "请求缺少字段 skill_version（Skill 版本），请填写当前版本 2.1.10。");
  EXPECT_EQ(missing["missing_field"].as_string(), "skill_version");
  const Json both = mml::execute_skill_request(cases[3].req, {});
  EXPECT_EQ(both["message"].as_string(), "Skill, MCP Server 版本不是当前最新版本 v2.1.10，已拒绝AI调用。");
  // A missing action passes the gate too and is reported with nothing after the colon; a given one
  // is echoed trimmed and lower-cased.
  EXPECT_EQ(mml::execute_skill_request(request({{"skill_version", "2.1.10"}}), {})["message"].as_string(),
            "不支持的 Skill 动作：");
  EXPECT_EQ(mml::execute_skill_request(request({{"skill_version", "2.1.10"}, {"action", " DANCE "}}), {})["message"]
                .as_string(),
            "不支持的 Skill 动作：dance");
}

TEST_F(SkillRequest, MembersAndRequestId) {
  // Flags accept real booleans only: the number 1 and the text "true" both read as false. In the
  // other direction, a boolean given where text is expected becomes "True".
  const auto f = mml::read_skill_request_fields(request({{"output_format", " XLSX "},
                                                         {"split_mode", "   "},
                                                         {"compress_output", 1},
                                                         {"select_all_reports", "true"},
                                                         {"ai_model_name", true}}));
  EXPECT_EQ(f.output_format, mml::ExportFormat::xlsx);
  EXPECT_EQ(f.split_mode, std::nullopt);  // blanks are refused later, never defaulted
  EXPECT_FALSE(f.compress_output);
  EXPECT_FALSE(f.select_all_reports);
  EXPECT_EQ(f.ai_model_name, "True");
  EXPECT_EQ(mml::read_skill_request_fields(Json::object()).split_mode, mml::SplitMode::partial);
  // The request's own id is kept, cut to 160 bytes.
  EXPECT_EQ(mml::skill_request_id(request({{"request_id", std::string(200, 'r')}})), std::string(160, 'r'));
  // A cut that would split a character ends before it.
  const std::string chinese = std::string(158, 'r') + "报表";
  // Each of the two characters takes three bytes in UTF-8, so the first would end at byte 161; it
  // is dropped whole and 158 bytes remain.
  EXPECT_EQ(mml::skill_request_id(request({{"request_id", chinese}})), std::string(158, 'r'));
  // Without an id one is generated, and only its shape is checked: 32 lower-case hexadecimal
  // digits.
  const std::string id = mml::skill_request_id(Json::object());
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The request's "output_format" is trimmed and lower-cased, then read as one
// of the three names; a text that names none is refused before anything
// else about the job is looked at, with the same answer whatever the text.
TEST_F(SkillRequest, OutputFormatTable) {
  struct Case {
    const char* name;
    Json format;  // null: the member is left out
    std::optional<mml::ExportFormat> expected;
  };
  // Emptiness is judged before trimming: an empty text means csv like a missing member, while
  // blanks alone are refused. Lower-casing doesn't turn full-width letters into ASCII ones, so
  // those name no format.
  const Case cases[] = {
      {"xlsx", "xlsx", mml::ExportFormat::xlsx},
      {"csv", "csv", mml::ExportFormat::csv},
      {"db", "db", mml::ExportFormat::db},
      {"upper case and blanks", " \tXLSX\n", mml::ExportFormat::xlsx},
      {"mixed case", "Db", mml::ExportFormat::db},
      {"missing means csv", Json(), mml::ExportFormat::csv},
      {"empty means csv", "", mml::ExportFormat::csv},
      {"a number", 3, std::nullopt},
      {"blanks only", "  ", std::nullopt},
      {"unknown", "pdf", std::nullopt},
      {"extension", ".xlsx", std::nullopt},
      {"inner blank", "x lsx", std::nullopt},
      {"full-width letters", "ｃｓｖ", std::nullopt},
  };
  for (const Case& c : cases) {
    Json r = request({{"skill_version", "2.1.10"}, {"action", "parse"}, {"ai_model_name", "m"}});
    if (!c.format.is_null()) r.set("output_format", c.format);
    EXPECT_EQ(mml::read_skill_request_fields(r).output_format, c.expected) << c.name;
    // Valid formats stop here, since executing them would go on into the parse itself.
    if (c.expected) continue;
    // The request names no input files, yet the answer is about the format, which pins the order
    // of the two checks.
    const Json answer = mml::execute_skill_request(r, {});
    EXPECT_EQ(answer["code"].as_string(), "invalid_output_format") << c.name;
    EXPECT_EQ(answer["message"].as_string(), "导出格式仅支持 csv、xlsx 或 db。") << c.name;
    EXPECT_FALSE(answer["ok"].as_bool()) << c.name;
  }
  // Inside, the names are exact: only the request normalises.
  for (const mml::ExportFormat format : mml::kExportFormats) {
    // Each name must read back as its own format, and the extension is that name after a dot.
    EXPECT_EQ(mml::parse_export_format(mml::export_format_name(format)), format);
    EXPECT_EQ(mml::export_format_extension(format), "." + mml::export_format_name(format));
  }
  EXPECT_EQ(mml::parse_export_format("XLSX"), std::nullopt);
  EXPECT_EQ(mml::parse_export_format(" csv"), std::nullopt);
}

TEST_F(SkillRequest, HomeExpansion) {
  set_env("USERPROFILE", "/home/profile");
  set_env("HOME", "/home/plain");
  // USERPROFILE wins while both variables are set; HOME serves once it is gone.
  EXPECT_EQ(mml::expand_home_path(" ~/in "), fs::path("/home/profile/in"));
  EXPECT_EQ(mml::expand_home_path("~"), fs::path("/home/profile"));
  // A backslash after the tilde counts as a separator as well, and stays in the path as written.
  EXPECT_EQ(mml::expand_home_path("~\\in"), fs::path("/home/profile\\in"));
  // A tilde followed by a name is left alone, so such a path needs no home folder and doesn't
  // throw below when neither variable is set.
  EXPECT_EQ(mml::expand_home_path("~other/x"), fs::path("~other/x"));
  unset_env("USERPROFILE");
  EXPECT_EQ(mml::expand_home_path("~/in"), fs::path("/home/plain/in"));
  unset_env("HOME");
  EXPECT_THROW(mml::expand_home_path("~/in"), mml::SkillJobFailed);
  EXPECT_EQ(mml::expand_home_path("~other/x"), fs::path("~other/x"));
  // The byte 0xff never occurs in UTF-8; such text gives an empty path, as does text with an
  // embedded NUL. The explicit length 3 keeps that NUL, where a plain literal would end at it.
  EXPECT_EQ(mml::expand_home_path("bad\xff"), fs::path());
  EXPECT_EQ(mml::expand_home_path(std::string("a\0b", 3)), fs::path());
}

TEST_F(SkillRequest, InputCollection) {
  const fs::path in = root / "in";
  touch(in / "x.TXT", 100);
  touch(in / "x.txt", 300);  // another file here: names compare byte for byte
  touch(in / "y.txt");
  touch(in / "notes.md");
  // A folder with a matching name, which must not be collected as a file.
  fs::create_directories(in / "sub.txt");
  Json files = Json::array();
  files.push_back((in / "x.TXT").string());
  // The folder is listed after one of its own files: x.TXT keeps its first place and isn't added
  // again, and x.txt and y.txt follow. The number, the missing path and notes.md add nothing, even
  // though notes.md is named directly.
  files.push_back(" " + in.string() + " ");
  files.push_back(7);
  files.push_back((root / "missing").string());
  files.push_back((in / "notes.md").string());
  const auto got = mml::collect_request_input_files(request({{"input_files", files}}));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], in / "x.TXT");
  EXPECT_EQ(got[1], in / "x.txt");
  EXPECT_EQ(got[2], in / "y.txt");
  // An empty input_files array still counts as given, so input_path is ignored. Only a value that
  // isn't an array, such as the text below, falls back to input_path.
  EXPECT_TRUE(mml::collect_request_input_files(request({{"input_files", Json::array()}, {"input_path", in.string()}}))
                  .empty());
  EXPECT_EQ(mml::collect_request_input_files(request({{"input_files", "x"}, {"input_path", in.string()}})).size(), 3u);

  // The missing file stays in the count and the names with size 0, so the total is 100 + 300 + 0 =
  // 400 and the largest is 300.
  const Json stats = mml::build_input_statistics({in / "x.TXT", in / "x.txt", root / "gone.txt"});
  EXPECT_EQ(stats.dump(),
            "{\"input_file_count\":3,\"input_file_names\":[\"x.TXT\",\"x.txt\",\"gone.txt\"],\"input_total_bytes\":400,"
            "\"input_total_size\":\"400 字节\",\"max_file_bytes\":300,\"max_file_size\":\"300 字节\","
            "\"requested_file_sizes\":[100,300,0]}");
}

TEST_F(SkillRequest, UnlistableFolderContributesNothing) {
  mml::testing::FilePermissionsEnforced permissions;
  // A user such as root can read a folder whatever its mode, and then the test would prove
  // nothing.
  if (!permissions.enforced()) GTEST_SKIP() << "folder permissions cannot be enforced here";
  const fs::path locked = root / "locked";
  touch(locked / "a.txt");
  fs::permissions(locked, fs::perms::none);
  EXPECT_TRUE(mml::collect_request_input_files(request({{"input_path", locked.string()}})).empty());
  // The rights are given back so that the folder can be listed and removed afterwards. The check
  // above is an EXPECT, so this runs even when it fails.
  fs::permissions(locked, fs::perms::owner_all);
}

TEST(SkillHelpers, ErrorTypeNamesAndByteSizes) {
  EXPECT_EQ(mml::skill_error_type_name(std::invalid_argument("x")), "ValueError");
  // filesystem_error derives from runtime_error, so testing for the base class first would name it
  // RuntimeError.
  EXPECT_EQ(mml::skill_error_type_name(fs::filesystem_error("x", std::error_code())), "FilesystemError");
  EXPECT_EQ(mml::skill_error_type_name(std::runtime_error("x")), "RuntimeError");
  // Units change at multiples of 1024, with 1536 / 1024 giving 1.50 KB. A negative size shows as
  // zero, and GB is the largest unit, so 5 * 1024 GB stays 5120.00 GB.
  const std::pair<std::int64_t, const char*> sizes[] = {
      {-5, "0 字节"},         {0, "0 字节"},           {1023, "1023 字节"},
      {1024, "1.00 KB"},      {1536, "1.50 KB"},       {1048576, "1.00 MB"},
      {1073741824, "1.00 GB"}, {5LL << 40, "5120.00 GB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(mml::format_byte_size(bytes), text) << bytes;
}

}  // namespace
