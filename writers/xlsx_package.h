// The small parts of an XLSX package: content types, relationships, the
// workbook with its sheet list, document properties and the shared-string
// part. Each function returns one complete XML part as UTF-8; elements follow
// each other without whitespace.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mml {

std::string xlsx_content_types_part(std::size_t sheet_count);
std::string xlsx_package_rels_part();
std::string xlsx_workbook_part(const std::vector<std::u32string>& sheet_names);
std::string xlsx_workbook_rels_part(std::size_t sheet_count);
std::string xlsx_app_part();
std::string xlsx_core_part();
std::string xlsx_shared_strings_part(const std::vector<std::u32string_view>& strings, std::int64_t reference_count);
// The same part handed to `write` in pieces of a few hundred KiB, for a
// table too large to hold twice more (as the part and as its compressed copy).
void write_xlsx_shared_strings_part(const std::vector<std::u32string_view>& strings, std::int64_t reference_count,
                                    const std::function<void(std::string_view)>& write);

// The opening of a worksheet part up to and including <sheetData>.
std::string xlsx_worksheet_head();
// Closes what xlsx_worksheet_head opened.
std::string xlsx_worksheet_tail();

}  // namespace mml
