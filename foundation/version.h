// The product's version, shown by "--version" and sent with every server request.
#pragma once

namespace mml {

inline constexpr const char* kAppVersion = "2.1.10";

}  // namespace mml
