// Compact JSON output appended to a caller's buffer, so one record or line
// is built in one allocation: the pieces the payload's encoder puts
// together itself (strings, integers, 64-bit floats), and JSONObject and
// JSONArray, which lay out the watcher's objects, commas and all.

#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/duration.h"

namespace emu {

// Appends s in double quotes. Quotation mark and backslash get a backslash;
// \b \t \n \f \r stand for their control characters and other characters
// below 32 become \u00XX; <, > and & become \u003c, \u003e, \u0026 and
// U+2028/U+2029 \u2028/\u2029 so the text is safe inside HTML and JavaScript;
// a byte that is not part of valid UTF-8 becomes \ufffd.
void appendJSONString(std::string& out, std::string_view s);

void appendJSONInteger(std::string& out, std::int64_t v);

// Appends the shortest decimal that reads back as exactly v: fixed notation
// for 0 and 1e-6 <= |v| < 1e21, otherwise exponent notation with an explicit
// sign and no leading zeros in the exponent ("3.2e-7", "1e+21"). This is the
// text JavaScript gives for the same number.
// Returns false, appending nothing, when v is NaN or infinite.
bool appendJSONFloat(std::string& out, double v);

// The same texts written at `at`, for a caller that makes room for a whole
// record at once rather than growing a string by each piece; each returns
// the end of what it wrote. An integer needs kIntegerRoom bytes there; a
// float kFloatRoom, of which its text takes at most 25 (the rest is written
// over with scratch, see json.cpp), and must be finite.
inline constexpr std::size_t kIntegerRoom = 20;
inline constexpr std::size_t kFloatRoom = 48;
char* writeJSONIntegerOfAnySize(char* at, std::int64_t v);
char* writeJSONFloat(char* at, double v);

// Most integers of a record (its counts, the whole part of a load or a
// rate) are below 1000; their digits are written here, inline, with no call.
inline char* writeJSONInteger(char* at, std::int64_t v) {
  const auto n = static_cast<std::uint64_t>(v);  // a negative v is far above 1000
  if (n >= 1000) return writeJSONIntegerOfAnySize(at, v);
  if (n >= 100) {
    at[0] = static_cast<char>('0' + n / 100);
    at[1] = static_cast<char>('0' + n / 10 % 10);
    at[2] = static_cast<char>('0' + n % 10);
    return at + 3;
  }
  if (n >= 10) {
    at[0] = static_cast<char>('0' + n / 10);
    at[1] = static_cast<char>('0' + n % 10);
    return at + 2;
  }
  at[0] = static_cast<char>('0' + n);
  return at + 1;
}

// The encoder's complaint about a value appendJSONFloat refuses:
// "json: unsupported value: NaN", "... +Inf" or "... -Inf".
std::string unsupportedFloatError(double v);

// A duration as a number of seconds to the millisecond, the rest cut off:
// "3.2", "12", "0.001", "-1.5".
void appendJSONSeconds(std::string& out, Duration d);

// The JSON writer: an object made on a caller's string writes "{" at once
// and "}" when it is closed, by close() or at the end of its scope; each
// member it takes puts the comma before it. Members that hold an object or
// an array return it, to be filled and closed before the next member:
//
//   std::string out;
//   {
//     JSONObject o(out);                            // {
//     o.string("event", "summary");                 // "event":"summary"
//     o.seconds("window_s", 12300 * kMillisecond);  // ,"window_s":12.3
//     JSONArray nodes = o.array("nodes");           // ,"nodes":[
//     JSONObject node = nodes.object();             // {
//     node.integer("records", 41);                  // "records":41
//   }                                               // }]}
//
// Close the top-level object before the string is read or returned: its
// "}" is written then, not before. A function that fills a child takes it
// as JSONObject&& and is called with the new child, fill(list.object()):
// the child closes at the end of that call's statement.
//
// Keys are escaped as strings are. Members go out in the order they are
// given, and nothing checks that keys differ.
//
// A member given to a container while a child of it is still open, or
// given to a closed container, and the close of a container whose child is
// open, would write a broken text; each aborts the program with a message
// that names it. Containers cannot be copied or moved, so a child can only
// be held in a scope inside its parent's.
class JSONObject;
class JSONArray;

// What objects and arrays share: the string, the comma and the state that
// guards the order of the writes.
class JSONContainer {
 public:
  JSONContainer(const JSONContainer&) = delete;
  JSONContainer& operator=(const JSONContainer&) = delete;

  // Writes the closing bracket; a second call does nothing.
  void close();

 protected:
  JSONContainer(std::string& out, JSONContainer* parent, char opening, char closing);
  ~JSONContainer() { close(); }

  // The comma, when a value came before, ready for the next value.
  std::string& beginValue();
  // The comma, the key and the colon.
  std::string& beginMember(std::string_view key);

  // appendJSONFloat's text, or null where it has none.
  static void appendNumber(std::string& out, double v);
  static const char* booleanText(bool v) { return v ? "true" : "false"; }

  std::string& out_;

 private:
  JSONContainer* const parent_;
  const char closing_;
  bool empty_ = true;
  bool childOpen_ = false;
  bool open_ = true;
};

// {"key":value,...}: each member is given with its key.
class JSONObject : public JSONContainer {
 public:
  // A top-level object, written at the end of `out`.
  explicit JSONObject(std::string& out) : JSONContainer(out, nullptr, '{', '}') {}

  void string(std::string_view key, std::string_view text) {
    appendJSONString(beginMember(key), text);
  }
  void integer(std::string_view key, std::int64_t v) { appendJSONInteger(beginMember(key), v); }
  // A float here would lose its fraction unseen.
  template <std::floating_point T>
  void integer(std::string_view key, T v) = delete;
  // The shortest text of v (appendJSONFloat); null when v is NaN or infinite.
  void number(std::string_view key, double v) { appendNumber(beginMember(key), v); }
  void seconds(std::string_view key, Duration d) { appendJSONSeconds(beginMember(key), d); }
  void boolean(std::string_view key, bool v) { beginMember(key) += booleanText(v); }
  // Only a bool: a pointer or a number would turn into true unseen.
  template <typename T>
  void boolean(std::string_view key, T v) = delete;
  void null(std::string_view key) { beginMember(key) += "null"; }
  // A value that is JSON already, such as an encoded record, as it stands.
  void raw(std::string_view key, std::string_view json) { beginMember(key) += json; }

  JSONObject object(std::string_view key);
  JSONArray array(std::string_view key);

 private:
  friend class JSONArray;
  JSONObject(std::string& out, JSONContainer* parent) : JSONContainer(out, parent, '{', '}') {}
};

// [value,...]: the same kinds of value as an object's, without keys. An
// array is only made as a member or an element.
class JSONArray : public JSONContainer {
 public:
  void string(std::string_view text) { appendJSONString(beginValue(), text); }
  void integer(std::int64_t v) { appendJSONInteger(beginValue(), v); }
  template <std::floating_point T>
  void integer(T v) = delete;
  void number(double v) { appendNumber(beginValue(), v); }
  void seconds(Duration d) { appendJSONSeconds(beginValue(), d); }
  void boolean(bool v) { beginValue() += booleanText(v); }
  template <typename T>
  void boolean(T v) = delete;
  void null() { beginValue() += "null"; }
  void raw(std::string_view json) { beginValue() += json; }

  JSONObject object();
  JSONArray array();

 private:
  friend class JSONObject;
  JSONArray(std::string& out, JSONContainer* parent) : JSONContainer(out, parent, '[', ']') {}
};

}  // namespace emu
