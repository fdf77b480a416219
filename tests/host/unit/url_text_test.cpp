// A channel's URL as messages show it and as the alerts file refuses it.
#include <gtest/gtest.h>

#include <string>

#include "alerts/url_text.h"

namespace smdr::host::alerts {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(UrlText, ShowsNoUserInfoQueryOrFragment) {
  const TextCase cases[] = {
      {"https://hooks.example/in", "https://hooks.example/in"},
      {"http://admin:pa55@hooks.example:8443/in?token=abc", "http://...@hooks.example:8443/in?..."},
      {"smtp://user@mail.example:587", "smtp://...@mail.example:587"},
      {"https://hooks.example/in?room=7#part", "https://hooks.example/in?...#..."},
      {"https://hooks.example?token=abc", "https://hooks.example?..."},
      {"http://[::1]:8080/in?x=1", "http://[::1]:8080/in?..."},
      // An @ in the path is no user info.
      {"https://hooks.example/to/a@b", "https://hooks.example/to/a@b"},
      {"not a url", "not a url"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(ShownUrl(c.input), c.expected) << c.input;
}

TEST(UrlText, MasksEveryUrlInAnErrorText) {
  const TextCase cases[] = {
      {"http://127.0.0.1:9/in?room=7 answered HTTP 500", "http://127.0.0.1:9/in?... answered HTTP 500"},
      {"Failed to connect to 127.0.0.1 port 9: Connection refused", "Failed to connect to 127.0.0.1 port 9: Connection refused"},
      {"from \"https://a:b@x.example/p?q=1\" and <smtps://u:p@m.example:465>",
       "from \"https://...@x.example/p?...\" and <smtps://...@m.example:465>"},
      {"two: http://x/?a=1 http://y/?b=2", "two: http://x/?... http://y/?..."},
      {"a bare :// and ftp://h/?x=1", "a bare :// and ftp://h/?..."},
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(MaskUrls(c.input), c.expected) << c.input;
}

struct CredentialCase {
  std::string url;
  bool refused;
};

TEST(UrlText, RefusesUserInfoAndQueryParametersNamedLikeCredentials) {
  const CredentialCase cases[] = {
      {"https://hooks.example/in", false},
      {"https://hooks.example/in?room=7&format=json", false},
      {"https://hooks.example/in?", false},
      {"https://u@hooks.example/in", true},
      {"https://u:p@hooks.example/in", true},
      {"https://hooks.example/in?token=x", true},
      {"https://hooks.example/in?room=1;access_token=x", true},
      {"https://hooks.example/in?apikey=x", true},
      {"https://hooks.example/in?Signature=x", true},
      {"https://hooks.example/in?password", true},
      {"https://hooks.example/in?pwd=x", true},
      {"https://hooks.example/in?auth=x", true},
      {"https://hooks.example/in?sessionid=x", true},
      {"https://hooks.example/in?creds=x", true},
      {"https://hooks.example/in?%54OKEN=x", true},
      {"https://hooks.example/in?x=token", false},  // a value, not a name
  };
  for (const CredentialCase& c : cases) EXPECT_EQ(!UrlCredentialProblem(c.url).empty(), c.refused) << c.url;
}

TEST(UrlText, KnowsTheLoopbackHosts) {
  EXPECT_TRUE(IsLoopbackHost("localhost"));
  EXPECT_TRUE(IsLoopbackHost("LocalHost"));
  EXPECT_TRUE(IsLoopbackHost("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackHost("127.8.9.10"));
  EXPECT_TRUE(IsLoopbackHost("[::1]"));
  EXPECT_FALSE(IsLoopbackHost("127example.com"));
  EXPECT_FALSE(IsLoopbackHost("mail.example"));
  EXPECT_FALSE(IsLoopbackHost("10.0.0.1"));
}

}  // namespace
}  // namespace smdr::host::alerts
