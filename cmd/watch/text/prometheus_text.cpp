/*
 * Appends a metrics page piece by piece to the caller's string. family() must run before its
 * samples: it writes the HELP and TYPE lines and keeps the name, which sample() repeats at the
 * head of each line. Label text passes through labelValue(), figures through number().
 */
#include "cmd/watch/text/prometheus_text.h"

#include <charconv>
#include <limits>

#include "lib/utf8.h"

namespace emu {

void PrometheusTextWriter::family(std::string_view name, std::string_view type,
                                  std::string_view help) {
  // Only a view is kept, so the characters behind the name must outlive the family's last sample.
  name_ = name;
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  for (char c : help) {
    if (c == '\\') {
      out_ += "\\\\";
    } else if (c == '\n') {
      out_ += "\\n";
    } else {
      out_ += c;
    }
  }
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += type;
  out_ += '\n';
}

void PrometheusTextWriter::sample(
    double value, std::initializer_list<std::pair<std::string_view, std::string_view>> labels) {
  out_ += name_;
  if (labels.size() > 0) {
    out_ += '{';
    bool first = true;
    for (const auto& [label, text] : labels) {
      if (!first) out_ += ',';
      first = false;
      out_ += label;
      out_ += "=\"";
      labelValue(text);
      out_ += '"';
    }
    out_ += '}';
  }
  out_ += ' ';
  number(value);
  out_ += '\n';
}

void PrometheusTextWriter::labelValue(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = utf8SequenceLength(text);
    if (length == 0) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      auto byte = static_cast<unsigned char>(text.front());
      out_ += "\\\\x";
      out_ += kHex[byte >> 4];
      out_ += kHex[byte & 0xF];
      length = 1;
    } else if (text.front() == '\\') {
      // Four backslashes are read back as two, while a bad byte's escape is read back with one:
      // the byte 0xFF and the four characters \xFF stay distinct.
      out_ += "\\\\\\\\";
    } else if (text.front() == '"') {
      out_ += "\\\"";
    } else if (text.front() == '\n') {
      out_ += "\\n";
    } else {
      out_.append(text.data(), length);
    }
    text.remove_prefix(length);
  }
}

void PrometheusTextWriter::number(double v) {
  // NaN is the one value unequal to itself.
  if (v != v) {
    out_ += "NaN";
  } else if (v == std::numeric_limits<double>::infinity()) {
    out_ += "+Inf";
  } else if (v == -std::numeric_limits<double>::infinity()) {
    out_ += "-Inf";
  } else {
    char buffer[32];
    // The shortest text of a double takes at most 24 characters, so the buffer cannot run out.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    out_.append(buffer, end);
  }
}

}  // namespace emu
