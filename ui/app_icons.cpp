// Skin icon set, icon file and shortcut icons.
#include "ui/app_icons.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

#include "platform/app_paths.h"
#include "platform/gui/file_replace.h"
#include "platform/gui/shell_links.h"
#include "ui/logo_art.h"

namespace mml::ui {

namespace {

// Renders a skin's logo as a window icon set and as an ICO file that desktop shortcuts can use.
// For the file, icon_file_image turns the pixmap into an image, write_skin_icon_file encodes it as
// PNG in memory, single_png_ico adds the header, and the shortcuts are repointed once the file has
// been replaced. The pixmap work stays outside the writer, which takes a QImage because pixmaps
// belong to the GUI thread. The two byte writers put the low byte first, as the ICO format
// requires.
void put_le16(QByteArray& out, quint16 v) {
  out.append(static_cast<char>(v & 0xFF));
  out.append(static_cast<char>(v >> 8));
}

// Lowest byte first: 22 becomes the bytes 16 00 00 00 in hex.
void put_le32(QByteArray& out, quint32 v) {
  for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

SkinIconSet make_skin_icon_set(const Skin& skin) {
  SkinIconSet set;
  set.logo = render_logo_pixmap(skin, 256, 0);
  // Leaves both members null, so a caller can test logo alone.
  if (set.logo.isNull()) return set;
  set.icon = QIcon(set.logo);
  for (int size : {40, 24, 16}) set.icon.addPixmap(render_logo_pixmap(skin, size, 0), QIcon::Normal, QIcon::Off);
  return set;
}

QImage icon_file_image(const QPixmap& logo) {
  // The aspect ratio is ignored so that the result is exactly 256 x 256, the size single_png_ico
  // declares whatever image it is given.
  return logo.toImage()
      .convertToFormat(QImage::Format_ARGB32)
      .scaled(256, 256, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray single_png_ico(const QByteArray& png) {
  QByteArray out;
  out.reserve(22 + png.size());
  put_le16(out, 0);  // reserved
  put_le16(out, 1);  // icon
  put_le16(out, 1);  // one image
  out.append('\0');  // width 256
  out.append('\0');  // height 256
  out.append('\0');  // no palette
  out.append('\0');  // reserved
  put_le16(out, 1);  // planes
  put_le16(out, 32);  // bits per pixel
  put_le32(out, static_cast<quint32>(png.size()));
  // Offset of the PNG data: 6 bytes of file header plus 16 bytes for the single directory entry.
  put_le32(out, 22);
  out.append(png);
  return out;
}

QString write_skin_icon_file(const QString& app_data, const QString& skin_key, const QImage& image) {
  const QString folder = app_data + QLatin1Char('/') + QLatin1String(platform::kAppFolderName) + QStringLiteral("/icons");
  if (!QDir().mkpath(folder)) return QString();
  const QString path = QDir(folder).filePath(QStringLiteral("logo_%1.ico").arg(skin_key));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // Encoding goes to memory first, so a failure here returns before an existing icon file is
  // touched.
  if (!image.save(&buffer, "PNG")) return QString();
  if (!platform::replace_file_bytes(path, single_png_ico(png))) return QString();
  // Runs only after the replacement succeeded; the shortcuts are left alone when the write fails.
  refresh_shortcut_icons(path);
  return path;
}

void refresh_shortcut_icons(const QString& icon_path) {
  if (icon_path.isEmpty() || !QFileInfo::exists(icon_path)) return;
  const QString native = QDir::toNativeSeparators(QFileInfo(icon_path).absoluteFilePath());
  for (const auto& folder : {platform::user_desktop_folder(), platform::common_desktop_folder()}) {
    if (!folder) continue;
    const QString shortcut = QDir(*folder).filePath(QLatin1String(platform::kShortcutFileName));
    // Only shortcuts already present are changed, so one the user has deleted is not created
    // again.
    if (QFileInfo::exists(shortcut)) platform::set_shortcut_icon(shortcut, native);
  }
}

}  // namespace mml::ui
