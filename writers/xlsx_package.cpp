// XML parts of the XLSX package (see xlsx_package.h).
#include "writers/xlsx_package.h"

#include "writers/xlsx_cells.h"

namespace mml {
namespace {

// Builds the fixed and list-like XML parts of an XLSX package by joining strings. The parts refer
// to each other by name and number: content types and relationships list the files, and the
// workbook points to its sheets through relationship ids. The sheet count given to the content
// types and the workbook relationships must therefore equal the number of names given to the
// workbook part. The shared-string part can be streamed, and a worksheet gets only its opening and
// closing here, with the rows written between them by the caller.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
constexpr const char* kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr const char* kPackageRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kOfficeRelsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kExtendedPropsNs = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
constexpr const char* kVariantTypesNs = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
constexpr const char* kCorePropsNs = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
// Goes into the property parts without escaping, so it must hold no ampersand or angle bracket.
constexpr const char* kApplicationName = "Tabrix";

const std::string kRelOfficeDocument = std::string(kOfficeRelsNs) + "/officeDocument";
// This relationship type is built on the package namespace, unlike the other four, which use the
// office one.
const std::string kRelCoreProperties = std::string(kPackageRelsNs) + "/metadata/core-properties";
const std::string kRelExtendedProperties = std::string(kOfficeRelsNs) + "/extended-properties";
const std::string kRelWorksheet = std::string(kOfficeRelsNs) + "/worksheet";
const std::string kRelSharedStrings = std::string(kOfficeRelsNs) + "/sharedStrings";

// Nothing is escaped here; the callers pass only constants and generated numbers.
std::string relationship(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
}

// Part names are absolute and begin with a slash, while relationship targets in this package are
// relative.
std::string override_element(const std::string& part, const std::string& content_type) {
  return "<Override PartName=\"" + part + "\" ContentType=\"" + content_type + "\"/>";
}

}  // namespace

std::string xlsx_content_types_part(std::size_t sheet_count) {
  std::string x = kDeclaration;
  x += "<Types xmlns=\"" + std::string(kContentTypesNs) + "\">";
  // The defaults go by file extension; an override below takes precedence for the part it names.
  x += "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>";
  x += "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  x += override_element("/xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
  // Listed whatever the sheets contain, as is its relationship in the workbook, so the package
  // needs this part even when there are no shared strings.
  x += override_element("/xl/sharedStrings.xml",
                        "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
  // Sheet files are numbered from 1, the same numbers that xlsx_workbook_rels_part() uses in its
  // targets.
  for (std::size_t i = 1; i <= sheet_count; ++i) {
    if (i > 1) x += "\n";
    x += override_element("/xl/worksheets/sheet" + std::to_string(i) + ".xml",
                          "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
  }
  x += override_element("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  x += override_element("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
  x += "</Types>";
  return x;
}

std::string xlsx_package_rels_part() {
  std::string x = kDeclaration;
  x += "<Relationships xmlns=\"" + std::string(kPackageRelsNs) + "\">";
  x += relationship("rId1", kRelOfficeDocument, "xl/workbook.xml");
  x += relationship("rId2", kRelCoreProperties, "docProps/core.xml");
  x += relationship("rId3", kRelExtendedProperties, "docProps/app.xml");
  x += "</Relationships>";
  return x;
}

std::string xlsx_workbook_part(const std::vector<std::u32string>& sheet_names) {
  std::string x = kDeclaration;
  // The r prefix is declared here because each sheet element below carries an r:id attribute.
  x += "<workbook xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" + std::string(kOfficeRelsNs) + "\"><sheets>";
  for (std::size_t i = 0; i < sheet_names.size(); ++i) {
    // One number serves as both sheetId and relationship id, so the first name gets sheetId 1 and
    // rId1, which leads to sheet1.xml. The order of the names is thus the order of the sheet
    // files.
    const std::string n = std::to_string(i + 1);
    // Applications decode "_xHHHH_" runs in sheet names as they do in cells.
    x += "<sheet name=" + xml_attribute_value(escape_escape_shaped_runs(sheet_names[i])) + " sheetId=\"" + n +
         "\" r:id=\"rId" + n + "\"/>";
  }
  x += "</sheets></workbook>";
  return x;
}

std::string xlsx_workbook_rels_part(std::size_t sheet_count) {
  std::string x = kDeclaration;
  x += "<Relationships xmlns=\"" + std::string(kPackageRelsNs) + "\">";
  for (std::size_t i = 1; i <= sheet_count; ++i) {
    const std::string n = std::to_string(i);
    // Targets are relative to the folder of the workbook, so worksheets/sheet1.xml means
    // /xl/worksheets/sheet1.xml.
    x += relationship("rId" + n, kRelWorksheet, "worksheets/sheet" + n + ".xml");
  }
  // Takes the first id after the sheets: with three sheets they hold rId1 to rId3 and the shared
  // strings get rId4. A fixed id could collide with that of a sheet.
  x += relationship("rId" + std::to_string(sheet_count + 1), kRelSharedStrings, "sharedStrings.xml");
  x += "</Relationships>";
  return x;
}

std::string xlsx_app_part() {
  std::string x = kDeclaration;
  x += "<Properties xmlns=\"" + std::string(kExtendedPropsNs) + "\" xmlns:vt=\"" + std::string(kVariantTypesNs) +
       "\"><Application>" + kApplicationName + "</Application></Properties>";
  return x;
}

std::string xlsx_core_part() {
  std::string x = kDeclaration;
  x += "<cp:coreProperties xmlns:cp=\"" + std::string(kCorePropsNs) +
       "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\""
       " xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  // No creation or modification time is written, so this part has the same bytes in every run.
  x += "<dc:creator>" + std::string(kApplicationName) + "</dc:creator>";
  x += "<cp:lastModifiedBy>" + std::string(kApplicationName) + "</cp:lastModifiedBy>";
  x += "</cp:coreProperties>";
  return x;
}

std::string xlsx_shared_strings_part(const std::vector<std::u32string_view>& strings, std::int64_t reference_count) {
  std::string part;
  // Collects the streamed pieces, so both forms of the part have identical content.
  write_xlsx_shared_strings_part(strings, reference_count, [&part](std::string_view piece) { part += piece; });
  return part;
}

// Writes the strings in the order given, and cells refer to them by position counted from 0, so
// the order must match the indices used in the sheets. Each string must be stripped and not empty,
// as append_xlsx_text_element() requires.
void write_xlsx_shared_strings_part(const std::vector<std::u32string_view>& strings, std::int64_t reference_count,
                                    const std::function<void(std::string_view)>& write) {
  constexpr std::size_t kPieceBytes = 256 * 1024;
  std::string x = kDeclaration;
  // count is the number of cells that refer to the table and uniqueCount the number of its
  // entries: cells a, a, b give 3 and 2.
  x += "<sst xmlns=\"" + std::string(kMainNs) + "\" count=\"" + std::to_string(reference_count) +
       "\" uniqueCount=\"" + std::to_string(strings.size()) + "\">";
  for (std::u32string_view s : strings) {
    x += "<si>";
    append_xlsx_text_element(x, s);
    x += "</si>";
    // Tested after a whole item, so a piece may exceed 262,144 bytes by part of the last item but
    // never splits an element or a UTF-8 sequence.
    if (x.size() >= kPieceBytes) {
      // The piece views a buffer that is cleared right afterwards, so the callback must use or
      // copy it before returning.
      write(x);
      x.clear();
    }
  }
  x += "</sst>";
  // The last piece is written even for an empty list, which still yields a complete part.
  write(x);
}

std::string xlsx_worksheet_head() {
  // Rows are to follow directly, and the part is well formed only once xlsx_worksheet_tail() has
  // been added.
  return std::string(kDeclaration) + "<worksheet xmlns=\"" + kMainNs + "\"><sheetData>";
}

std::string xlsx_worksheet_tail() { return "</sheetData></worksheet>"; }

}  // namespace mml
