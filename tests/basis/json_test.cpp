#include <gtest/gtest.h>

#include "basis/json.h"

namespace b = tandril::basis;

namespace {
struct Innen {
  std::string name;
  bool operator==(const Innen&) const = default;
};
struct Satz {
  std::string text;
  bool ja = false;
  int zahl = 0;
  std::uint32_t id = 0;
  double wert = 0;
  std::optional<int> vielleicht;
  std::vector<Innen> liste;
  std::string leer;
  b::Objekt frei;
  b::RohJson roh;
};
}  // namespace

template <>
struct tandril::basis::Felder<Innen> {
  static constexpr auto liste = std::tuple{feld("name", &Innen::name)};
};
template <>
struct tandril::basis::Felder<Satz> {
  static constexpr auto liste =
      std::tuple{feld("text", &Satz::text),  feld("ja", &Satz::ja),          feld("zahl", &Satz::zahl),
                 feld("id", &Satz::id),      feld("wert", &Satz::wert),      feld("vielleicht", &Satz::vielleicht),
                 feld("liste", &Satz::liste), feld("leer", &Satz::leer, b::Leer::Weglassen),
                 feld("frei", &Satz::frei, b::Leer::Weglassen), feld("roh", &Satz::roh, b::Leer::Weglassen)};
};

TEST(Json, KodiertInFeldOrdnungMitEscapesUndLeerenListen) {
  Satz s;
  s.text = "<a href=\"x\">&</a>";
  s.wert = 1.0;
  EXPECT_EQ(b::Kodiere(s),
            R"({"text":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","ja":false,"zahl":0,"id":0,"wert":1,)"
            R"("vielleicht":null,"liste":[]})");
}

TEST(Json, GenerischeObjekteSortiertRohUnveraendertUngueltigesUtf8Ersetzt) {
  Satz s;
  s.text = "a\xff" "b";
  s.wert = 1712.5;
  s.vielleicht = 3;
  s.liste = {{"x"}};
  s.frei = b::Objekt{{"z", 1}, {"a", true}, {"m", nullptr}};
  s.roh.text = R"({"sdp":"v=0"})";
  EXPECT_EQ(b::Kodiere(s), "{\"text\":\"a\xEF\xBF\xBD" "b\",\"ja\":false,\"zahl\":0,\"id\":0,\"wert\":1712.5,"
                           "\"vielleicht\":3,\"liste\":[{\"name\":\"x\"}],\"frei\":{\"a\":true,\"m\":null,\"z\":1},"
                           "\"roh\":{\"sdp\":\"v=0\"}}");
}

TEST(Json, DekodiertNachDenRegeln) {
  struct Fall {
    const char* text;
    bool gut;
  };
  const Fall faelle[] = {
      {R"({"text":"x","ja":true,"zahl":-3,"id":7})", true},
      {R"({"TEXT":"x"})", true},                      // other case matches
      {R"({"unbekannt":[1,2],"text":"x"})", true},    // unknown keys ignored
      {R"({"text":null})", true},                     // null leaves the empty value
      {R"({"ja":"true"})", false},                    // wrong type fails the whole message
      {R"({"zahl":1.5})", false},                     // not a whole number
      {R"({"zahl":2.0})", true},
      {R"({"id":-1})", false},                        // out of range
      {R"({"id":4294967296})", false},
      {R"({"liste":{}})", false},
      {R"({"liste":[{"name":1}]})", false},
      {R"([1])", false},
      {R"(nicht json)", false},
      {R"({"text":"x"} rest)", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(b::Dekodiere<Satz>(f.text).has_value(), f.gut) << f.text;

  auto s = b::Dekodiere<Satz>(R"({"Text":"gross","text":"klein","roh":{"b":1, "a":[2]},"wert":3})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text, "klein");  // the exact name wins over a case-insensitive one
  EXPECT_EQ(s->roh.text, R"({"a":[2],"b":1})");
  EXPECT_EQ(s->wert, 3.0);
  EXPECT_FALSE(s->vielleicht.has_value());
}

// Half of an escaped surrogate pair is text that is not valid: it becomes U+FFFD and the message is read.
TEST(Json, EinzelneSurrogateWerdenErsatzzeichen) {
  const std::string ersatz = "\xEF\xBF\xBD";
  struct Fall {
    const char* json;
    std::string text;
  };
  const Fall faelle[] = {
      {R"({"text":"a\udc80b"})", "a" + ersatz + "b"},
      {R"({"text":"\uD800"})", ersatz},                                 // high half at the end
      {R"({"text":"\ud800\u0041"})", ersatz + "A"},                     // high half before no low one
      {R"({"text":"\udc80\ud800"})", ersatz + ersatz},                  // the halves in the wrong order
      {R"({"text":"\ud83d\ude00 \u00fc"})", "\xF0\x9F\x98\x80 \xC3\xBC"},  // a whole pair and others stay
      {R"({"text":"\\udc80"})", "\\udc80"},                             // an escaped backslash, no escape
  };
  for (const auto& f : faelle) {
    auto s = b::Dekodiere<Satz>(f.json);
    ASSERT_TRUE(s) << f.json;
    EXPECT_EQ(s->text, f.text) << f.json;
  }
  // Outside strings nothing becomes valid.
  EXPECT_FALSE(b::Dekodiere<Satz>(R"({"text":"x"}\udc80)"));
}
