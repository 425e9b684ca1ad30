// The painted logo and the brand-art helpers.
#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>

#include "ui/logo_art.h"
#include "ui/skin.h"
#include "ui_test_support.h"

namespace mml::ui {
namespace {

using test::UiTest;

TEST(LogoArt, ParseColorTable) {
  struct Case {
    const char* text;
    bool valid;
    QRgb rgba;
  };
  // In the eight-digit form the alpha comes first, so "#80FF0000" is red at alpha 0x80. Three
  // digits are doubled each, which makes "#0f0" full green, and colour names are accepted. A digit
  // outside the hexadecimal range or a count such as five makes the colour invalid.
  const Case cases[] = {
      {"#80FF0000", true, qRgba(255, 0, 0, 0x80)}, {"#ff0000", true, qRgba(255, 0, 0, 255)},
      {"#0f0", true, qRgba(0, 255, 0, 255)},       {"#8a020711", true, qRgba(2, 7, 17, 0x8a)},
      {"red", true, qRgba(255, 0, 0, 255)},        {"#80GG0000", false, 0},
      {"", false, 0},                              {"#12345", false, 0},
  };
  for (const Case& c : cases) {
    const QColor color = parse_color(c.text);
    EXPECT_EQ(color.isValid(), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(color.rgba(), c.rgba) << c.text;
    }
  }
}

TEST_F(UiTest, GlowSpritesAreCachedByRadiusAndColour) {
  // The sizes fit a side of 2 * (radius + 1), with radii below 1 treated as 1: radius 9 gives 20,
  // and 1, 0 and -3 all give 4. A sprite is thus never empty for these inputs.
  for (int radius : {0, -3, 1}) {
    const QPixmap sprite = cached_glow_pixmap(QColor(10, 20, 30, 200), radius);
    EXPECT_EQ(sprite.size(), QSize(4, 4)) << radius;
  }
  const QPixmap a = cached_glow_pixmap(QColor(10, 20, 30, 200), 9);
  EXPECT_EQ(a.size(), QSize(20, 20));
  // Equal cache keys mean the same pixmap data, so the second call did not paint again. One step
  // of alpha in the next line is already a different entry.
  EXPECT_EQ(a.cacheKey(), cached_glow_pixmap(QColor(10, 20, 30, 200), 9).cacheKey());
  EXPECT_NE(a.cacheKey(), cached_glow_pixmap(QColor(10, 20, 30, 201), 9).cacheKey());
  const QImage image = a.toImage();
  EXPECT_GT(qAlpha(image.pixel(10, 10)), qAlpha(image.pixel(3, 10)));  // fades from the centre
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

TEST_F(UiTest, FadeScalesAlphaClamped) {
  QPixmap source(8, 8);
  source.fill(QColor(200, 100, 50, 255));
  struct Case {
    double opacity;
    int alpha;
  };
  // Half of 255 is 127.5, so 128 is expected with a tolerance of 1 for rounding. Factors outside 0
  // to 1 are clamped and neither brighten nor wrap around.
  const Case cases[] = {{1.5, 255}, {1.0, 255}, {0.5, 128}, {0.0, 0}, {-1.0, 0}};
  for (const Case& c : cases) {
    const QImage faded = fade_pixmap(source, c.opacity).toImage();
    EXPECT_NEAR(qAlpha(faded.pixel(4, 4)), c.alpha, 1) << c.opacity;
  }
  EXPECT_TRUE(fade_pixmap(QPixmap(), 0.5).isNull());
  EXPECT_EQ(source.toImage().pixelColor(0, 0).alpha(), 255);  // the source is untouched
}

TEST_F(UiTest, LogoIsATransparentCorneredTileAtEverySize) {
  for (const Skin& skin : skins()) {
    for (int size : {16, 24, 40, 41, 102, 256}) {
      const QImage logo = render_logo_pixmap(skin, size, 0).toImage();
      ASSERT_EQ(logo.size(), QSize(size, size));
      EXPECT_EQ(qAlpha(logo.pixel(0, 0)), 0) << skin.key << " " << size;  // outside the rounded tile
      // In the middle column, three pixels above the lower edge, the tile must be fully opaque, at
      // the smallest size as well.
      EXPECT_EQ(qAlpha(logo.pixel(size / 2, size - 3)), 255) << skin.key << " " << size;
    }
  }
}

TEST_F(UiTest, LogoAnimatesWithTime) {
  const Skin& skin = skins().front();
  const QImage still = render_logo_pixmap(skin, 102, 0).toImage();
  EXPECT_NE(still, render_logo_pixmap(skin, 102, 1.3).toImage());
  // For size 0 either a null pixmap or one without width is accepted.
  EXPECT_TRUE(render_logo_pixmap(skin, 0, 0).isNull() || render_logo_pixmap(skin, 0, 0).width() == 0);
}

TEST_F(UiTest, BadgeRingTurnsOnceEveryFiveSeconds) {
  const SkinArt& art = skins().front().art;
  // Paints on a new transparent image for every call, so two results can be compared pixel by
  // pixel.
  auto badge = [&](double angle) {
    QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // t = 0 keeps the halo off, so only the angle differs.
    paint_ai_badge(p, QRectF(10, 10, 60, 60), QRectF(16, 16, 48, 48), angle, 0, art, false, 8, 6, 20);
    return image;
  };
  EXPECT_EQ(badge(0), badge(360));
  EXPECT_NE(badge(0), badge(45));
}

TEST_F(UiTest, ResourceLogoIsThePaintedDeepblueLogo) {
  QFile file(":/assets/mml_logo.png");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QImage resource = QImage::fromData(file.readAll()).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(resource.size(), QSize(512, 512));
  // Rounded, transparent corners and the deepblue background inside.
  EXPECT_EQ(qAlpha(resource.pixel(0, 0)), 0);
  // Six rows above the lower edge in the middle column, where the background gradient has nearly
  // reached its bottom colour; the tolerance covers the rest. The reference is the first entry of
  // skins(), so changing the order there affects this test.
  const QColor bottom = resource.pixelColor(256, 505);
  EXPECT_LE(test::color_distance(bottom, parse_color(skins().front().art.background_bottom)), 24);
}

}  // namespace
}  // namespace mml::ui
