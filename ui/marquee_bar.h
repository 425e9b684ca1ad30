// The notice bar: a fixed prefix (maker, product, version) and a viewport in
// which one line moves from right to left: a task's status (still, as a
// pill), else the update banner, else the server's notices in turn, else
// nothing. A click opens the shown line's link. Server texts are shown as
// plain text, and only web links (http, https) are ever opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QFrame>
#include <QString>

#include "foundation/json.h"

class QLabel;
class QTimer;

namespace mml::ui {

class MarqueeBar : public QFrame {
  Q_OBJECT

 public:
  explicit MarqueeBar(QWidget* parent = nullptr);
  ~MarqueeBar() override = default;

  // A non-empty text stops the movement and shows it as a pill at the left;
  // an empty one returns to the banner or the notices.
  void set_status_text(const QString& text);
  // The update and notice state from the cloud configuration document.
  // update_page_url is the web page the update banner opens, as the caller
  // resolved it from the update status; the bar keeps only a web link of it.
  void apply_cloud_config(const mml::Json& config, const std::string& update_page_url);
  void apply_theme();

  // Read-outs for the owner's tests and tools.
  QLabel* line_label() const { return notice_label; }
  QLabel* prefix() const { return prefix_label; }
  QWidget* line_viewport() const { return viewport; }
  const std::string& link() const { return current_link; }
  const std::vector<mml::Json>& accepted_notices() const { return notices; }
  int notice_index() const { return current_index; }
  int line_x() const { return label_x; }
  bool scrolling() const;
  // One 30 ms movement step (the scroll timer's slot).
  void scroll_step();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void show_current();
  void start_scroll();
  void place_label(int x);
  void show_notice(int index);
  void apply_notice_style();
  void apply_status_style();

  QLabel* prefix_label = nullptr;
  QFrame* separator = nullptr;
  QWidget* viewport = nullptr;
  QLabel* notice_label = nullptr;
  QTimer* scroll_timer = nullptr;
  std::vector<mml::Json> notices;
  int current_index = 0;
  int label_x = 0;
  int step = 2;
  std::string current_link;
  std::string update_version;
  bool update_required = false;
  std::string update_page;
  QString status_text;
};

// The maker's web domain in the prefix and the banner.
inline constexpr const char* kMakerDomain = "corvanta.invalid";

// The first web address in text ("http://", "https://" or "www.", any
// case), cut at blanks, quotes, angle brackets and full-width punctuation,
// its tail trimmed; "www." gains "https://". Empty when there is none.
std::string extract_first_link(const std::string& text);
// Removes trailing ".,;:!?)]}" and the full-width "）", "】", "》".
std::string trim_link_tail(std::string link);
// A notice bound in 100 ns units since 1970; nothing when blank or unreadable.
std::optional<std::int64_t> parse_notice_time(const std::string& text);
// The link itself when it is an http or https address, else empty: a link
// from the server must never reach a file or another program's handler.
std::string web_link_only(const std::string& link);

}  // namespace mml::ui
