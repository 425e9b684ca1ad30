// Desktop shortcuts. The product's shortcut "Tabrix.lnk" is, on this
// desktop, the launcher file "Tabrix.desktop" on the user's desktop; there
// is no desktop common to all users. Changing a shortcut's icon rewrites the
// Icon= entry of its [Desktop Entry] group and keeps every other byte.
#pragma once

#include <optional>

#include <QString>

namespace mml::platform {

inline constexpr const char* kShortcutFileName = "Tabrix.desktop";

// The user's desktop folder; nothing when the query fails.
std::optional<QString> user_desktop_folder();
// The desktop shared by all users; there is none here, so always nothing.
std::optional<QString> common_desktop_folder();

// Points the shortcut's icon at icon_path (made absolute). The file must be
// a regular file (a symbolic link is left alone), writable by its owner, and
// hold a [Desktop Entry] group; its Icon= line there gets the new value, or
// one is added at the end of the group. The file is replaced atomically with
// its mode kept. False when nothing was changed.
bool set_shortcut_icon(const QString& shortcut_path, const QString& icon_path);

}  // namespace mml::platform
