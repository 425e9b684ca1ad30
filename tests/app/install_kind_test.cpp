// Install kind from the temporary folder and the desktop entries.
#include "app/update/install_kind.h"

#include <gtest/gtest.h>

#include "tests/app/app_env_fixture.h"

namespace mml::app {
namespace {

namespace fs = std::filesystem;

// Builds programs and desktop entries below the `root` and `tmp` folders of the base fixture, so
// each answer depends on files the test wrote itself.
class InstallKindTest : public testing::AppEnvTest {
 protected:
  // An executable file at p (the checks resolve real paths).
  fs::path program(const fs::path& p) {
    write_text(p, "#!/bin/sh\n");
    return p;
  }
  std::string entry(const std::string& name, const fs::path& location) {
    // The location is written as given, without normalising, so a case can pass a path such as
    // "…/bin/./".
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nX-Tabrix-InstallLocation=" + location.string() +
           "\n";
  }
  fs::path machine_entries() const { return root / "machine" / "applications"; }
  fs::path user_entries() const { return root / "home" / "share" / "applications"; }
};

TEST_F(InstallKindTest, TemporaryFolderMakesAPortableCopy) {
  EXPECT_EQ(detect_install_kind_of(program(tmp / "sfx" / "x" / "tabrix")), InstallKind::portable);
  // Directly in the folder counts too, and a link resolves to where it points.
  EXPECT_EQ(detect_install_kind_of(program(tmp / "tabrix")), InstallKind::portable);
  fs::create_directories(root / "links");
  // The link lies outside the temporary folder and points into it. Compared as text, the path
  // would count as outside; the portable answer needs the link resolved. The program it reaches is
  // the one written by the first check.
  fs::create_directory_symlink(tmp / "sfx", root / "links" / "to-sfx");
  EXPECT_EQ(detect_install_kind_of(root / "links" / "to-sfx" / "x" / "tabrix"), InstallKind::portable);
}

TEST_F(InstallKindTest, OnlyWholeEqualElementsCountAsInsideTheTemporaryFolder) {
  // A sibling whose name starts like the folder, and a letter-case variant.
  EXPECT_EQ(detect_install_kind_of(program(root / "tmpx" / "tabrix")), InstallKind::standalone);
  // Each of these programs has no desktop entry either, which leaves standalone as the answer.
  EXPECT_EQ(detect_install_kind_of(program(root / "TMP" / "tabrix")), InstallKind::standalone);
  EXPECT_EQ(detect_install_kind_of(program(root / "tabrix")), InstallKind::standalone);
}

// An empty path cannot be resolved to a file, and the answer then is installed, not standalone.
TEST_F(InstallKindTest, UnresolvableExecutableCountsAsInstalled) {
  EXPECT_EQ(detect_install_kind_of(fs::path()), InstallKind::installed);
}

TEST_F(InstallKindTest, DesktopEntryNamingTheFolderMakesAnInstalledCopy) {
  // The entry has to name the program's own folder, ".../Tabrix/bin". The "another folder" case
  // names its parent, ".../Tabrix", and does not count even though the program lies below it.
  const fs::path exe = program(root / "opt" / "Tabrix" / "bin" / "tabrix");
  struct Case {
    const char* name;
    fs::path folder;
    std::string file_text;
    InstallKind kind;
  };
  // The name only has to contain the product name in its exact letter case: "Tabrix 2.1.10" and
  // "My\sTabrix" match, "tabrix" does not. Name and location both have to come from the [Desktop
  // Entry] group, and a translated Name[...] does not stand in for Name.
  const Case cases[] = {
      {"machine entry", machine_entries(), entry("Tabrix 2.1.10", exe.parent_path()), InstallKind::installed},
      {"user entry", user_entries(), entry("Tabrix", exe.parent_path()), InstallKind::installed},
      {"location with a trailing slash and dot", user_entries(),
       entry("Tabrix", exe.parent_path().string() + "/./"), InstallKind::installed},
      {"escaped blank in the name", user_entries(),
       "[Desktop Entry]\nName=My\\sTabrix\nX-Tabrix-InstallLocation=" + exe.parent_path().string() + "\n",
       InstallKind::installed},
      {"name without the product", user_entries(), entry("Other tool", exe.parent_path()), InstallKind::standalone},
      {"product name in another letter case", user_entries(), entry("tabrix", exe.parent_path()),
       InstallKind::standalone},
      {"another folder", user_entries(), entry("Tabrix", root / "opt" / "Tabrix"), InstallKind::standalone},
      {"missing folder", user_entries(), entry("Tabrix", root / "gone"), InstallKind::standalone},
      {"no install location", user_entries(), "[Desktop Entry]\nName=Tabrix\n", InstallKind::standalone},
      {"translated name only", user_entries(),
       "[Desktop Entry]\nName[zh_CN]=Tabrix\nName=Other\nX-Tabrix-InstallLocation=" + exe.parent_path().string() +
           "\n",
       InstallKind::standalone},
      {"keys of another group", user_entries(),
       "[Desktop Entry]\nName=Other\n[Desktop Action x]\nName=Tabrix\nX-Tabrix-InstallLocation=" +
           exe.parent_path().string() + "\n",
       InstallKind::standalone},
  };
  for (const auto& c : cases) {
    // Both folders are emptied so that the case's entry is the only one; a matching entry left
    // from an earlier case would turn the standalone cases into installed.
    fs::remove_all(machine_entries());
    fs::remove_all(user_entries());
    write_text(c.folder / "tabrix.desktop", c.file_text);
    EXPECT_EQ(detect_install_kind_of(exe), c.kind) << c.name;
  }
}

TEST_F(InstallKindTest, OnlyDesktopFilesAreRecords) {
  const fs::path exe = program(root / "opt" / "bin" / "tabrix");
  // The text would match in a .desktop file, so only the file's extension can make the answer
  // standalone.
  write_text(user_entries() / "tabrix.txt", entry("Tabrix", exe.parent_path()));
  EXPECT_EQ(detect_install_kind_of(exe), InstallKind::standalone);
  // An entry without usable keys must be passed over and must not end the search, since the valid
  // one beside it still has to be found.
  write_text(user_entries() / "a.desktop", "garbage\n");
  write_text(user_entries() / "b.desktop", entry("Tabrix", exe.parent_path()));
  EXPECT_EQ(detect_install_kind_of(exe), InstallKind::installed);
}

TEST_F(InstallKindTest, EntryFoldersFollowTheXdgVariables) {
  // The relative and the empty element are dropped, and the slash at the end of "/m2/" does not
  // show in the result. The machine folders come first, in the order of the variable, and the
  // user's folder last.
  set_env("XDG_DATA_DIRS", "/m1:relative::/m2/");
  set_env("XDG_DATA_HOME", "/u");
  EXPECT_EQ(install_entry_folders(),
            (std::vector<fs::path>{"/m1/applications", "/m2/applications", "/u/applications"}));
  // Unset rather than empty, to reach the defaults: the two /usr folders for the machine, and a
  // folder below HOME for the user.
  unset_env("XDG_DATA_DIRS");
  unset_env("XDG_DATA_HOME");
  set_env("HOME", "/h");
  EXPECT_EQ(install_entry_folders(), (std::vector<fs::path>{"/usr/local/share/applications",
                                                             "/usr/share/applications",
                                                             "/h/.local/share/applications"}));
}

}  // namespace
}  // namespace mml::app
