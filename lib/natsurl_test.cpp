#include "lib/natsurl.h"

#include <gtest/gtest.h>

namespace emu {
namespace {

TEST(ServerList, CleansTheListAsUsersWriteIt) {
  struct Case {
    std::string_view text;
    std::vector<std::string> urls;
    bool tls;
  };
  const Case cases[] = {
      {"nats://127.0.0.1:4222", {"nats://127.0.0.1:4222"}, false},
      {"", {}, false},
      {"  ", {}, false},
      {",", {}, false},
      {"a, ,b", {"nats://a:4222", "nats://b:4222"}, false},
      {" nats://h1:4222/ , h2:5000,,nats://h3 ",
       {"nats://h1:4222", "nats://h2:5000", "nats://h3:4222"},
       false},
      {"nats://127.0.0.1/", {"nats://127.0.0.1:4222"}, false},
      {"nats://:4223", {"nats://:4223"}, false},
      {"tls://secure.example:4443", {"tls://secure.example:4443"}, true},
      {"nats://a,tls://b", {"nats://a:4222", "tls://b:4222"}, true},
      {"nats://alice:s3cr:et@host", {"nats://alice:s3cr:et@host:4222"}, false},
      {"nats://tok@host:4000", {"nats://tok@host:4000"}, false},
      {"nats://[::1]", {"nats://[::1]:4222"}, false},
      {"nats://[::1]:4333", {"nats://[::1]:4333"}, false},
      {"\thost\t", {"nats://host:4222"}, false},
      {"nats://h1:4222 /, h2 /", {"nats://h1:4222", "nats://h2:4222"}, false},
      {" / ", {}, false},
  };
  for (const Case& c : cases) {
    ServerList list = parseServerList(c.text);
    EXPECT_EQ(list.urls, c.urls) << c.text;
    EXPECT_EQ(list.wantsTLS, c.tls) << c.text;
  }
}

TEST(ServerEndpoints, AreWhereTheClientConnects) {
  struct Case {
    std::string_view text;
    std::vector<ServerEndpoint> want;
  };
  const Case cases[] = {
      {"nats://127.0.0.1:4222", {{"127.0.0.1", 4222}}},
      {"", {{"localhost", 4222}}},
      {"h1, tls://h2:4443", {{"h1", 4222}, {"h2", 4443}}},
      {"nats://:4223", {{"localhost", 4223}}},
      {"nats://[::1]", {{"::1", 4222}}},
      {"nats://[::1]:4333", {{"::1", 4333}}},
      {"nats://alice:s3:cr@t@host:4000", {{"host", 4000}}},
      {"nats://host:abc", {{"host", 0}}},
      {"nats://host:99999", {{"host", 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(endpointsOf(parseServerList(c.text)), c.want) << c.text;
}

TEST(MaskCredentials, HidesPasswordsAndTokensOnly) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"nats://127.0.0.1:4222", "nats://127.0.0.1:4222"},
      {"", ""},
      {"nats://alice:secret@host:4222", "nats://alice:xxxxx@host:4222"},
      {"nats://s3cr3tt0ken@host:4222", "nats://xxxxx@host:4222"},
      {"alice:pw@host", "alice:xxxxx@host"},
      {"nats://alice:p@ss:w@rd@host", "nats://alice:xxxxx@host"},
      {"nats://alice:@host", "nats://alice:xxxxx@host"},
      {" nats://a:b@h1/, nats://h2 ,tls://t@h3", " nats://a:xxxxx@h1/, nats://h2 ,tls://xxxxx@h3"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskCredentials(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace emu
