// Synthetic MML captures for benchmarks and large-input tests.
//
// Writes GB18030 text shaped like real console captures: a preamble, the
// start banner, then command blocks for several network elements, each with
// its header or element line, a command echo, a return code and, when
// successful, reports as aligned tables (Chinese headers and cells, padded by
// display width as a console does), key-value lists or text blocks with
// sub-headings, closed by result-count and END lines. Failed commands, "no
// result" answers and noise lines appear as well. Section sizes follow a
// heavy tail up to 100,000 lines. The same seed gives the same bytes.
//
// Header-only so that the developer tool, benchmarks and tests share it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/encoding.h"

namespace mml::bench {

class CaptureGenerator {
 public:
  explicit CaptureGenerator(std::uint64_t seed) : rng_(seed) {
    for (const char32_t* w : {U"小区", U"基站", U"频点", U"带宽", U"状态", U"正常", U"故障", U"激活", U"去激活",
                              U"邻区", U"功率", U"扇区", U"载波", U"天线", U"单板", U"端口", U"传输", U"时钟",
                              U"告警", U"主用", U"备用", U"上行", U"下行", U"配置", U"名称", U"标识"}) {
      words_.push_back(utf32_to_gbk(w));
      word_widths_.push_back(2 * static_cast<int>(std::u32string(w).size()));
    }
    for (const char32_t* t : {U"小区信息", U"单板状态", U"邻区关系", U"传输配置", U"时钟状态", U"告警信息",
                              U"载波配置", U"天线参数", U"端口状态", U"功率配置"}) {
      titles_.push_back(utf32_to_gbk(t));
    }
    banner_ = utf32_to_gbk(U"==========成功命令==========");
    ok_ = "RETCODE = 0  " + utf32_to_gbk(U"执行成功");
    failed_ = "RETCODE = 1  " + utf32_to_gbk(U"操作失败");
    no_result_ = utf32_to_gbk(U"没有查到相应的结果");
    count_prefix_ = utf32_to_gbk(U"(结果个数 = ");
    element_prefix_ = utf32_to_gbk(U"网元 :");
    command_prefix_ = utf32_to_gbk(U"命令-----");
  }

  // Writes one capture of about target_bytes (it ends after the block that
  // passes the target).
  void write_file(const std::filesystem::path& path, std::int64_t target_bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create capture " + path.string());
    std::string buf;
    buf.reserve(1 << 20);
    std::int64_t written = 0;
    auto flush = [&] {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      written += static_cast<std::int64_t>(buf.size());
      buf.clear();
    };
    buf += "login ok\r\nsession 1\r\n" + banner_ + "\r\n";
    while (written + static_cast<std::int64_t>(buf.size()) < target_bytes) {
      command_block(buf, target_bytes - written - static_cast<std::int64_t>(buf.size()));
      if (buf.size() >= (1u << 20)) flush();
    }
    flush();
    if (!out) throw std::runtime_error("cannot write capture " + path.string());
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  void word(std::string& out, int& width) {
    const int w = pick(static_cast<int>(words_.size()));
    out += words_[w];
    width += word_widths_[w];
  }

  // A command prints the same fields every time: keys and headings follow
  // from the report, values vary.
  const std::string& field_name(int report, int i) const {
    return words_[static_cast<std::size_t>(report * 7 + i * 3) % words_.size()];
  }

  // One cell: ASCII identifiers, numbers or Chinese words, never two spaces.
  std::string cell(int& width) {
    std::string s;
    width = 0;
    switch (pick(4)) {
      case 0: {
        s = std::to_string(pick(100000));
        width = static_cast<int>(s.size());
        break;
      }
      case 1: {
        s = "CELL_" + std::to_string(pick(5000));
        width = static_cast<int>(s.size());
        break;
      }
      case 2:
        word(s, width);
        break;
      default:
        word(s, width);
        word(s, width);
        break;
    }
    return s;
  }

  static void pad(std::string& out, int spaces) { out.append(static_cast<std::size_t>(std::max(spaces, 2)), ' '); }

  int section_lines(std::int64_t budget) {
    // Mostly small sections, some medium, a rare very large one.
    const int r = pick(1000);
    int n = r < 800 ? 1 + pick(40) : r < 990 ? 50 + pick(2000) : 5000 + pick(95000);
    const std::int64_t max_by_budget = std::max<std::int64_t>(1, budget / 100);
    if (n > max_by_budget) n = static_cast<int>(max_by_budget);
    return n;
  }

  void table(std::string& out, int report, int rows) {
    const int columns = 3 + report % 6;
    std::vector<int> widths(columns, 14);
    out += ' ';
    for (int c = 0; c < columns; ++c) {
      const std::string& name = field_name(report, c);
      out += name;
      const std::string number = std::to_string(c);
      out += number;
      int w = static_cast<int>(name.size()) + static_cast<int>(number.size());  // GBK bytes = display width
      if (c + 1 < columns) pad(out, widths[c] - w);
    }
    out += "\r\n\r\n";
    for (int r = 0; r < rows; ++r) {
      out += ' ';
      for (int c = 0; c < columns; ++c) {
        int cw = 0;
        // An occasional empty cell shifts the token count: placed by position.
        if (c > 0 && c + 1 < columns && pick(25) == 0) {
          out.append(static_cast<std::size_t>(widths[c]), ' ');
          continue;
        }
        out += cell(cw);
        if (c + 1 < columns) pad(out, widths[c] - cw);
      }
      out += "\r\n";
    }
  }

  void kv_list(std::string& out, int report, int lines) {
    for (int i = 0; i < lines; ++i) {
      out += "  " + field_name(report, i) + std::to_string(i) + "  =  ";
      int cw = 0;
      out += cell(cw);
      if (pick(10) == 0) out += ":" + std::to_string(pick(9));
      out += "\r\n";
      // A continuation line now and then.
      if (pick(15) == 0) out += "      =  " + std::to_string(pick(100)) + "\r\n";
    }
  }

  void text_block(std::string& out, int report, int lines) {
    for (int i = 0; i < lines; ++i) {
      if (i % 8 == 0) {
        out += "[" + field_name(report, i / 8) + " " + std::to_string(i / 8) + "]\r\n";
      } else if (i % 2 == 0) {
        out += field_name(report, i) + std::to_string(i) + " = " + std::to_string(pick(1000)) + "\r\n";
      } else {
        int w = 0;
        out += "  free text ";
        word(out, w);
        out += " " + std::to_string(pick(100000)) + "\r\n";
      }
    }
  }

  void command_block(std::string& out, std::int64_t budget) {
    const int element = pick(12);
    if (pick(2) == 0) {
      out += "+++    BTS" + std::to_string(element) + " SITE        2024-05-06 10:" + two(pick(60)) + ":" +
             two(pick(60)) + "\r\n";
    } else {
      out += element_prefix_ + "NE_" + std::to_string(element) + "\r\n";
    }
    out += "O&M    #" + std::to_string(pick(99999)) + "\r\n";
    const int title = pick(static_cast<int>(titles_.size()));
    if (pick(2) == 0) {
      out += "%%/*" + std::to_string(pick(100000)) + "*/LST CMD" + std::to_string(title) + ":;%%\r\n";
    } else {
      out += command_prefix_ + "DSP CMD" + std::to_string(title) + ":;\r\n";
    }
    const int outcome = pick(20);
    if (outcome == 0) {
      out += failed_ + "\r\nerror detail line\r\n\r\n---    END\r\n\r\n";
      return;
    }
    out += ok_ + "\r\n\r\n";
    if (outcome == 1) {
      out += no_result_ + "\r\n---    END\r\n\r\n";
      return;
    }
    const int reports = 1 + (pick(4) == 0 ? 1 : 0);
    for (int rep = 0; rep < reports; ++rep) {
      out += titles_[(title + rep) % titles_.size()] + "\r\n" + std::string(12 + pick(20), '-') + "\r\n";
      const int lines = section_lines(budget);
      const int report = (title + rep) % static_cast<int>(titles_.size());
      const int kind = report % 5 == 4 ? 2 : report % 5 == 3 ? 1 : 0;
      if (kind == 0) {
        table(out, report, lines);
      } else if (kind == 1) {
        kv_list(out, report, 8 + report % 5 * 6);
      } else {
        text_block(out, report, 24 + report % 3 * 8);
      }
      out += "\r\n" + count_prefix_ + std::to_string(lines) + ")\r\n\r\n";
    }
    out += "---    END\r\n\r\n";
  }

  static std::string two(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
  }

  std::mt19937_64 rng_;
  std::vector<std::string> words_;
  std::vector<int> word_widths_;
  std::vector<std::string> titles_;
  std::string banner_, ok_, failed_, no_result_, count_prefix_, element_prefix_, command_prefix_;
};

// Writes `files` captures named capture_NNN.txt into `folder`, sharing
// total_bytes between them; returns their paths in order.
inline std::vector<std::filesystem::path> generate_captures(const std::filesystem::path& folder, int files,
                                                            std::int64_t total_bytes, std::uint64_t seed) {
  std::filesystem::create_directories(folder);
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "capture_%03d.txt", i + 1);
    const auto path = folder / name;
    CaptureGenerator generator(seed * 1000003ull + static_cast<std::uint64_t>(i));
    generator.write_file(path, total_bytes / files);
    paths.push_back(path);
  }
  return paths;
}

// Writes a capture of one report whose table has `columns` columns of
// `cell_chars` ASCII characters and `rows` rows, every cell its own text: the
// shape whose rows are megabytes wide. The same seed gives the same bytes.
inline void write_wide_table_capture(const std::filesystem::path& path, int columns, int cell_chars, int rows,
                                     std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create capture " + path.string());
  const auto gbk = [](const char32_t* text) { return utf32_to_gbk(text); };
  out << "login ok\r\n" << gbk(U"==========成功命令==========") << "\r\n\r\n"
      << "+++    SITE_W1        2024-05-06 10:11:12\r\nO&M    #1203\r\n%%/*1203*/LST WIDE:;%%\r\n"
      << "RETCODE = 0  " << gbk(U"执行成功") << "\r\n\r\n"
      << gbk(U"宽表") << "\r\n------------\r\n";
  // Headers padded to the cells' width, two spaces apart, as a console aligns them.
  std::string line = " ";
  for (int c = 0; c < columns; ++c) {
    std::string name = "COL" + std::to_string(c);
    name.resize(static_cast<std::size_t>(std::max<int>(cell_chars, static_cast<int>(name.size()))), ' ');
    line += name;
    if (c + 1 < columns) line += "  ";
  }
  out << line << "\r\n";
  std::mt19937_64 rng(seed);
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  for (int r = 0; r < rows; ++r) {
    line.assign(1, ' ');
    for (int c = 0; c < columns; ++c) {
      for (int i = 0; i < cell_chars; i += 8) {
        std::uint64_t bits = rng();
        for (int k = i; k < std::min(i + 8, cell_chars); ++k, bits >>= 6) line += kAlphabet[bits & 63];
      }
      if (c + 1 < columns) line += "  ";
    }
    out << line << "\r\n";
  }
  out << gbk(U"(结果个数 = ") << rows << ")\r\n\r\n---    END\r\n";
  if (!out) throw std::runtime_error("cannot write capture " + path.string());
}

// Monotonic seconds, for timing one run.
inline double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Bytes of all the files together.
inline std::int64_t total_size(const std::vector<std::filesystem::path>& files) {
  std::int64_t total = 0;
  for (const auto& f : files) total += static_cast<std::int64_t>(std::filesystem::file_size(f));
  return total;
}

}  // namespace mml::bench
