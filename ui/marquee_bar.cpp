// The notice bar.
#include "ui/marquee_bar.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>

#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "foundation/version.h"
#include "ui/active_palette.h"
#include "ui/skin_manager.h"

namespace mml::ui {

namespace {

// Shows one line at a time beside a fixed prefix. A new status text or cloud configuration changes
// the stored state and then goes through show_current, which picks the line, sets current_link and
// the style, and starts or stops the scroll timer. The timer drives scroll_step, which moves the
// line left and, once it has left the viewport, brings in the next notice. A link passes
// web_link_only before it reaches current_link, the only address a click opens.
const QString kJoin = QStringLiteral("  ·  ");

QString maker_parts() {
  return QStringLiteral("柯岚") + kJoin + QLatin1String(kMakerDomain) + kJoin + QStringLiteral("Tabrix") + kJoin;
}

// A member counts as set when it is true or a non-zero integer.
bool is_set(const mml::Json& value) {
  return (value.type == mml::Json::Type::Bool && value.bool_value) ||
         (value.type == mml::Json::Type::Int && value.int_value != 0);
}

std::string text_of(const mml::Json& object, const char* key) {
  return mml::trim_space_tab_newline(object.get_string(key, ""));
}

const char* const kFullWidthStops[] = {"，", "。", "；", "！", "？", "、"};
const char* const kFullWidthTails[] = {"）", "】", "》"};

// Only the letters of text are lowered, so prefix must be given in lower case. A prefix that would
// run past the end of text does not match.
bool starts_with_ci(const std::string& text, std::size_t at, const char* prefix) {
  const std::size_t n = std::char_traits<char>::length(prefix);
  if (at + n > text.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_link_stop(const std::string& text, std::size_t at) {
  const char c = text[at];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '"' || c == '\'' ||
      c == '<' || c == '>')
    return true;
  // The scan moves byte by byte, but a mark begins with a UTF-8 lead byte and so cannot match from
  // the middle of another character. The length 3 is the size of each of these marks in UTF-8.
  for (const char* mark : kFullWidthStops)
    if (text.compare(at, 3, mark) == 0) return true;
  return false;
}

}  // namespace

std::string trim_link_tail(std::string link) {
  // Each pass removes one mark and starts over, so mixed tails go too: from "x】)." first the dot,
  // then ")" and then "】" are cut, and "x" ends the loop.
  while (!link.empty()) {
    const char last = link.back();
    if (std::string_view(".,;:!?)]}").find(last) != std::string_view::npos) {
      link.pop_back();
      continue;
    }
    bool cut = false;
    for (const char* mark : kFullWidthTails) {
      if (link.size() >= 3 && link.compare(link.size() - 3, 3, mark) == 0) {
        link.resize(link.size() - 3);
        cut = true;
        break;
      }
    }
    if (!cut) break;
  }
  return link;
}

std::string extract_first_link(const std::string& text) {
  std::size_t start = std::string::npos;
  for (std::size_t i = 0; i < text.size() && start == std::string::npos; ++i) {
    if (starts_with_ci(text, i, "http://") || starts_with_ci(text, i, "https://") || starts_with_ci(text, i, "www."))
      start = i;
  }
  if (start == std::string::npos) return std::string();
  std::size_t end = start;
  while (end < text.size() && !is_link_stop(text, end)) ++end;
  std::string link = trim_link_tail(text.substr(start, end - start));
  if (starts_with_ci(link, 0, "www.")) link = "https://" + link;
  return link;
}

std::string web_link_only(const std::string& link) {
  if (starts_with_ci(link, 0, "http://") || starts_with_ci(link, 0, "https://")) {
    const QUrl url(QString::fromStdString(link), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
      return link;
  }
  return std::string();
}

std::optional<std::int64_t> parse_notice_time(const std::string& text) {
  const std::string trimmed = mml::trim_space_tab_newline(text);
  if (trimmed.empty()) return std::nullopt;
  const auto seconds = mml::parse_iso8601(trimmed);
  if (!seconds) return std::nullopt;
  // Seconds become 100 ns units, the unit of now in apply_cloud_config: 60 gives 600,000,000.
  return *seconds * 10'000'000;
}

MarqueeBar::MarqueeBar(QWidget* parent) : QFrame(parent) {
  setFixedHeight(28);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  prefix_label = new QLabel(maker_parts() + QStringLiteral("v") + QLatin1String(mml::kAppVersion), this);
  prefix_label->setTextFormat(Qt::PlainText);
  layout->addWidget(prefix_label, 0, Qt::AlignVCenter);
  separator = new QFrame(this);
  separator->setFixedSize(1, 16);
  layout->addWidget(separator, 0, Qt::AlignVCenter);
  auto* gap = new QWidget(this);
  gap->setFixedWidth(18);
  gap->setStyleSheet(QStringLiteral("background: transparent;"));
  layout->addWidget(gap);
  viewport = new QWidget(this);
  viewport->setFixedHeight(28);
  viewport->setStyleSheet(QStringLiteral("background: transparent;"));
  layout->addWidget(viewport, 1);
  viewport->installEventFilter(this);

  // The label is in no layout, so place_label can move it freely, and the viewport clips what
  // sticks out.
  notice_label = new QLabel(viewport);
  notice_label->setTextFormat(Qt::PlainText);
  // Presses fall through the label to the viewport, where eventFilter handles them.
  notice_label->setAttribute(Qt::WA_TransparentForMouseEvents);
  notice_label->hide();

  scroll_timer = new QTimer(this);
  scroll_timer->setInterval(30);
  connect(scroll_timer, &QTimer::timeout, this, [this] { scroll_step(); });
  connect(&SkinManager::instance(), &SkinManager::skinChanged, this, [this] { apply_theme(); });
  apply_theme();
  show_current();
}

bool MarqueeBar::scrolling() const { return scroll_timer->isActive(); }

void MarqueeBar::apply_theme() {
  using P = ActivePalette;
  setStyleSheet(QStringLiteral("background: %1; border: none;").arg(QLatin1String(P::BG)));
  prefix_label->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: 10pt;padding-left: "
                                             "12px; padding-right: 12px;")
                                  .arg(QLatin1String(P::NOTICE_TEXT)));
  separator->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(QLatin1String(P::BORDER_SOFT)));
  if (status_text.isEmpty())
    apply_notice_style();
  else
    apply_status_style();
}

void MarqueeBar::apply_notice_style() {
  // Reads current_link, so code that changes the line sets that first. The update colour wins even
  // when the banner has no usable link.
  const char* color = update_required          ? ActivePalette::UPDATE_BANNER
                      : !current_link.empty() ? ActivePalette::NOTICE_LINK
                                               : ActivePalette::NOTICE_TEXT;
  notice_label->setStyleSheet(
      QStringLiteral("color: %1; background: transparent; font-size: 10pt;").arg(QLatin1String(color)));
  notice_label->setCursor(!current_link.empty() || update_required ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MarqueeBar::apply_status_style() {
  notice_label->setStyleSheet(
      QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 2px 10px; font-size: 10pt;")
          .arg(QLatin1String(ActivePalette::ACCENT), QLatin1String(ActivePalette::ACCENT_FAINT)));
  notice_label->setCursor(Qt::ArrowCursor);
}

void MarqueeBar::place_label(int x) {
  // The label takes its text's size first, as the centring uses its height: a 20 pixel label in
  // the 28 pixel viewport sits at y = 4. One taller than the viewport starts at 0.
  notice_label->adjustSize();
  notice_label->move(x, std::max(0, (viewport->height() - notice_label->height()) / 2));
}

void MarqueeBar::set_status_text(const QString& text) {
  status_text = text;
  show_current();
}

void MarqueeBar::show_notice(int index) {
  const mml::Json& notice = notices[static_cast<std::size_t>(index)];
  const std::string content = notice.get_string("content", "");
  notice_label->setText(QString::fromStdString(content));
  // Resolved and checked when the notice was accepted.
  current_link = notice.get_string("link", "");
  apply_notice_style();
}

// Each branch replaces or clears current_link, so a click cannot open the link of a line no longer
// shown. A moving line starts again from the right edge on each call.
void MarqueeBar::show_current() {
  if (!status_text.isEmpty()) {
    scroll_timer->stop();
    current_link.clear();
    notice_label->setText(status_text);
    apply_status_style();
    label_x = 0;
    place_label(0);
    notice_label->show();
    return;
  }
  if (update_required) {
    current_link = web_link_only(update_page);
    notice_label->setText(maker_parts() + (update_version.empty()
                                               ? QStringLiteral("请升级最新版本")
                                               : QStringLiteral("检测到新版本 v%1，请升级")
                                                     .arg(QString::fromStdString(update_version))));
    apply_notice_style();
    start_scroll();
    return;
  }
  if (notices.empty()) {
    scroll_timer->stop();
    current_link.clear();
    notice_label->clear();
    notice_label->hide();
    return;
  }
  // The index outlives a new configuration, so the turn goes on from the same place; if the new
  // list is too short for it, it starts over at 0.
  if (current_index < 0 || current_index >= static_cast<int>(notices.size())) current_index = 0;
  show_notice(current_index);
  start_scroll();
}

void MarqueeBar::start_scroll() {
  scroll_timer->stop();
  label_x = std::max(1, viewport->width());
  place_label(label_x);
  notice_label->show();
  scroll_timer->start();
}

void MarqueeBar::scroll_step() {
  if (!status_text.isEmpty()) {
    scroll_timer->stop();
    return;
  }
  label_x -= step;
  place_label(label_x);
  // The line has left only when its right edge is below 0. With a viewport of 300 and a label of
  // 100 pixels, x runs from 300 to -102 in 201 steps of 2, about six seconds at 30 ms each.
  if (label_x + std::max(notice_label->width(), 1) >= 0) return;
  // While an update is required the banner just runs again and current_index stays put. A single
  // notice follows itself, since (0 + 1) % 1 is 0.
  if (!update_required && !notices.empty()) {
    current_index = (current_index + 1) % static_cast<int>(notices.size());
    show_notice(current_index);
  }
  label_x = std::max(1, viewport->width());
  place_label(label_x);
  scroll_timer->stop();
  // The next line waits half a second outside the right edge. A status may come up or the line be
  // hidden meanwhile, so both are checked before the timer restarts. With the bar as context, the
  // call is dropped if the bar is destroyed first.
  QTimer::singleShot(500, this, [this] {
    if (status_text.isEmpty() && !notice_label->isHidden()) scroll_timer->start();
  });
}

void MarqueeBar::apply_cloud_config(const mml::Json& config, const std::string& update_page_url) {
  const mml::Json& software_update = config["software_update"];
  const mml::Json& marquee = config["marquee"];
  update_version = text_of(software_update, "version");
  update_required = is_set(software_update["update_required"]);
  update_page = update_page_url;
  const bool enabled = is_set(marquee["enabled"]);
  notices.clear();
  const mml::Json& items = marquee["items"];
  if (enabled && items.is_array() && !items.as_array().empty()) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
    for (const mml::Json& item : items.as_array()) {
      if (!item.is_object()) continue;
      const std::string content = text_of(item, "content");
      if (content.empty()) continue;
      // A blank or unreadable bound is no bound. Both bounds are inclusive, so a notice is kept at
      // exactly its start and its end.
      const auto start = parse_notice_time(item.get_string("start_time", ""));
      if (start && now < *start) continue;
      const auto end = parse_notice_time(item.get_string("end_time", ""));
      if (end && now > *end) continue;
      std::string link = text_of(item, "link");
      // The content is searched only when the link member is blank. A link member that fails
      // web_link_only leaves the notice without a link.
      if (link.empty()) link = extract_first_link(content);
      mml::Json accepted = item;
      accepted.set("content", content);
      accepted.set("link", web_link_only(link));
      notices.push_back(std::move(accepted));
    }
  }
  show_current();
}

bool MarqueeBar::eventFilter(QObject* watched, QEvent* event) {
  // A left press anywhere in the viewport counts, even beside the text, and goes no further once
  // the link has been handed to the desktop.
  if (watched == viewport && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && status_text.isEmpty() &&
      !current_link.empty()) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(current_link), QUrl::TolerantMode));
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

void MarqueeBar::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  if (status_text.isEmpty()) {
    // A moving line keeps its x and is only centred again; the new width counts from its next run.
    if (!notice_label->isHidden()) place_label(label_x);
  } else {
    place_label(0);
  }
}

}  // namespace mml::ui
