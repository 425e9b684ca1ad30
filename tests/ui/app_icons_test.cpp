// The skin icon file and the desktop shortcut icons.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>

#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/gui/shell_links.h"
#include "ui/app_icons.h"
#include "tests/support/file_permissions_enforced.h"
#include "ui/skin.h"
#include "ui_test_support.h"

namespace mml::ui {
namespace {

using test::UiTest;

// A missing or unreadable file gives an empty array, the same as an empty file, so callers compare
// the result with content that is not empty.
QByteArray read_all(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs that; a failed open ends this helper only, and the
// calling test goes on. The file is flushed and closed as it goes out of scope, so the bytes can
// be read back at once.
void write_all(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

class IconTest : public UiTest {
 protected:
  QString desktop_file() const { return home() + "/Desktop/Tabrix.desktop"; }
  // The result of find_skin is dereferenced unchecked, so the name must be that of a known skin.
  QImage forest_image() const { return icon_file_image(make_skin_icon_set(*find_skin("forest")).logo); }
};

TEST_F(IconTest, IconSetCarriesTheFourSizes) {
  const SkinIconSet set = make_skin_icon_set(*find_skin("pearl"));
  ASSERT_FALSE(set.logo.isNull());
  EXPECT_EQ(set.logo.size(), QSize(256, 256));
  QList<QSize> sizes = set.icon.availableSizes();
  // Other sizes in the icon would pass; just these four must be there.
  for (const QSize& s : {QSize(256, 256), QSize(40, 40), QSize(24, 24), QSize(16, 16)}) EXPECT_TRUE(sizes.contains(s));
  const QImage image = icon_file_image(set.logo);
  EXPECT_EQ(image.size(), QSize(256, 256));
  EXPECT_EQ(image.format(), QImage::Format_ARGB32);
}

TEST_F(IconTest, IcoFileHoldsOnePng) {
  const QString path = write_skin_icon_file(app_data(), "forest", forest_image());
  ASSERT_EQ(path, app_data() + "/Tabrix/icons/logo_forest.ico");
  const QByteArray bytes = read_all(path);
  // Guards the fixed offsets read below: 14 + 4 + 4 = 22 bytes come before the PNG, which must not
  // be empty.
  ASSERT_GT(bytes.size(), 22);
  // The length is given because the bytes begin with a zero, at which a plain C string would end.
  const QByteArray head("\x00\x00\x01\x00\x01\x00\x00\x00\x00\x00\x01\x00\x20\x00", 14);
  EXPECT_EQ(bytes.left(14), head);
  // Lowest byte first: 34 12 00 00 gives 0x1234, or 4660. The quint8 casts stop a byte from 0x80
  // up from being sign-extended over the others, and the last one is widened to quint32 so its
  // shift cannot reach an int's sign bit.
  const quint32 length = static_cast<quint8>(bytes[14]) | static_cast<quint8>(bytes[15]) << 8 |
                         static_cast<quint8>(bytes[16]) << 16 | static_cast<quint32>(static_cast<quint8>(bytes[17])) << 24;
  EXPECT_EQ(length, static_cast<quint32>(bytes.size() - 22));
  // 0x16 is 22, the offset at which the next check finds the PNG signature.
  EXPECT_EQ(bytes.mid(18, 4), QByteArray("\x16\x00\x00\x00", 4));
  EXPECT_EQ(bytes.mid(22, 8), QByteArray("\x89PNG\r\n\x1a\n", 8));
  const QImage png = QImage::fromData(bytes.mid(22), "PNG");
  EXPECT_EQ(png.size(), QSize(256, 256));
  QImageReader ico(path, "ico");
  const QImage through_ico = ico.read();
  EXPECT_EQ(through_ico.size(), QSize(256, 256)) << ico.errorString().toStdString();
  // No stray temporary files beside it.
  EXPECT_EQ(QDir(app_data() + "/Tabrix/icons").entryList(QDir::Files | QDir::Hidden), QStringList{"logo_forest.ico"});
}

TEST_F(IconTest, ShortcutGetsTheIconAndKeepsEverythingElse) {
  struct Case {
    const char* name;
    QByteArray before;
    QByteArray after;  // with %1 for the icon path; empty: unchanged
  };
  // Just the plain Icon key of the [Desktop Entry] group may change, not Icon[zh] or another
  // group's Icon. An added line goes before the blank line that closes the group and takes the
  // file's own line ends.
  const Case cases[] = {
      {"icon replaced",
       "# launcher\n[Desktop Entry]\nName=Tabrix\nIcon=old\nIcon[zh]=keep\nExec=/opt/tabrix %f\n\n[Desktop Action x]\nIcon=other\n",
       "# launcher\n[Desktop Entry]\nName=Tabrix\nIcon=%1\nIcon[zh]=keep\nExec=/opt/tabrix %f\n\n[Desktop Action x]\nIcon=other\n"},
      {"icon added at the end of the group",
       "[Desktop Entry]\r\nName=Tabrix\r\nExec=tabrix\r\n\r\n[Other]\r\nKey=1\r\n",
       "[Desktop Entry]\r\nName=Tabrix\r\nExec=tabrix\r\nIcon=%1\r\n\r\n[Other]\r\nKey=1\r\n"},
      {"no line end at the end", "[Desktop Entry]\nName=Tabrix", "[Desktop Entry]\nName=Tabrix\nIcon=%1\n"},
      {"not a launcher", "[Something]\nIcon=old\n", ""},
  };
  const QString icon_path = write_skin_icon_file(app_data(), "forest", forest_image());
  ASSERT_FALSE(icon_path.isEmpty());
  for (const Case& c : cases) {
    write_all(desktop_file(), c.before);
    // An unusual mode, so that a rewrite that fell back to default permissions would show in the
    // check below.
    chmod(QFile::encodeName(desktop_file()).constData(), 0750);
    refresh_shortcut_icons(icon_path);
    // arg() fills %1 but leaves the %f of the Exec line, since a place marker needs a digit.
    const QByteArray expected = c.after.isEmpty() ? c.before : QString::fromUtf8(c.after).arg(icon_path).toUtf8();
    EXPECT_EQ(read_all(desktop_file()), expected) << c.name;
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(desktop_file()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << c.name;
  }
}

TEST_F(IconTest, LinkedOrReadOnlyShortcutsAreLeftAlone) {
  const QString icon_path = write_skin_icon_file(app_data(), "forest", forest_image());
  const QByteArray launcher = "[Desktop Entry]\nName=Tabrix\n";
  const QString target = home() + "/elsewhere.desktop";
  write_all(target, launcher);
  ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(desktop_file()).constData()), 0);
  refresh_shortcut_icons(icon_path);
  EXPECT_EQ(read_all(target), launcher);
  // Needed beside the content check: replacing the link with a regular file would leave the
  // target's bytes as they were.
  EXPECT_TRUE(QFileInfo(desktop_file()).isSymLink());

  // Removes the link, not its target; otherwise write_all would write through it into
  // elsewhere.desktop.
  QFile::remove(desktop_file());
  write_all(desktop_file(), launcher);
  chmod(QFile::encodeName(desktop_file()).constData(), 0444);
  refresh_shortcut_icons(icon_path);
  EXPECT_EQ(read_all(desktop_file()), launcher);

  // An empty path and a file that does not exist: these calls pass by returning.
  refresh_shortcut_icons(QString());
  refresh_shortcut_icons(home() + "/missing.ico");
}

// A write that fails half-way (a file-size limit in a child process, the
// limit's signal ignored) leaves the earlier icon whole and the shortcut as
// it was.
TEST_F(IconTest, FailedWriteKeepsTheEarlierFile) {
  const QString earlier_path = write_skin_icon_file(app_data(), "forest", forest_image());
  ASSERT_FALSE(earlier_path.isEmpty());
  const QByteArray earlier = read_all(earlier_path);
  const QByteArray launcher = "[Desktop Entry]\nName=Tabrix\n";
  write_all(desktop_file(), launcher);

  // Noise does not compress: its icon is bigger than the limit allows.
  QImage noisy(256, 256, QImage::Format_ARGB32);
  // A fixed seed gives the same pixels, and so the same icon, on each run.
  std::mt19937 random(7);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) noisy.setPixel(x, y, random() | 0xFF000000u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal would kill the child; ignored, it lets the write fail with an error
    // the code can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // Half the earlier icon's size: for one of 10,000 bytes, writing stops at 5,000. Set after the
    // fork, it does not bind the test process.
    const rlimit limit{static_cast<rlim_t>(earlier.size() / 2), static_cast<rlim_t>(earlier.size() / 2)};
    setrlimit(RLIMIT_FSIZE, &limit);
    const QString written = write_skin_icon_file(app_data(), "forest", noisy);
    // Skips the exit handlers and static destructors copied from the test process. Status 0 means
    // the write was refused.
    _exit(written.isEmpty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have been refused";
  EXPECT_EQ(read_all(earlier_path), earlier);
  EXPECT_EQ(read_all(desktop_file()), launcher);
  EXPECT_EQ(QDir(app_data() + "/Tabrix/icons").entryList(QDir::Files | QDir::Hidden), QStringList{"logo_forest.ico"});
}

TEST_F(IconTest, ReadOnlyFolderKeepsTheEarlierFile) {
  const QString path = write_skin_icon_file(app_data(), "forest", forest_image());
  const QByteArray earlier = read_all(path);
  const QByteArray folder = QFile::encodeName(app_data() + "/Tabrix/icons");
  {
    mml::testing::FilePermissionsEnforced permissions;
    if (!permissions.enforced()) GTEST_SKIP() << "folder permissions cannot be enforced here";
    // Bars new, renamed or removed entries but leaves the icon file's own mode alone, so the
    // refusal expected next comes from the folder.
    chmod(folder.constData(), 0555);
    // The pixels are uninitialised, which does not matter here; the image must only not be null,
    // as that is refused for another reason.
    EXPECT_TRUE(write_skin_icon_file(app_data(), "forest", QImage(256, 256, QImage::Format_ARGB32)).isEmpty());
    chmod(folder.constData(), 0755);
  }
  EXPECT_EQ(read_all(path), earlier);
}

TEST_F(IconTest, NothingWithoutAFolderOrAnImage) {
  EXPECT_TRUE(write_skin_icon_file(app_data(), "forest", QImage()).isEmpty());
  // A regular file where a folder is needed: nothing can be created below it, even by root, and
  // the valid image leaves the path as the one reason to refuse.
  write_all(home() + "/afile", "x");
  EXPECT_TRUE(write_skin_icon_file(home() + "/afile", "forest", forest_image()).isEmpty());
}

}  // namespace
}  // namespace mml::ui
