// The skin table. Every colour and number below is stored exactly as the
// product's skins define it; the accent shades are derived when a record is
// made.
#include "ui/skin.h"

#include <QColor>

namespace mml::ui {

namespace {

// One skin's stored values, in the order of the record's fields.
struct SkinValues {
  const char* colors[60];
  const char* art_colors[47];
  double art_numbers[4];  // rain base, rain span, particle base, particle span
  double busy_logo_opacity;
};

// clang-format off
const SkinValues kValues[6] = {
    // deepblue
    {{
         "#061223", "#08182e", "#0c213e", "#102947", "#0d1e35", "#132944",
         "#081627", "#1a4562", "#15364f", "#4ad7f3", "#2b6d8c", "#173a53",
         "#1788bc", "#15779f", "#0b1f37", "#102742", "#132944", "#173958",
         "#0b1c31", "#ecfbff", "#c3e8f4", "#8fb6c9", "#6d8ea5", "#5f8196",
         "#8fdff0", "#4ad7f3", "#74e3f8", "#0d1930", "#28516f", "#2876b5",
         "#1b3048", "#101f31", "#274158", "#0b1726", "#17283b", "#20364d",
         "#f5fbff", "#d9e9f5", "#081020", "#1a3a5c", "#06111d", "#8a020711",
         "#020711", "#0b1d34", "#271b09", "#00e6a8", "#00b987", "#ff8f8f",
         "#8a3038", "#ffc850", "#8a6420", "#4fc3f7", "#256b93", "#8ab4c7",
         "#31556c", "#79f0ff", "#ffcf66", "#d9b766", "#070d22", "#04070f",
     },
     {
         "#070d22", "#060a1c", "#04070f", "#384878FF", "#2E7C5CFF", "#1FFF5CB8",
         "#c9d6e4", "#88b4c2", "#405EB4CD", "#c6cfe0", "#8a9cc4", "#386E8CCD",
         "#cfc6dc", "#9d8fbd", "#38AA8CD2", "#dce8ff", "#BFD2E0FF", "#9996B4FF",
         "#6ee9ff", "#c9a6ff", "#2ee6d6", "#7c5cff", "#A602040C", "#6ee9ff",
         "#7c5cff", "#ff5cb8", "#4d8bff", "#2ee6d6", "#b07bff", "#12040710",
         "#2EE6D6", "#4D8BFF", "#7C5CFF", "#FF5CB8", "#3fdcff", "#6a7bff",
         "#d86bff", "#ff6bb0", "#e9f9ff", "#d6e1ff", "#eedcff", "#0b5cab",
         "#5b3fd0", "#9b2fd0", "#1fb2dd", "#8a5cf0", "#404FD8EE",
     },
     {0.05, 0.2, 0.15, 0.55},
     0.45},
    // pearl
    {{
         "#f3f6fb", "#eaf0f8", "#ffffff", "#e6edf6", "#ffffff", "#eaf1f8",
         "#ffffff", "#bccfe3", "#d5e0ed", "#0083a8", "#6fbfd9", "#d9f0f8",
         "#0a86b0", "#0a7399", "#e2e9f2", "#d9e3ef", "#e9f0f8", "#cfe9f4",
         "#ffffff", "#142a3d", "#33506a", "#5f7a90", "#8ca0b3", "#7b93a8",
         "#007c9e", "#0083a8", "#0aa0c8", "#ffffff", "#c0d2e4", "#6fbfd9",
         "#e4edf6", "#f2f7fb", "#d3e0ee", "#e9f0f7", "#e1eaf3", "#cdddec",
         "#16304a", "#41586b", "#ffffff", "#bccfe3", "#ffffff", "#5c1c3046",
         "#233648", "#f4f9fd", "#fff6e9", "#0a9d72", "#0aa87a", "#e0464a",
         "#d9535a", "#b5760a", "#d6952f", "#0a86b0", "#3f9fc4", "#5f7a90",
         "#90a6b9", "#0083a8", "#b5760a", "#b5812f", "#f4f8fc", "#e4ebf3",
     },
     {
         "#f4f8fc", "#edf2f9", "#e4ebf3", "#1A0083A8", "#146E5ABE", "#12DC6EAA",
         "#1c3a52", "#0c4660", "#330C4660", "#26335a", "#1d3f73", "#2E283C78",
         "#3a2a5e", "#4a2f7a", "#2E4A2F7A", "#2c4a66", "#B8466482", "#805A82A0",
         "#0a86b0", "#7a6fc0", "#0a86b0", "#7a6fc0", "#476E87A5", "#0a86b0",
         "#6a5fc8", "#d05a98", "#3f7fc0", "#1a9a86", "#8a6fc0", "#1FE4EBF3",
         "#14AAC8", "#3C78D2", "#8C5AD2", "#DC6EAA", "#3fdcff", "#6a7bff",
         "#d86bff", "#ff6bb0", "#d8f2fa", "#ccd9f2", "#e6d4f4", "#0b5cab",
         "#5b3fd0", "#9b2fd0", "#1fb2dd", "#8a5cf0", "#4D35C3DA",
     },
     {0.03, 0.15, 0.12, 0.45},
     0.8},
    // obsidian
    {{
         "#000000", "#060607", "#101012", "#17181a", "#0b0b0d", "#151517",
         "#0a0a0b", "#26262a", "#1c1c1f", "#38d6f5", "#1f7a92", "#0e2a34",
         "#0f86a8", "#0c718f", "#131316", "#101013", "#151517", "#143038",
         "#0a0a0b", "#f2f2f2", "#cfcfcf", "#9a9a9a", "#66666a", "#5e5e63",
         "#7ce0f8", "#38d6f5", "#7ce4fa", "#0f0f11", "#2c2c31", "#1f7a92",
         "#222226", "#141416", "#26262a", "#0b0b0d", "#1c1c1f", "#28282c",
         "#f5f5f5", "#d4d4d6", "#0a0a0b", "#2c2c31", "#03131a", "#9c000000",
         "#000000", "#0e1518", "#241a08", "#19e3a5", "#00b386", "#ff8585",
         "#8a3038", "#ffc850", "#8a6420", "#4fc3f7", "#256b93", "#9a9a9a",
         "#32485a", "#6fe7fb", "#ffcf66", "#d9b766", "#08080b", "#000000",
     },
     {
         "#08080b", "#040406", "#000000", "#2938D6F5", "#1A5C5CFF", "#12FF5CB8",
         "#bfe0e8", "#6fb8c8", "#385AC8DC", "#c2cce0", "#7e92bc", "#336E82BE",
         "#cec2de", "#9a8cc0", "#33A082CD", "#d8e8f5", "#B3C8D7E6", "#8CA5A5C3",
         "#38d6f5", "#9a8ff0", "#38d6f5", "#7c8cff", "#CC000000", "#38d6f5",
         "#6a7bff", "#e85cb8", "#4d8bff", "#2ee6d6", "#a07bff", "#17000000",
         "#38D6F5", "#4D8BFF", "#7C5CFF", "#FF5CB8", "#3fdcff", "#6a7bff",
         "#d86bff", "#ff6bb0", "#e9f9ff", "#d6e1ff", "#eedcff", "#0b5cab",
         "#5b3fd0", "#9b2fd0", "#1fb2dd", "#8a5cf0", "#3838D6F5",
     },
     {0.04, 0.18, 0.13, 0.5},
     0.45},
    // forest
    {{
         "#07150e", "#091f15", "#0c2a1c", "#103624", "#0b2317", "#103222",
         "#06130c", "#1f5a3c", "#18492f", "#34d99a", "#208a62", "#123d29",
         "#0f9966", "#0c8257", "#0b2116", "#102c1d", "#103222", "#15482f",
         "#0a1d13", "#ecfdf4", "#c4ecd7", "#8fc4a5", "#6c9a7e", "#5f9276",
         "#86efac", "#34d99a", "#76ebb8", "#0c2117", "#2a664b", "#208a62",
         "#1b4530", "#102c1d", "#285840", "#0a1c13", "#173a28", "#204a34",
         "#f2fdf8", "#d5eadd", "#08160e", "#1f5a3c", "#042017", "#8e021009",
         "#020a06", "#0a2418", "#2a200a", "#34d99a", "#0aa87a", "#ff8585",
         "#8a3038", "#ffc850", "#8a6420", "#5cc8eb", "#1f7a5e", "#8fc4a5",
         "#2f5a45", "#5fe6b0", "#ffcf66", "#d9b766", "#071c11", "#030b07",
     },
     {
         "#071c11", "#05140d", "#030b07", "#2934D99A", "#175AC8BE", "#126EBEEB",
         "#c4e6d6", "#82c0a0", "#385AC8A0", "#c0dcd8", "#82b4ac", "#3364BEB4",
         "#bcdde2", "#7ea8b8", "#336EAFC3", "#d4f0e2", "#B3C3E4D4", "#8078B496",
         "#34d99a", "#5cc8eb", "#34d99a", "#5cc8eb", "#A6020A06", "#34d99a",
         "#2ee6c8", "#5cc8eb", "#7ee8a0", "#1aa878", "#8ad0b0", "#1404100A",
         "#34D99A", "#2EC8BE", "#5AB4EB", "#96E6BE", "#2ee6c8", "#34d99a",
         "#7ee8a0", "#5cc8eb", "#eafaf4", "#cfeee6", "#dcf0f6", "#0c5f6e",
         "#1a7a5c", "#2e8a50", "#1aa08c", "#5cc8eb", "#3D34D99A",
     },
     {0.04, 0.18, 0.13, 0.5},
     0.45},
    // violet
    {{
         "#0d0716", "#120a20", "#1a0f2e", "#221539", "#160c28", "#20123a",
         "#0b0612", "#45306f", "#362457", "#9b6dff", "#6a3fd0", "#2d1a52",
         "#7a4fe0", "#6a3fd0", "#150d26", "#1c1133", "#20123a", "#33205c",
         "#120a20", "#efe9df", "#d9ceef", "#a08fc9", "#78669f", "#7a679f",
         "#b99df5", "#9b6dff", "#b58dff", "#1a0f2e", "#4a3380", "#6a3fd0",
         "#2e1c50", "#1e1236", "#3e2a66", "#130b24", "#291848", "#372257",
         "#f4efe6", "#ded4ee", "#0f0819", "#45306f", "#1d0f3d", "#8e0a0516",
         "#080310", "#170d2e", "#2e2110", "#34e0a8", "#0a9d72", "#ff8585",
         "#8a3038", "#ffc850", "#8a6420", "#8ec5ff", "#3a5fa8", "#a08fc9",
         "#42306a", "#b58dff", "#ffcf66", "#d9b766", "#150b28", "#080414",
     },
     {
         "#150b28", "#0f0820", "#080414", "#339B6DFF", "#21785AFF", "#1AE664D2",
         "#d4c8ee", "#a090c8", "#38A082E1", "#c6ccee", "#909cd0", "#33828CD7",
         "#e0c4e8", "#b48cc8", "#33BE78D2", "#e6dcf5", "#B8D6C8EE", "#80A082C8",
         "#a678ff", "#e86bd8", "#a678ff", "#e86bd8", "#B305020C", "#a678ff",
         "#7c8cff", "#e86bd8", "#5cc8ff", "#b07bff", "#d05cff", "#140A0416",
         "#A678FF", "#7C8AFF", "#D86BFF", "#FF6BBE", "#a678ff", "#7c8cff",
         "#d86bff", "#ff6bb0", "#f1eaff", "#e0d8fa", "#f4dcf4", "#3f2fa8",
         "#7a3fd0", "#a23fd0", "#7c5cf0", "#c05cf0", "#42A678FF",
     },
     {0.05, 0.19, 0.14, 0.52},
     0.45},
    // amber
    {{
         "#160d05", "#1e1207", "#2a1a0c", "#35210f", "#241608", "#301e0d",
         "#140c04", "#6b4522", "#54361c", "#f0a028", "#a86a20", "#4a2e12",
         "#c07f1d", "#a86a1c", "#1f1306", "#281a0b", "#301e0d", "#463013",
         "#1a1006", "#f7ead8", "#eed9bd", "#c2a582", "#94795c", "#8a6d4e",
         "#f0b565", "#f0a028", "#f5c063", "#241608", "#6f4824", "#a86a20",
         "#3c2710", "#2a1b0c", "#553818", "#1b1006", "#3a2510", "#4a3016",
         "#fdf4e8", "#ecd9bd", "#140c04", "#6b4522", "#331b04", "#8e0c0602",
         "#0d0602", "#2a1a0a", "#33210a", "#34d399", "#0a9d72", "#ff8f8f",
         "#8a3038", "#ffc850", "#8a6420", "#7dd3fc", "#256b93", "#c2a582",
         "#553e22", "#f2b86a", "#ffcf66", "#d9b766", "#201206", "#0e0802",
     },
     {
         "#201206", "#180e04", "#0e0802", "#2EF0A028", "#1ADC783C", "#14FFC86E",
         "#e8d8c0", "#c0a482", "#33DCAA64", "#ecd8b8", "#c8a878", "#2ED7AA6E",
         "#f0dcbe", "#d0b088", "#2EE6B978", "#f0e0c8", "#B8E1CDAF", "#80BE9664",
         "#f2b13c", "#e88a4a", "#f2b13c", "#e88a4a", "#A6080401", "#f2b13c",
         "#f0a028", "#e8c87a", "#e08a4a", "#f8d088", "#d9b766", "#14100802",
         "#F2B13C", "#F08C32", "#EEC878", "#FFD796", "#f8d088", "#f2b13c",
         "#e88a4a", "#f5c063", "#fdf4e4", "#f6e6cc", "#f8ecd8", "#8a4a0c",
         "#b5760a", "#c07f1d", "#d98a3c", "#f2b13c", "#40F2B13C",
     },
     {0.04, 0.18, 0.13, 0.5},
     0.45},
};
// clang-format on

struct SkinNames {
  const char* key;
  const char* display_name;
  const char* description;
  bool dark;
};
const SkinNames kNames[6] = {
    {"deepblue", "深空蓝", "深邃蓝黑，经典默认", true},
    {"pearl", "珍珠白", "清爽明亮，日间办公", false},
    {"obsidian", "曜石黑", "纯黑极客，专注夜间", true},
    {"forest", "松野绿", "墨绿护眼，沉静自然", true},
    {"violet", "暮山紫", "暮山烟紫，典雅神秘", true},
    {"amber", "暮光橙", "暖橙暮光，温润柔和", true},
};

void assign_art(SkinArt& art, const char* const (&c)[47]) {
  art.background_top = c[0];
  art.background_middle = c[1];
  art.background_bottom = c[2];
  art.glow_top = c[3];
  art.glow_left = c[4];
  art.glow_right = c[5];
  art.letters[0].top = c[6];
  art.letters[0].bottom = c[7];
  art.letters[0].halo = c[8];
  art.letters[1].top = c[9];
  art.letters[1].bottom = c[10];
  art.letters[1].halo = c[11];
  art.letters[2].top = c[12];
  art.letters[2].bottom = c[13];
  art.letters[2].halo = c[14];
  art.subtitle_text = c[15];
  art.maker_text = c[16];
  art.maker_rule = c[17];
  art.bracket_start = c[18];
  art.bracket_end = c[19];
  art.rule_start = c[20];
  art.rule_end = c[21];
  art.vignette = c[22];
  art.rain_colors[0] = c[23];
  art.rain_colors[1] = c[24];
  art.rain_colors[2] = c[25];
  art.rain_colors[3] = c[26];
  art.rain_colors[4] = c[27];
  art.rain_colors[5] = c[28];
  art.rain_backdrop = c[29];
  art.particle_ramp[0] = c[30];
  art.particle_ramp[1] = c[31];
  art.particle_ramp[2] = c[32];
  art.particle_ramp[3] = c[33];
  art.ring_colors[0] = c[34];
  art.ring_colors[1] = c[35];
  art.ring_colors[2] = c[36];
  art.ring_colors[3] = c[37];
  art.core_colors[0] = c[38];
  art.core_colors[1] = c[39];
  art.core_colors[2] = c[40];
  art.badge_text_colors[0] = c[41];
  art.badge_text_colors[1] = c[42];
  art.badge_text_colors[2] = c[43];
  art.star_colors[0] = c[44];
  art.star_colors[1] = c[45];
  art.outline = c[46];
}

}  // namespace

Skin make_skin(Skin base, const std::string& key, const std::string& display_name,
               const std::string& description, bool dark) {
  base.key = key;
  base.display_name = display_name;
  base.description = description;
  base.dark = dark;
  const QColor accent = QColor::fromString(QString::fromStdString(base.colors[9]));
  base.accent_shades[ACCENT_HIGHLIGHT] = accent.lighter(185).name().toStdString();
  base.accent_shades[ACCENT_LIGHT] = accent.lighter(145).name().toStdString();
  base.accent_shades[ACCENT_MID] = accent.lighter(112).name().toStdString();
  base.accent_shades[ACCENT_DEEP] = accent.darker(140).name().toStdString();
  return base;
}

void build_skin_table(std::vector<Skin>& table) {
  for (int s = 0; s < 6; ++s) {
    const SkinValues& v = kValues[s];
    Skin base;
    for (int i = 0; i < 60; ++i) base.colors[i] = v.colors[i];
    assign_art(base.art, v.art_colors);
    base.art.rain_alpha_base = v.art_numbers[0];
    base.art.rain_alpha_span = v.art_numbers[1];
    base.art.particle_alpha_base = v.art_numbers[2];
    base.art.particle_alpha_span = v.art_numbers[3];
    base.busy_logo_opacity = v.busy_logo_opacity;
    const SkinNames& n = kNames[s];
    table.push_back(make_skin(std::move(base), n.key, n.display_name, n.description, n.dark));
  }
}

const std::vector<Skin>& skins() {
  static const std::vector<Skin> table = [] {
    std::vector<Skin> built;
    build_skin_table(built);
    return built;
  }();
  return table;
}

const Skin* find_skin(const std::string& key) {
  for (const Skin& skin : skins())
    if (skin.key == key) return &skin;
  return nullptr;
}

}  // namespace mml::ui
