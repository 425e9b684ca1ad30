// The six colour skins: one immutable record per skin in a process-wide
// table built once on first use. A record holds the 60 palette colours, four
// accent shades and the colours and numbers of the procedural brand art
// (logo, splash, taskbar water icon). Which skin is current lives in
// active_palette.h.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace mml::ui {

// Colours and numbers of the brand art. Colour strings are #rrggbb or
// #AARRGGBB (alpha first).
struct SkinArt {
  struct Letter {
    std::string top;
    std::string bottom;
    std::string halo;
  };

  std::string background_top;
  std::string background_middle;
  std::string background_bottom;
  std::string glow_top;
  std::string glow_left;
  std::string glow_right;
  std::array<Letter, 3> letters;
  std::string subtitle_text;
  std::string maker_text;
  std::string maker_rule;
  std::string bracket_start;
  std::string bracket_end;
  std::string rule_start;
  std::string rule_end;
  std::string vignette;
  std::array<std::string, 6> rain_colors;
  std::string rain_backdrop;
  double rain_alpha_base = 0.05;
  double rain_alpha_span = 0.2;
  std::array<std::string, 4> particle_ramp;
  double particle_alpha_base = 0.15;
  double particle_alpha_span = 0.55;
  std::array<std::string, 4> ring_colors;
  std::array<std::string, 3> core_colors;
  std::array<std::string, 3> badge_text_colors;
  std::array<std::string, 2> star_colors;
  std::string outline;
};

// Indexes of Skin::accent_shades.
enum AccentShade { ACCENT_HIGHLIGHT = 0, ACCENT_LIGHT = 1, ACCENT_MID = 2, ACCENT_DEEP = 3 };

struct Skin {
  std::string key;
  std::string display_name;
  std::string description;
  bool dark = true;
  std::array<std::string, 60> colors;  // entry i is palette slot i
  std::array<std::string, 4> accent_shades;  // derived from colors[9]
  SkinArt art;
  double busy_logo_opacity = 0.45;
};

// The table in menu order; the first record ("deepblue") is the fallback
// wherever a key names no skin. Built once, thread-safely, on first call.
const std::vector<Skin>& skins();

// The record whose key has exactly these bytes, or null.
const Skin* find_skin(const std::string& key);

// Sets the four named fields and derives the accent shades from colors[9].
Skin make_skin(Skin base, const std::string& key, const std::string& display_name,
               const std::string& description, bool dark);

// Appends the six records in table order.
void build_skin_table(std::vector<Skin>& table);

}  // namespace mml::ui
