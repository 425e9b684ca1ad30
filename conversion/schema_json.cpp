/*
 * Turns report schemas into a JSON array of objects, re-encoding their UTF-32 names as UTF-8; an
 * empty list gives an empty array.
 */
#include "conversion/schema_json.h"

#include <utility>

#include "foundation/encoding.h"

namespace mml {

Json report_schemas_json(const std::vector<ReportSchema>& schemas) {
  Json list = Json::array();
  for (const ReportSchema& schema : schemas) {
    Json item = Json::object();
    item.set("command", utf32_to_utf8(schema.command));
    item.set("report_name", utf32_to_utf8(schema.report_name));
    item.set("columns", utf8_string_array(schema.columns));
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace mml
