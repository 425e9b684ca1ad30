// The channel's error log, skill_errors.log: what a job's user has to find
// after the answer is gone (an unexpected failure under the error id its
// answer quotes, what a job did to the files a killed run left).
#pragma once

#include <filesystem>
#include <string>

namespace mml {

// <local application data>/Tabrix/logs/skill_errors.log
std::filesystem::path skill_error_log_path();
// One entry "[time] head\ndetails\n\n", one append write, never through a
// link. The details are bounded: every value between ": " separators longer
// than 1 KiB, and the whole text past 16 KiB, keeps its start followed by
// "…[<its length> bytes]". A log that would grow past 1 MiB is first turned
// over into skill_errors.log.1 (replacing the one before), so the two hold
// at most about 2 MiB. Never throws.
void append_skill_error_log(const std::string& head, const std::string& details);

}  // namespace mml
