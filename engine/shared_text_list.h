// Shared text lists: a report's columns and commands, held once however many
// staged chunks carry them.
//
// A run of many small captures holds a chunk per capture and report, every
// one with the report's header: copied per chunk, the headers were most of
// what the run kept per file. A SharedTextList is an immutable list behind a
// shared pointer, read like the vector it holds; SharedTextLists hands out
// one list per distinct content, so equal lists of different captures become
// one.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace mml {

class SharedTextList {
 public:
  using value_type = std::u32string;
  using const_iterator = std::vector<std::u32string>::const_iterator;
  using iterator = const_iterator;

  SharedTextList() = default;
  SharedTextList(std::vector<std::u32string> texts)  // NOLINT: read and written like the vector
      : texts_(texts.empty() ? nullptr : std::make_shared<const std::vector<std::u32string>>(std::move(texts))) {}
  SharedTextList(std::initializer_list<std::u32string> texts) : SharedTextList(std::vector<std::u32string>(texts)) {}

  const std::vector<std::u32string>& get() const { return texts_ ? *texts_ : empty_list(); }
  operator const std::vector<std::u32string>&() const { return get(); }  // NOLINT: see above

  std::size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  const std::u32string& operator[](std::size_t i) const { return get()[i]; }
  const std::u32string& front() const { return get().front(); }
  const std::u32string& back() const { return get().back(); }
  // Whether both hold the very same list (not merely equal texts).
  bool shares(const SharedTextList& other) const { return texts_ == other.texts_; }

  friend bool operator==(const SharedTextList& a, const SharedTextList& b) {
    return a.texts_ == b.texts_ || a.get() == b.get();
  }
  friend bool operator==(const SharedTextList& a, const std::vector<std::u32string>& b) { return a.get() == b; }

 private:
  static const std::vector<std::u32string>& empty_list() {
    static const std::vector<std::u32string> none;
    return none;
  }
  std::shared_ptr<const std::vector<std::u32string>> texts_;
};

// One shared list per distinct content. Not safe for concurrent use.
class SharedTextLists {
 public:
  // The list equal to `list` that was handed out first; `list` itself when
  // none was.
  SharedTextList intern(const SharedTextList& list);

 private:
  struct Hash {
    std::size_t operator()(const SharedTextList& list) const;
  };
  std::unordered_set<SharedTextList, Hash> lists_;
};

}  // namespace mml
