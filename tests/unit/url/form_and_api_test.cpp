// form-urlencoded rules (URLSearchParams behaviour) and the structured API.
#include <gtest/gtest.h>

#include "url/url.h"

namespace quorvel::url {
namespace {

// Each case runs in both directions: input is parsed into pairs, and those parsed pairs are
// serialised again. reserialized is the normal form and may differ from input, as "%41%zz%4" comes
// back as "A%25zz%254=".
struct FormCase {
  std::string input;
  QueryPairs pairs;
  std::string reserialized;
};

TEST(FormUrlencoded, ParsesAndSerialisesLikeUrlSearchParams) {
  // The first "=" splits name from value, so "a=b=c" gives the value "b=c". Empty pieces between
  // "&" are dropped, yet a lone "=" is a pair of two empty strings. "%zz" and "%4" are not
  // complete escapes, so they stay as text and their "%" is written back as "%25".
  const std::vector<FormCase> cases{
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}, "a=b&c=d"},
      {"a+b=c+d", {{"a b", "c d"}}, "a+b=c+d"},
      {"&&a&=&b=", {{"a", ""}, {"", ""}, {"b", ""}}, "a=&=&b="},
      {"a=b=c", {{"a", "b=c"}}, "a=b%3Dc"},
      {"%41%zz%4", {{"A%zz%4", ""}}, "A%25zz%254="},
      {"x=%FF%C3", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD"}}, "x=%EF%BF%BD%EF%BF%BD"},
      {"%2B=%20+", {{"+", "  "}}, "%2B=++"},
      {"k=*-._~!'()", {{"k", "*-._~!'()"}}, "k=*-._%7E%21%27%28%29"},
      {"\xC3\xA9=\xE2\x80\xA0", {{"\xC3\xA9", "\xE2\x80\xA0"}}, "%C3%A9=%E2%80%A0"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto pairs = parse_form_urlencoded(c.input);
    EXPECT_EQ(pairs, c.pairs);
    // The serialiser gets the parsed pairs, not c.pairs, so one parser miss can fail both checks.
    EXPECT_EQ(serialize_form_urlencoded(pairs), c.reserialized);
  }
  // Names and values given as ill-formed UTF-8 are serialised as U+FFFD.
  EXPECT_EQ(serialize_form_urlencoded({{"a\xFF", "\xC3"}}), "a%EF%BF%BD=%EF%BF%BD");
}

TEST(QueryPairs, AppendKeepsExistingPairsAndFragment) {
  const auto url = parse("https://h.example/p?a=1&b=x+y#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(query_pairs(*url), (QueryPairs{{"a", "1"}, {"b", "x y"}}));
  // The result is a new URL. "c d" is written as "c+d" and "&=" as "%26%3D", so the added value
  // cannot be read back as separators.
  const auto more = url->with_query_pairs_appended({{"c d", "&="}});
  EXPECT_EQ(more.href(), "https://h.example/p?a=1&b=x+y&c+d=%26%3D#frag");
  EXPECT_EQ(more.query(), "a=1&b=x+y&c+d=%26%3D");
  EXPECT_EQ(more.hash(), "#frag");
  EXPECT_EQ(more.pathname(), "/p");

  const auto bare = parse("https://h.example/p?");
  ASSERT_TRUE(bare);
  // A bare "?" leaves a query that is empty but present, which is not the same as no query.
  EXPECT_TRUE(bare->has_query());
  const auto same = bare->with_query_pairs_appended({});
  EXPECT_FALSE(same.has_query());  // an empty serialisation makes the query null
  EXPECT_EQ(same.href(), "https://h.example/p");
  EXPECT_TRUE(query_pairs(*parse("https://h.example/")).empty());
}

TEST(Origin, TupleOpaqueAndBlob) {
  struct Case {
    const char* input;
    const char* origin;
  };
  // The default port 443, the credentials and the path drop out, and the host is lower-cased. A
  // blob URL takes the origin of the https URL inside it, while the one wrapping ftp is opaque and
  // serialises as "null".
  const Case cases[] = {
      {"https://User:pw@EXAMPLE.com:443/x", "https://example.com"},
      {"http://example.com:8080/", "http://example.com:8080"},
      {"blob:https://a.example:1/uuid", "https://a.example:1"},
      {"blob:ftp://a.example/", "null"},
      {"file:///etc/passwd", "null"},
      {"quorvel://open/path", "null"},
      {"data:text/plain,hi", "null"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->origin().serialize(), c.origin) << c.input;
  }
  const auto a = parse("https://example.com/a")->origin();
  const auto b = parse("https://EXAMPLE.com:443/b")->origin();
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == parse("http://example.com/")->origin());
  const auto opaque = parse("data:x")->origin();
  EXPECT_FALSE(opaque == opaque);  // opaque origins never compare equal
}

TEST(StructuredAccess, HostKindsPortsAndFlags) {
  // 0x7f is 127, and the last of two parts fills the remaining three bytes, so 1 becomes 0.0.1.
  const auto v4 = parse("http://0x7f.1/");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host_kind(), HostKind::Ipv4);
  EXPECT_EQ(v4->hostname(), "127.0.0.1");
  EXPECT_EQ(v4->port_or_default(), 80);
  EXPECT_FALSE(v4->explicit_port());

  const auto v6 = parse("https://[0:0::1]:8443/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host_kind(), HostKind::Ipv6);
  EXPECT_EQ(v6->host(), "[::1]:8443");
  EXPECT_EQ(v6->explicit_port(), 8443);

  const auto deep = parse("quorvel://open?x=1");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->host_kind(), HostKind::Opaque);
  EXPECT_FALSE(deep->is_special());
  EXPECT_EQ(deep->port_or_default(), std::nullopt);

  const auto mail = parse("mailto:a@b.example");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_EQ(mail->host_kind(), HostKind::None);

  const auto cred = parse("https://u:p@h.example/");
  ASSERT_TRUE(cred);
  EXPECT_TRUE(cred->has_password());
  EXPECT_EQ(parse("file://localhost/x")->host_kind(), HostKind::Empty);
}

TEST(BadInput, IsAFailureOrAWellFormedUrl) {
  // Ill-formed UTF-8 is read as U+FFFD, as a browser's string conversion would.
  const auto path = parse("https://h.example/\xFF\xC3");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(parse("https://h\xFF.example/"));
  // Among these, 99999 is above the port limit 65535, 256 does not fit the last address byte,
  // "%00" decodes to a NUL that a host may not hold, and "//x" needs a base.
  for (const char* bad : {"", "https://", "https://h:99999/", "https://[::1/", "https://a b/",
                          "http://1.2.3.256/", "https://%00/", "//x", "https://@/"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
  // The length 9 is passed because the literal holds a NUL; without it the string would end after
  // "ht".
  const std::string nul("ht\0tp://x", 9);
  EXPECT_FALSE(parse(nul));
}

}  // namespace
}  // namespace quorvel::url
