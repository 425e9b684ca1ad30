// The workbook part's sheet list: names must read back exactly in
// spreadsheet applications, which decode "_xHHHH_" runs in sheet names too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writers/xlsx_package.h"

namespace mml {
namespace {

TEST(XlsxWorkbookPart, SheetNameAttributes) {
  struct Case {
    const char* name;
    std::u32string sheet;
    std::string attribute;
  };
  const std::vector<Case> cases = {
      {"plain_in_apostrophes", U"Report", "name='Report'"},
      {"escape_shaped_run_keeps_its_underscore", U"_x0041_", "name='_x005F_x0041_'"},
      {"run_inside_a_name_with_apostrophe", U"it's _x00e9_", "name=\"it's _x005F_x00e9_\""},
      {"not_escape_shaped", U"_x41_ a_b", "name='_x41_ a_b'"},
      {"entities_still_escaped", U"R&D <1>", "name='R&amp;D &lt;1&gt;'"},
  };
  for (const Case& c : cases) {
    const std::string part = xlsx_workbook_part({c.sheet});
    EXPECT_NE(part.find("<sheet " + c.attribute + " sheetId=\"1\" r:id=\"rId1\"/>"), std::string::npos)
        << c.name << ": " << part;
  }
}

}  // namespace
}  // namespace mml
