// Desktop launcher files as shortcuts.
#include "platform/gui/shell_links.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/gui/file_replace.h"

namespace mml::platform {

namespace {

// A line without its end ("\n" or "\r\n"), with the end kept aside.
struct Line {
  QByteArray text;
  QByteArray end;
};

// Joining text and end of the lines in order gives back exactly the input bytes, which is what
// lets the caller keep everything it does not edit. Empty input gives no lines.
QList<Line> split_lines(const QByteArray& bytes) {
  QList<Line> lines;
  qsizetype start = 0;
  while (start < bytes.size()) {
    qsizetype nl = bytes.indexOf('\n', start);
    if (nl < 0) {
      lines.append({bytes.mid(start), QByteArray()});
      break;
    }
    qsizetype text_end = nl;
    // For "Icon=a\r\n", nl is 7 and text_end drops to 6, so text is "Icon=a" and end is "\r\n".
    // The check against start keeps an empty line from looking at a byte before its own beginning.
    if (text_end > start && bytes[text_end - 1] == '\r') --text_end;
    lines.append({bytes.mid(start, text_end - start), bytes.mid(text_end, nl + 1 - text_end)});
    start = nl + 1;
  }
  return lines;
}

bool is_group_header(const QByteArray& line) { return line.trimmed().startsWith('['); }

// "Icon=..." or "Icon =...", not a localised "Icon[xx]=".
bool is_icon_key(const QByteArray& line) {
  const QByteArray t = line.trimmed();
  if (!t.startsWith("Icon")) return false;
  // "Icon =x" leaves "=x" and matches; "Icon[de]=x" leaves "[de]=x" and "IconTheme=x" leaves
  // "Theme=x", so neither does.
  const QByteArray rest = t.mid(4).trimmed();
  return rest.startsWith('=');
}

}  // namespace

std::optional<QString> user_desktop_folder() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

std::optional<QString> common_desktop_folder() { return std::nullopt; }

bool set_shortcut_icon(const QString& shortcut_path, const QString& icon_path) {
  const QByteArray native = QFile::encodeName(shortcut_path);
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link fails the regular-file test instead of
  // passing as its target.
  if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Root may write anything; the owner's write bit is the user's intent.
  if ((st.st_mode & S_IWUSR) == 0 || ::access(native.constData(), W_OK) != 0) return false;

  QFile file(shortcut_path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  file.close();

  QList<Line> lines = split_lines(bytes);
  qsizetype group = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (lines[i].text.trimmed() == "[Desktop Entry]") {
      group = i;
      break;
    }
  }
  if (group < 0) return false;

  const QByteArray value = QFile::encodeName(QDir::toNativeSeparators(QFileInfo(icon_path).absoluteFilePath()));
  // An added line takes the line ending of the group header, so a file with "\r\n" endings stays
  // uniform.
  const QByteArray line_end = lines[group].end.isEmpty() ? QByteArray("\n") : lines[group].end;
  qsizetype last_entry = group;
  bool replaced = false;
  // The scan stops at the next group, whose own Icon= must stay. last_entry passes over blank
  // lines: with the header at 0, "Name=x" at 1, a blank at 2 and another group at 3, a new entry
  // goes in at 2, before the blank.
  for (qsizetype i = group + 1; i < lines.size() && !is_group_header(lines[i].text); ++i) {
    if (!lines[i].text.trimmed().isEmpty()) last_entry = i;
    if (!replaced && is_icon_key(lines[i].text)) {
      lines[i].text = "Icon=" + value;
      replaced = true;
    }
  }
  if (!replaced) {
    // Without this, a last line that lacks its newline would run together with the added entry.
    if (lines[last_entry].end.isEmpty()) lines[last_entry].end = line_end;
    lines.insert(last_entry + 1, {"Icon=" + value, line_end});
  }

  QByteArray out;
  out.reserve(bytes.size() + value.size() + 8);
  for (const Line& line : lines) out += line.text + line.end;
  // An icon that is already set counts as success, without rewriting the file.
  if (out == bytes) return true;
  return replace_file_bytes(shortcut_path, out, static_cast<int>(st.st_mode & 07777));
}

}  // namespace mml::platform
