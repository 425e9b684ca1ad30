// Paths never leave the machine: texts sent with usage events (client-log
// messages) have every path replaced by "[路径]".
#pragma once

#include <string>
#include <vector>

namespace mml::app {

// Scans the bytes left to right. A path starts at two backslashes (a network
// path), at a letter followed by ':' and a backslash or '/' (a drive path),
// and at a '/' or "~/" that opens the text or follows a blank, tab, CR, LF,
// quote, apostrophe, '(', '[' or a fullwidth colon (a path of this system). The
// path runs up to, not including, the next blank, tab, CR, LF, ';', ',',
// quote or apostrophe, or to the end of the text.
std::string redact_paths(const std::string& text);

// The same after every occurrence of a path the caller knows (a folder the
// user chose, a file it wrote) has gone whole, with the name that continues
// it up to the end of its line, a quote or ": " (blanks included): the scan
// alone stops at the first blank, so a folder whose name holds one would
// leave its tail. The longest known path goes first; an empty one, "/" and
// one that does not start at "/" or "~" (a relative one as typed) are
// ignored.
std::string redact_paths(const std::string& text, const std::vector<std::string>& known_paths);

}  // namespace mml::app
