/*
 * Checks the JSON text that lib/json.cpp appends to a string, first for single floats, integers,
 * strings and durations, then for whole objects and arrays. Float texts are held against three
 * sources: literals, a file of JavaScript's own results and the standard library's shortest
 * conversion. The concepts and static assertions settle at compile time which calls the containers
 * refuse. The container tests share WriterCase: a function fills a string, its containers close as
 * it returns, and the string is compared after that. The last test uses the same struct for
 * misuse, its expected text being the abort message.
 */
#include "lib/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

namespace emu {
namespace {

// Takes finite values: for NaN or an infinity the expectation fails, the test goes on, and the
// empty string comes back.
std::string floatText(double v) {
  std::string out;
  EXPECT_TRUE(appendJSONFloat(out, v));
  return out;
}

// The standard library's shortest fixed notation: where 1e-6 <= |v| < 2^53
// every integer digit is significant, so no digit is rounded off or padded
// and the text is JavaScript's too.
std::string standardShortestFixed(double v) {
  // In that range the longest text is 25 bytes: a sign, "0.", five zeros and 17 digits. A value
  // such as 1e300 would need 301 digits and not fit, and the result's error code is not looked at.
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

// Every line of the oracle file is the bit pattern of a double and the text
// JavaScript's String(Number) gives for it (tests/data/float_oracle.js).
TEST(JSONFloat, MatchesJavaScriptForEveryOracleValue) {
  // The path is a macro the build has to define. The assertion ends the test when the file does
  // not open, before the loop can find nothing to read.
  std::ifstream oracle(FLOAT_ORACLE_FILE);
  ASSERT_TRUE(oracle) << FLOAT_ORACLE_FILE;
  std::string hex, want;
  int checked = 0;
  while (oracle >> hex >> want) {
    // The hex digits are the bits themselves, not a number to convert: 3ff0000000000000 becomes
    // 1.0. No decimal parsing comes between the oracle's double and the one tested.
    double v = std::bit_cast<double>(std::stoull(hex, nullptr, 16));
    EXPECT_EQ(floatText(v), want) << hex;
    ++checked;
  }
  // An empty or cut file would end the loop early with no mismatch, so the number of lines
  // compared is checked too.
  EXPECT_GT(checked, 2000);
}

// Where the notation changes, and where the exact fixed digits of a double
// stop being its shortest text.
TEST(JSONFloat, RangeEndsKeepJavaScriptsText) {
  // The neighbour just below 1e-6 has 16 digits and point -6, which fails writeJSONFloat's test
  // point > -6 and gives exponent notation. 1e-6 itself is the digit 1 with point -5 and stays
  // fixed.
  const double belowMicro = std::nextafter(1e-6, 0.0);
  // Doubles just below 2^53 are 1 apart, so this is the integer 2^53 - 1.
  const double top = std::nextafter(0x1p53, 0.0);
  struct Case {
    double v;
    const char* want;
  };
  // Near 1e20 doubles are 16384 apart, so 1e20 + 16384 is the next one up. Its shortest digits are
  // the 17 of 10000000000000002 with point 21, and writeFixed fills the last four places with
  // zeros instead of the exact 6384. 1e21 has point 22, past the limit of 21, and turns to
  // exponent notation.
  const Case cases[] = {
      {1e-6, "0.000001"},
      {-1e-6, "-0.000001"},
      {belowMicro, "9.999999999999997e-7"},
      {top, "9007199254740991"},
      {-top, "-9007199254740991"},
      {0x1p53, "9007199254740992"},
      {0x1p53 + 2, "9007199254740994"},
      {1e20, "100000000000000000000"},
      {1e20 + 16384, "100000000000000020000"},  // exactly 100000000000000016384
      {std::nextafter(1e21, 0.0), "999999999999999900000"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(floatText(c.v), c.want) << c.want;
}

// Over the fleets' draws, over the fixed range bit pattern by bit pattern,
// and over the edges where a shortest text changes length, the text is the
// standard library's shortest fixed notation.
TEST(JSONFloat, MatchesStandardShortestOverTheFixedRange) {
  // The fixed seed draws the same values on each run, so a mismatch can be repeated.
  std::mt19937_64 bits(20261220);
  std::vector<double> values;
  const std::pair<double, double> bounds[] = {{10, 100}, {40, 95}, {0.1, 1.0}, {0, 2},
                                              {50, 200}, {15, 45}, {0.5, 2.0}, {1, 8}};
  for (auto [lo, hi] : bounds) {
    for (int i = 0; i < 20000; ++i) {
      // The shift leaves 53 random bits, as many as a double's significand holds; times 2^-53 they
      // give r in [0, 1) without rounding.
      double r = static_cast<double>(bits() >> 11) * 0x1.0p-53;
      values.push_back((hi - lo) * r + lo);
    }
  }
  // Positive doubles sort in the same order as their bit patterns, so a pattern drawn between
  // these two is a value from 1e-6 up to, not including, 2^53. Drawing patterns gives small
  // magnitudes as much weight as large ones; drawing values evenly would almost never reach below
  // 1.
  const std::uint64_t lowest = std::bit_cast<std::uint64_t>(1e-6);
  const std::uint64_t highest = std::bit_cast<std::uint64_t>(0x1p53);
  for (int i = 0; i < 200000; ++i) {
    values.push_back(std::bit_cast<double>(lowest + bits() % (highest - lowest)));
  }
  for (double power = 1e-6; power < 0x1p53; power *= 10) {
    double v = power;
    for (int step = 0; step < 50; ++step) {
      values.push_back(v);
      // Mirrors the climb of v: the first step gives the neighbour just below the power, and later
      // steps move down by the distance v has moved up. Both sides of the place where a digit is
      // added are covered.
      values.push_back(std::nextafter(power, 0.0) - (v - power));
      v = std::nextafter(v, 1e300);
    }
  }
  int checked = 0;
  for (double v : values) {
    // The downward steps from 1e-6 leave the range, and there floatText uses exponent notation
    // while the standard text stays fixed.
    if (!(v >= 1e-6 && v < 0x1p53)) continue;
    // An assertion, not an expectation: a broken writer stops at its first mismatch instead of
    // reporting hundreds of thousands. The hexfloat output names the exact double.
    ASSERT_EQ(floatText(v), standardShortestFixed(v)) << std::hexfloat << v;
    ASSERT_EQ(floatText(-v), standardShortestFixed(-v)) << std::hexfloat << v;
    ++checked;
  }
  // The loops make 160000 + 200000 + 2200 = 362200 values; the bound leaves room for those
  // skipped.
  EXPECT_GT(checked, 350000);
}

TEST(JSONFloat, ChoosesNotationByMagnitude) {
  struct Case {
    double v;
    const char* want;
  };
  // 1.2345e-5 has five digits and point -4, so writeFixed steps over "0." and four zeros before
  // placing 12345. 5e-324 has a single digit, so writeExponent leaves out the decimal point.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {250, "250"},
      {45, "45"},
      {0.1, "0.1"},
      {0.000001, "0.000001"},
      {0x1.0c6f7a0b5ed8cp-20, "9.999999999999997e-7"},  // just below 1e-6
      {123456789012345680000.0, "123456789012345680000"},
      {1.2345e-5, "0.000012345"},
      {3.2e-7, "3.2e-7"},
      {1e-10, "1e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {63.48213467290122, "63.48213467290122"},
      {-1.5, "-1.5"},
      {-3.2e-7, "-3.2e-7"},
      {5e-324, "5e-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(floatText(c.v), c.want) << c.want;
}

TEST(JSONFloat, RefusesValuesJSONCannotHold) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double v;
    const char* error;
  };
  const Case cases[] = {{nan, "json: unsupported value: NaN"},
                        {inf, "json: unsupported value: +Inf"},
                        {-inf, "json: unsupported value: -Inf"}};
  for (const Case& c : cases) {
    // The string starts non-empty to show that a refusal neither appends to it nor clears it.
    std::string out = "x";
    EXPECT_FALSE(appendJSONFloat(out, c.v));
    EXPECT_EQ(out, "x");
    EXPECT_EQ(unsupportedFloatError(c.v), c.error);
  }
}

TEST(JSONInteger, WritesPlainDecimal) {
  // 0 to 999 are written inline by writeJSONInteger. Negatives, turned into huge unsigned numbers
  // by its cast, and values from 1000 on go to writeJSONIntegerOfAnySize. There -999 and -1000 sit
  // on either side of a digit count: both magnitudes have 10 bits and a guess of 3, and the
  // comparison with 10^3 makes the second 4. The minimum takes 20 bytes with its sign, the whole
  // of kIntegerRoom.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},
      {250, "250"},
      {-7, "-7"},
      {9, "9"},
      {10, "10"},
      {99, "99"},
      {100, "100"},
      {101, "101"},
      {110, "110"},
      {909, "909"},
      {999, "999"},
      {1000, "1000"},
      {-1, "-1"},
      {-999, "-999"},
      {-1000, "-1000"},
      {1767225600, "1767225600"},
      {-1000000000000000000, "-1000000000000000000"},
      {999999999999999999, "999999999999999999"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"}};
  for (const auto& [v, want] : cases) {
    std::string out;
    appendJSONInteger(out, v);
    EXPECT_EQ(out, want);
  }
}

TEST(JSONString, EscapesWhatJSONAndHTMLNeed) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"pbx-01", "\"pbx-01\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a>&", "\"\\u003ca\\u003e\\u0026\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"нода µ 🙂", "\"нода µ 🙂\""},
      {"\xff", "\"\\ufffd\""},
      {"a\xc3", "\"a\\ufffd\""},                                 // cut short
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // overlong
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    std::string out;
    appendJSONString(out, c.in);
    EXPECT_EQ(out, c.want) << c.want;
  }
}

TEST(JSONSeconds, CutsToTheMillisecond) {
  // The integer division by kMillisecond cuts toward zero before anything becomes a double. 3249
  // ms then gives 3249 / 1000, the double nearest 3.249, whose shortest text has just those three
  // decimals.
  const std::pair<Duration, const char*> cases[] = {
      {0, "0"},
      {12 * kSecond, "12"},
      {3200 * kMillisecond, "3.2"},
      {3249 * kMillisecond, "3.249"},
      {kMillisecond, "0.001"},
      {kMillisecond - 1, "0"},  // below a millisecond: cut, not rounded
      {1999999, "0.001"},
      {-1500 * kMillisecond, "-1.5"},
      {20 * kMinute + 300 * kMillisecond, "1200.3"},
      {123456789 * kSecond + 7 * kMillisecond, "123456789.007"},
  };
  for (const auto& [d, want] : cases) {
    std::string out;
    appendJSONSeconds(out, d);
    EXPECT_EQ(out, want) << d;
  }
}

// What would compile to a wrong text does not compile: a float given as an
// integer, a pointer or a number given as a boolean, a container copied or
// moved away from the scope that closes it.
template <typename Object>
concept TakesAnInteger = requires(Object& o, int i) {
  // Because o's type is a template parameter, a call that does not compile makes the concept false
  // instead of stopping the build.
  o.integer("k", i);
};
template <typename Object>
concept TakesAFloatAsAnInteger = requires(Object& o) {
  // 1.5 matches the deleted template exactly, while the std::int64_t overload needs a conversion;
  // the deleted one is chosen and the call is ill-formed.
  o.integer("k", 1.5);
};
template <typename Object>
concept TakesABoolean = requires(Object& o) {
  // For a bool both overloads match exactly, and the language then prefers the one that is not a
  // template.
  o.boolean("k", true);
};
template <typename Object>
concept TakesAPointerAsABoolean = requires(Object& o, const char* p) {
  o.boolean("k", p);
};
template <typename Object>
concept TakesANumberAsABoolean = requires(Object& o) {
  o.boolean("k", 1);
};
// The positive half keeps the negative one honest: if integer() were renamed, the refusal alone
// would still hold.
static_assert(TakesAnInteger<JSONObject> && !TakesAFloatAsAnInteger<JSONObject>);
static_assert(TakesABoolean<JSONObject> && !TakesAPointerAsABoolean<JSONObject> &&
              !TakesANumberAsABoolean<JSONObject>);
// object() and array() still return containers by value, since a returned temporary is built
// directly in the caller's variable with no copy or move.
static_assert(!std::is_copy_constructible_v<JSONObject> &&
              !std::is_move_constructible_v<JSONObject>);
static_assert(!std::is_copy_constructible_v<JSONArray> && !std::is_move_constructible_v<JSONArray>);
static_assert(!std::is_constructible_v<JSONArray, std::string&>);  // an array only inside an object

// write is a plain function pointer, so the lambdas given for it cannot capture anything.
struct WriterCase {
  const char* what;
  void (*write)(std::string& out);
  std::string_view want;
};

TEST(JSONWriter, WritesEveryValueKindAsAMemberAndAsAnElement) {
  // Each lambda's containers are destroyed as it returns, innermost first, which writes the
  // closing brackets before the text is compared.
  const WriterCase cases[] = {
      {"empty object", [](std::string& out) { JSONObject o(out); }, "{}"},
      {"a string",
       [](std::string& out) {
         JSONObject o(out);
         o.string("node", "pbx-01");
       },
       R"({"node":"pbx-01"})"},
      {"integers",
       [](std::string& out) {
         JSONObject o(out);
         o.integer("a", 0);
         o.integer("b", -7);
         o.integer("c", std::numeric_limits<std::int64_t>::min());
       },
       R"({"a":0,"b":-7,"c":-9223372036854775808})"},
      {"numbers, null where JSON has none",
       [](std::string& out) {
         JSONObject o(out);
         o.number("a", 63.48213467290122);
         o.number("b", 3.2e-7);
         o.number("c", -0.0);
         // appendJSONFloat refuses this value and appends nothing, so null can follow the colon
         // already written.
         o.number("d", std::numeric_limits<double>::quiet_NaN());
         o.number("e", -std::numeric_limits<double>::infinity());
       },
       R"({"a":63.48213467290122,"b":3.2e-7,"c":0,"d":null,"e":null})"},
      {"seconds",
       [](std::string& out) {
         JSONObject o(out);
         o.seconds("window_s", 12300 * kMillisecond);
         o.seconds("offline_s", 0);
       },
       R"({"window_s":12.3,"offline_s":0})"},
      {"booleans and null",
       [](std::string& out) {
         JSONObject o(out);
         o.boolean("yes", true);
         o.boolean("no", false);
         o.null("none");
       },
       R"({"yes":true,"no":false,"none":null})"},
      {"raw JSON as it stands",
       [](std::string& out) {
         JSONObject o(out);
         // The space after the colon must survive: raw text is neither parsed nor compacted.
         o.raw("record", R"({"ts": 1})");
         o.raw("list", "[1,2]");
       },
       R"({"record":{"ts": 1},"list":[1,2]})"},
      {"every kind in an array",
       [](std::string& out) {
         JSONObject o(out);
         JSONArray a = o.array("a");
         a.string("x");
         a.integer(250);
         a.number(0.5);
         a.number(std::numeric_limits<double>::infinity());
         a.seconds(1500 * kMillisecond);
         a.boolean(true);
         a.null();
         a.raw("{}");
       },
       R"({"a":["x",250,0.5,null,1.5,true,null,{}]})"},
  };
  for (const WriterCase& c : cases) {
    std::string out;
    c.write(out);
    EXPECT_EQ(out, c.want) << c.what;
  }
}

TEST(JSONWriter, EscapesKeysAndStringsAlike) {
  const WriterCase cases[] = {
      {"quote, backslash and controls",
       [](std::string& out) {
         JSONObject o(out);
         o.string("a\"b\\", "\b\t\n\f\r\x01");
       },
       R"({"a\"b\\":"\b\t\n\f\r\u0001"})"},
      {"what HTML and JavaScript would read",
       [](std::string& out) {
         JSONObject o(out);
         o.string("<k>", "&\u2028\u2029");
       },
       R"({"\u003ck\u003e":"\u0026\u2028\u2029"})"},
      {"UTF-8 kept, stray bytes replaced",
       [](std::string& out) {
         JSONObject o(out);
         JSONArray a = o.array("нода");
         a.string("µ 🙂");
         a.string("a\xff");
       },
       R"({"нода":["µ 🙂","a\ufffd"]})"},
      {"an empty key and an empty string",
       [](std::string& out) {
         JSONObject o(out);
         o.string("", "");
       },
       R"({"":""})"},
  };
  for (const WriterCase& c : cases) {
    std::string out;
    c.write(out);
    EXPECT_EQ(out, c.want) << c.what;
  }
}

TEST(JSONWriter, NestsObjectsAndArraysWithTheirCommas) {
  const WriterCase cases[] = {
      {"empty children",
       [](std::string& out) {
         JSONObject o(out);
         // The unnamed child is destroyed at the end of the statement, so its "}" is out before
         // the next member begins.
         o.object("o");
         o.array("a");
         o.integer("n", 1);
       },
       R"({"o":{},"a":[],"n":1})"},
      {"empty children of an array",
       [](std::string& out) {
         JSONObject o(out);
         JSONArray a = o.array("a");
         a.object();
         a.array();
         a.object();
       },
       R"({"a":[{},[],{}]})"},
      {"objects in an array in an object",
       [](std::string& out) {
         JSONObject o(out);
         o.string("event", "summary");
         {
           // The enclosing block ends the array's life before "status" is added; in the lambda's
           // own scope nodes would still be open and o.integer would abort.
           JSONArray nodes = o.array("nodes");
           for (const char* id : {"pbx-01", "pbx-02"}) {
             JSONObject node = nodes.object();
             node.string("node", id);
             // Temporaries die in reverse order of creation, so the "STALE" object closes before
             // "conditions", as the check on open children requires.
             node.object("conditions").object("STALE").integer("count", 2);
           }
         }
         o.integer("status", 0);
       },
       R"({"event":"summary","nodes":[{"node":"pbx-01","conditions":{"STALE":{"count":2}}},)"
       R"({"node":"pbx-02","conditions":{"STALE":{"count":2}}}],"status":0})"},
      {"arrays in arrays",
       [](std::string& out) {
         JSONObject o(out);
         JSONArray outer = o.array("m");
         for (int row = 0; row < 3; ++row) {
           JSONArray inner = outer.array();
           for (int column = 0; column < row; ++column) inner.integer(column);
         }
       },
       R"({"m":[[],[0],[0,1]]})"},
      {"after the caller's own text, and closed early",
       [](std::string& out) {
         out = "line: ";
         JSONObject o(out);
         o.integer("n", 1);
         // Closing by hand puts "}" ahead of the newline. The second call and the destructor's
         // find the object closed and write nothing.
         o.close();
         o.close();
         out += '\n';
       },
       "line: {\"n\":1}\n"},
  };
  for (const WriterCase& c : cases) {
    std::string out;
    c.write(out);
    EXPECT_EQ(out, c.want) << c.what;
  }
}

// A value out of order would leave a broken text behind it: the writer
// stops the program instead.
TEST(JSONWriterDeathTest, AbortsOnAValueOutOfOrder) {
  const WriterCase cases[] = {
      {"a member while a child object is open",
       [](std::string& out) {
         JSONObject o(out);
         JSONObject child = o.object("child");
         // The child lives until the lambda ends, so childOpen_ is still set on o and beginValue
         // aborts before writing a comma or key.
         o.integer("n", 1);
       },
       "a value while the one before is still open"},
      {"an element while a child array is open",
       [](std::string& out) {
         JSONObject o(out);
         JSONArray a = o.array("a");
         JSONArray inner = a.array();
         a.integer(1);
       },
       "a value while the one before is still open"},
      {"a member after the close",
       [](std::string& out) {
         JSONObject o(out);
         o.close();
         o.string("late", "x");
       },
       "a value after the close"},
      {"a close while a child is open",
       [](std::string& out) {
         JSONObject o(out);
         JSONArray a = o.array("a");
         o.close();
       },
       "closed while a value in it is still open"},
  };
  for (const WriterCase& c : cases) {
    // The statement runs in a child process, so the abort does not end the test program. The
    // pattern spells out the prefix, message and newline that abortOnMisuse prints to stderr; a
    // case that returned normally would fail.
    EXPECT_DEATH(
        {
          std::string out;
          c.write(out);
        },
        "^внутренняя ошибка: JSON: " + std::string(c.want) + "\n$")
        << c.what;
  }
}

}  // namespace
}  // namespace emu
