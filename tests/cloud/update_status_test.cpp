// Software-update status, the update-prompt snooze and version comparison.
#include <gtest/gtest.h>

#include "foundation/time_helpers.h"
#include "tests/cloud/local_store_fixture.h"

namespace mml {
namespace {

using testing::LocalStoreTest;

// Checks version comparison directly, then the update status and the prompt snooze by way of the
// saved local state. The status tests save a notice and snooze members through one client, then
// ask a client obtained afterwards, so the saved state is what connects the two steps. Snoozing
// writes three update_prompt_ members, which a later status call honours, ignores or removes
// depending on the notice. The last test covers the cached digest of the executable and uses no
// saved notice.
TEST(CompareVersions, Table) {
  // Missing parts count as 0, so "1.0" equals "1.0.0" and an empty version equals "0.0". Digit
  // runs compare as numbers (10 is above 9), letters compare without case, and a number ranks
  // above letters, which puts "2" over "v2" and "1.0" over "1.0a". A digit run too large for a
  // signed 64-bit integer counts as 0.
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"1.0", "1.0.0", 0},       {"1.0", "1.0a", 1},         {"1.10", "1.9", 1},
      {"2.1.10", "2.1.11", -1},  {"1.0B", "1.0b", 0},        {"2", "v2", 1},
      {"007", "7", 0},           {"1.0-beta", "1.0-alpha", 1}, {"12345678901234567890", "0", 0},
      {"", "0.0", 0},            {"1.0", "1.0.1", -1},       {"abc", "ab", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, so each row also tests the opposite order; equal
    // versions stay 0.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(SplitVersionTokens, DigitAndLetterRuns) {
  // Separators are dropped, leaving v, 2, 1, rc and 03. Letters are lowered, while a number token
  // keeps its original text next to its value: "03" and 3.
  const auto tokens = split_version_tokens("V2.1-RC03");
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_FALSE(tokens[0].is_number);
  EXPECT_EQ(tokens[0].text, "v");
  EXPECT_EQ(tokens[1].number, 2);
  EXPECT_EQ(tokens[3].text, "rc");
  EXPECT_EQ(tokens[4].text, "03");
  EXPECT_EQ(tokens[4].number, 3);
}

class UpdateStatusTest : public LocalStoreTest {
 protected:
  // The state is built from an empty object on each call, so a table row inherits nothing from the
  // row before. A null notice leaves software_update out altogether, and the snooze members sit
  // beside the notice, not inside it.
  void store(const Json& software_update, const Json& snooze = Json::object()) {
    auto client = make_client();
    Json state = Json::object();
    if (!software_update.is_null()) state.set("software_update", software_update);
    for (const auto& [k, v] : snooze.as_object()) state.set(k, v);
    client->save_local_state(state);
  }
  static Json notice(std::initializer_list<std::pair<const char*, Json>> members) {
    Json su = Json::object();
    for (const auto& [k, v] : members) su.set(k, v);
    return su;
  }
  // Takes until as epoch seconds and stores it as ISO text.
  static Json snooze_for(const std::string& version, std::int64_t until) {
    Json s = Json::object();
    s.set("update_prompt_snoozed_until_utc", format_utc_iso8601(until));
    s.set("update_prompt_snooze_count", 2);
    s.set("update_prompt_snoozed_version", version);
    return s;
  }
};

TEST_F(UpdateStatusTest, StatusTable) {
  // Read once for the whole table, so the snooze end expected below matches the stored text
  // exactly.
  const std::int64_t tomorrow = now_epoch_seconds() + 86400;
  const std::int64_t yesterday = now_epoch_seconds() - 86400;
  struct Case {
    const char* name;
    Json su;
    Json snooze;
    bool required, forced, popup, snoozed;
  } cases[] = {
      {"no notice", Json(), Json::object(), false, false, false, false},
      {"newer version, nothing else said", notice({{"version", "2.1.11"}}), Json::object(), true, true, true, false},
      {"required but the offered version is the running one",
       notice({{"version", "2.1.10.0"}, {"update_required", true}}), Json::object(), false, false, false, false},
      {"required as the integer 1", notice({{"update_required", 1}, {"force_update", false}}), Json::object(), true,
       false, true, false},
      {"required as text counts as false", notice({{"version", "9"}, {"update_required", "true"}}), Json::object(),
       false, false, false, false},
      {"older offered version", notice({{"version", "2.1.9"}}), Json::object(), false, false, false, false},
      {"snoozed for this version", notice({{"version", "2.1.11"}, {"force_update", false}}),
       snooze_for("2.1.11", tomorrow), true, false, false, true},
      {"snooze over", notice({{"version", "2.1.11"}, {"force_update", false}}), snooze_for("2.1.11", yesterday), true,
       false, true, false},
      {"a forced update ignores the snooze", notice({{"version", "2.1.11"}}), snooze_for("2.1.11", tomorrow), true,
       true, true, false},
      {"popup disabled even when forced", notice({{"version", "2.1.11"}, {"update_popup_enabled", false}}),
       Json::object(), true, true, false, false},
  };
  for (const auto& c : cases) {
    store(c.su, c.snooze);
    // The padded version and upper-case digest are deliberate input: the status must report them
    // trimmed and lowered.
    const Json s = make_client()->software_update_status(" 2.1.10 ", " ABCDEF ");
    EXPECT_EQ(s["update_required"].bool_value, c.required) << c.name;
    EXPECT_EQ(s["force_update"].bool_value, c.forced) << c.name;
    EXPECT_EQ(s["popup_required"].bool_value, c.popup) << c.name;
    EXPECT_EQ(s["prompt_snoozed"].bool_value, c.snoozed) << c.name;
    EXPECT_EQ(s["reason"].as_string(), c.required ? "version_mismatch" : "") << c.name;
    // The end time is reported only while the snooze is in effect. In the forced row it is still
    // stored, yet the status gives an empty text.
    EXPECT_EQ(s["prompt_snoozed_until"].as_string(), c.snoozed ? format_utc_iso8601(tomorrow) : "") << c.name;
    EXPECT_TRUE(s["strict_version_match"].bool_value) << c.name;
    EXPECT_EQ(s["current_version"].as_string(), "2.1.10") << c.name;
    EXPECT_EQ(s["current_sha256"].as_string(), "abcdef") << c.name;
    // The stored notice's own members pass through.
    EXPECT_EQ(s["version"].dump(), c.su["version"].dump()) << c.name;
  }
}

TEST_F(UpdateStatusTest, SnoozeIsClearedWhenNothingIsRequiredOrTheVersionChanged) {
  const std::int64_t tomorrow = now_epoch_seconds() + 86400;
  // Offering 2.1.10 to a client running 2.1.10 requires nothing, so the snooze goes. Offering
  // 2.1.12 still requires an update, but the snooze was given for 2.1.11 and does not carry over.
  struct Case {
    const char* name;
    Json su;
    bool cleared;
  } cases[] = {
      {"nothing required", notice({{"version", "2.1.10"}}), true},
      {"another version offered", notice({{"version", "2.1.12"}, {"force_update", false}}), true},
      {"same version still offered", notice({{"version", "2.1.11"}, {"force_update", false}}), false},
  };
  for (const auto& c : cases) {
    store(c.su, snooze_for("2.1.11", tomorrow));
    // The result is dropped on purpose: asking for the status also rewrites the saved state, and
    // that effect is checked here.
    make_client()->software_update_status("2.1.10", "");
    const Json state = make_client()->load_local_state();
    EXPECT_EQ(!state.contains("update_prompt_snoozed_until_utc"), c.cleared) << c.name;
    EXPECT_EQ(!state.contains("update_prompt_snooze_count"), c.cleared) << c.name;
    EXPECT_EQ(!state.contains("update_prompt_snoozed_version"), c.cleared) << c.name;
  }
}

TEST_F(UpdateStatusTest, SnoozeDaysAndCount) {
  // Days are cut to a whole number and held between 1 and 365: 3.9 gives 3, 0 gives 1 and 400
  // gives 365. Only an absent setting gives 7; the text "5" gives 1. The new count is the stored
  // one plus 1, where 2.7 counts as 2, true as 1, and text or a negative number as 0.
  struct Case {
    const char* name;
    Json days;  // null: member absent
    Json stored_count;
    std::int64_t expected_days;
    std::int64_t expected_count;
  } cases[] = {
      {"no setting", Json(), Json(), 7, 1},
      {"zero", Json(0), Json(2), 1, 3},
      {"over a year", Json(400), Json(2.7), 365, 3},
      {"a fraction", Json(3.9), Json(true), 3, 2},
      {"text", Json("5"), Json("9"), 1, 1},
      {"negative count", Json(10), Json(-4), 10, 1},
  };
  for (const auto& c : cases) {
    Json su = notice({{"version", " 2.1.11 "}});
    if (!c.days.is_null()) su.set("update_snooze_days", c.days);
    Json snooze = Json::object();
    if (!c.stored_count.is_null()) snooze.set("update_prompt_snooze_count", c.stored_count);
    store(su, snooze);

    const std::int64_t before = now_epoch_seconds();
    const Json r = make_client()->snooze_update_prompt();
    EXPECT_EQ(r["days"].as_int64(), c.expected_days) << c.name;
    EXPECT_EQ(r["count"].as_int64(), c.expected_count) << c.name;
    const auto at = parse_iso8601(r["snoozed_at"].as_string());
    const auto until = parse_iso8601(r["snoozed_until"].as_string());
    ASSERT_TRUE(at && until) << c.name;
    EXPECT_GE(*at, before) << c.name;
    // The difference is exact, 604800 seconds for 7 days, so both times must come from one reading
    // of the clock.
    EXPECT_EQ(*until - *at, c.expected_days * 86400) << c.name;

    const Json state = make_client()->load_local_state();
    EXPECT_EQ(state["update_prompt_snoozed_until_utc"].as_string(), r["snoozed_until"].as_string()) << c.name;
    EXPECT_EQ(state["update_prompt_snooze_count"].as_int64(), c.expected_count) << c.name;
    // The notice holds " 2.1.11 " with spaces; the snooze must store it trimmed.
    EXPECT_EQ(state["update_prompt_snoozed_version"].as_string(), "2.1.11") << c.name;
  }
}

TEST_F(UpdateStatusTest, ExecutableDigestIsComputedOnce) {
  auto client = make_client();
  const std::string first = client->executable_sha256();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(client->executable_sha256(), first);
  // An empty cached value still counts as computed. Hashing again would return 64 characters
  // instead of the empty text.
  client->executable_sha256_cache = "";
  EXPECT_EQ(client->executable_sha256(), "");
}

}  // namespace
}  // namespace mml
