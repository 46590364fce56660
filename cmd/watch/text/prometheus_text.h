// The Prometheus text format, written straight into one string: a family's
// HELP and TYPE lines, then its samples. prometheus-cpp's own serializer
// goes through an ostream and printf for every sample and took about
// 250 ms for a page of 10,000 nodes, past what a scrape may take; this
// writes it in a fraction of that.
//
// What it escapes: in HELP text a backslash and a newline; in a label value
// a backslash, a quotation mark and a newline, after a byte outside valid
// UTF-8 has been shown as the text \xHH and a backslash of the value as two.
// The format takes only UTF-8 in a label, and one bad value makes the whole
// page refused; the second step keeps any two ids two series, since no id
// can read like another's escape.

#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace emu {

class PrometheusTextWriter {
 public:
  explicit PrometheusTextWriter(std::string& out) : out_(out) {}

  // Starts the family `name`, whose samples follow.
  void family(std::string_view name, std::string_view type, std::string_view help);

  // A sample of the current family; labels as name, value pairs. The value
  // as the shortest text that reads back as the same double, or the
  // format's NaN, +Inf and -Inf.
  void sample(double value,
              std::initializer_list<std::pair<std::string_view, std::string_view>> labels = {});

 private:
  void labelValue(std::string_view text);
  void number(double v);

  std::string& out_;
  std::string_view name_;
};

}  // namespace emu
