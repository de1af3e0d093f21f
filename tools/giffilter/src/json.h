// A small streaming JSON writer: commas and nesting are tracked here so the
// callers only say what comes next.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace gft {

// Appends JSON text to one string that str() exposes at any point. Keys, values and opening
// brackets all pass through Separate first, which picks the comma from the innermost container's
// flag and the pending-key flag. Callers must pair each Begin with its matching End and follow
// each Key with one value.
class Json {
public:
  Json &BeginObject() { return Open('{'); }
  Json &EndObject() { return Close('}'); }
  Json &BeginArray() { return Open('['); }
  Json &EndArray() { return Close(']'); }

  Json &Key(const std::string &k) {
    Separate();
    Quote(k);
    out_ += ':';
    afterKey_ = true;
    return *this;
  }
  Json &String(const std::string &v) {
    Separate();
    Quote(v);
    return *this;
  }
  Json &Int(int64_t v) { return Raw(std::to_string(v)); }
  Json &Uint(uint64_t v) { return Raw(std::to_string(v)); }
  Json &Bool(bool v) { return Raw(v ? "true" : "false"); }
  Json &Null() { return Raw("null"); }

  const std::string &str() const { return out_; }

private:
  Json &Raw(const std::string &v) {
    Separate();
    out_ += v;
    return *this;
  }
  Json &Open(char c) {
    Separate();
    out_ += c;
    first_.push_back(true);
    return *this;
  }
  Json &Close(char c) {
    out_ += c;
    // Needs an open container: pop_back on an empty vector is undefined.
    first_.pop_back();
    return *this;
  }
  // For {"a":1,"b":2}, key a clears the first flag, 1 only uses up afterKey_, and key b gets the
  // comma.
  void Separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back())
        out_ += ',';
      first_.back() = false;
    }
  }
  void Quote(const std::string &s) {
    out_ += '"';
    // Unsigned, so UTF-8 bytes from 0x80 up don't compare below 0x20 and pass through unchanged.
    for (unsigned char c : s) {
      switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\r':
        out_ += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          out_ += buf;
        } else {
          out_ += static_cast<char>(c);
        }
      }
    }
    out_ += '"';
  }

  std::string out_;
  // One entry per open container, innermost last; true until its first element.
  std::vector<bool> first_;
  bool afterKey_ = false;
};

} // namespace gft
