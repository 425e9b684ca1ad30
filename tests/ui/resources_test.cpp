// The logo travels inside every executable that links the resource bundle.
#include <gtest/gtest.h>

#include <QFile>

#include <cstdint>

TEST(Resources, LogoIsA512PixelSquarePng) {
  QFile logo(QStringLiteral(":/assets/mml_logo.png"));
  ASSERT_TRUE(logo.open(QIODevice::ReadOnly));
  const QByteArray head = logo.read(24);
  ASSERT_EQ(head.size(), 24);
  EXPECT_EQ(head.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
  auto be32 = [&](int at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(head[at + i]);
    return v;
  };
  EXPECT_EQ(be32(16), 512u);  // IHDR width
  EXPECT_EQ(be32(20), 512u);  // IHDR height
}
