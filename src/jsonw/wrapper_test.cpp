#include "jsonw/wrapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "jsonw/codec.h"
#include "jsonw/numbers.h"

namespace jsonw {
namespace {

Wrapper Parse(std::string_view json) {
  base::Result<Wrapper> w = Wrapper::Unmarshal(json);
  EXPECT_TRUE(w.ok()) << json << ": " << w.error().Message();
  return w.ok() ? *w : Wrapper();
}

std::string Json(const Wrapper& w) {
  base::Result<std::string> text = w.Marshal();
  EXPECT_TRUE(text.ok()) << text.error().Message();
  return text.ok() ? *text : "";
}

std::string ErrorText(const base::Error& err) { return err ? err.Message() : "(no error)"; }

TEST(WrapperTest, AtPath) {
  struct Case {
    std::string_view json, path;
    std::string_view value;  // the JSON of the value reached
    std::string_view access, error;
  } cases[] = {
      {R"({"a":[10,20]})", "a.1", "20", "<root>.a[1]", "(no error)"},
      {R"({"a":[10,20]})", "a.5", "null", "<root>.a[5]", "<root>.a: index out of bounds 5 >= 2"},
      {R"({"a":1})", "a.b", "null", "<root>.a.b", "<root>.a: type error: wanted dict, got string"},
      {R"({})", "x.y", "null", "<root>.x", "<root>.x: no such key: x"},
      {R"({"a":{"b":1}})", "a..b", R"({"b":1})", "<root>.a", "(no error)"},
      {R"({"a":{"b":1}})", "", R"({"a":{"b":1}})", "<root>", "(no error)"},
      {R"({"1":"x"})", "1", "null", "<root>[1]", "<root>: type error: wanted array, got map"},
      {R"({"a":null})", "a.b", "null", "<root>.a", "(no error)"},
      {R"([[0,[1,2]]])", "0.1.0", "1", "<root>[0][1][0]", "(no error)"},
      {R"({"01":1,"a":[5]})", "a.00", "5", "<root>.a[0]", "(no error)"},
      {R"({"a":{"99999999999":1}})", "a.99999999999", "1", "<root>.a.99999999999", "(no error)"},
  };
  for (const Case& c : cases) {
    Wrapper w = Parse(c.json).AtPath(c.path);
    EXPECT_EQ(Json(w), c.value) << c.json << " " << c.path;
    EXPECT_EQ(w.AccessPath(), c.access) << c.json << " " << c.path;
    EXPECT_EQ(ErrorText(w.Error()), c.error) << c.json << " " << c.path;
  }
}

TEST(WrapperTest, ErrorsStick) {
  Wrapper w = Parse(R"({"a":1})").AtKey("x").AtIndex(3).AtKey("y");
  EXPECT_EQ(w.AccessPath(), "<root>.x[3].y");
  EXPECT_EQ(ErrorText(w.Error()), "<root>.x: no such key: x");
  EXPECT_FALSE(w.IsOk());
  EXPECT_TRUE(w.IsNil());
  EXPECT_EQ(ErrorText(w.GetInt().error()), "<root>.x: no such key: x");
  EXPECT_EQ(ErrorText(w.Len().error()), "<root>.x: no such key: x");
  base::Result<Value> data = w.GetData();
  EXPECT_TRUE(data.has_value() && data->IsNull());
  EXPECT_EQ(ErrorText(data.error()), "<root>.x: no such key: x");
  EXPECT_EQ(ErrorText(w.SetKey("k", Wrapper::NewNil())), "<root>.x: no such key: x");
  EXPECT_EQ(ErrorText(w.NewError("detail %d", 7)), "<root>.x[3].y: detail 7");
  EXPECT_EQ(ErrorText(Parse("[1]").AtIndex(-1).Error()), "<root>: index out of bounds -1 >= 1");
}

TEST(WrapperTest, TypedReads) {
  Wrapper floats = *Wrapper::FromJSONWithFloats(R"({"f":3.9,"n":-1.5})");
  Wrapper text = Parse(R"({"f":3.9,"i":12,"neg":-1,"big":9223372036854775808,"s":"hi","t":true,"e":1e400})");
  EXPECT_EQ(ErrorText(text.AtKey("f").GetInt64().error()), R"(parsing "3.9": invalid syntax)");
  EXPECT_EQ(*floats.AtKey("f").GetInt64(), 3);
  EXPECT_EQ(*floats.AtKey("n").GetInt64(), -1) << "truncated toward zero";
  EXPECT_EQ(ErrorText(floats.AtKey("n").GetUint64().error()), "<root>.n: Unsigned uint64 underflow error");
  EXPECT_EQ(ErrorText(text.AtKey("neg").GetUint64().error()), "<root>.neg: Unsigned uint64 underflow error");
  EXPECT_EQ(ErrorText(text.AtKey("big").GetInt64().error()), R"(parsing "9223372036854775808": value out of range)");
  EXPECT_EQ(ErrorText(text.AtKey("big").GetUint64().error()), R"(parsing "9223372036854775808": value out of range)");
  EXPECT_EQ(*text.AtKey("i").GetString(), "12");
  EXPECT_EQ(*text.AtKey("i").GetUint(), 12u);
  EXPECT_EQ(*text.AtKey("f").GetFloat(), 3.9);
  EXPECT_EQ(ErrorText(text.AtKey("e").GetFloat().error()), R"(parsing "1e400": value out of range)");
  EXPECT_EQ(*text.AtKey("t").GetBool(), true);
  EXPECT_EQ(*text.AtKey("s").GetString(), "hi");

  EXPECT_EQ(ErrorText(Wrapper::NewUint64(std::numeric_limits<uint64_t>::max()).GetInt64().error()),
            "<root>: Signed int64 overflow error");
  EXPECT_EQ(*Wrapper::NewUint64(std::numeric_limits<uint64_t>::max()).GetUint64(),
            std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(ErrorText(Wrapper::NewFloat64(1e300).GetInt64().error()), "<root>: Signed int64 overflow error");
  EXPECT_EQ(ErrorText(Wrapper::NewFloat64(NAN).GetInt64().error()), "<root>: Signed int64 overflow error");
  EXPECT_EQ(ErrorText(Wrapper::NewFloat64(1e20).GetUint64().error()), "<root>: Unsigned uint64 overflow error");
  EXPECT_EQ(ErrorText(Wrapper::NewInt64(int64_t{1} << 40).GetInt().error()), "<root>: Signed int overflow error");
  EXPECT_EQ(ErrorText(Wrapper::NewInt64(int64_t{1} << 40).GetUint().error()), "<root>: Unsigned uint overflow error");
  EXPECT_EQ(*Wrapper::NewInt64(-7).GetFloat(), -7.0);
  EXPECT_EQ(*Wrapper::NewBytes(base::Bytes::FromString("ab")).GetString(), "ab");
  EXPECT_EQ(Wrapper::NewBytes(base::Bytes::FromString("ab")).GetBytes()->str(), "ab");
}

TEST(WrapperTest, TypeErrorsNameTheKinds) {
  struct Case {
    Wrapper w;
    std::string error;
  } cases[] = {
      {Wrapper(), "<root>: type error: wanted bool, got invalid"},
      {Wrapper::NewString("x"), "<root>: type error: wanted bool, got string"},
      {Parse("1"), "<root>: type error: wanted bool, got string"},
      {Wrapper::NewFloat64(1), "<root>: type error: wanted bool, got float64"},
      {Wrapper::NewInt64(1), "<root>: type error: wanted bool, got int64"},
      {Wrapper::NewUint64(1), "<root>: type error: wanted bool, got uint64"},
      {Wrapper::NewArray(0), "<root>: type error: wanted bool, got slice"},
      {Wrapper::NewBytes({}), "<root>: type error: wanted bool, got slice"},
      {Wrapper::NewDictionary(), "<root>: type error: wanted bool, got map"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.w.GetBool().error()), c.error);
  Wrapper t = Wrapper::NewBool(true);
  EXPECT_EQ(ErrorText(t.GetString().error()), "<root>: type error: wanted string, got bool");
  EXPECT_EQ(ErrorText(Wrapper::NewString("x").GetBytes().error()), "<root>: type error: wanted []byte, got string");
  EXPECT_EQ(ErrorText(t.GetFloat().error()), "<root>: type error: wanted float-like, got bool");
  EXPECT_EQ(ErrorText(t.GetInt64().error()), "<root>: type error: wanted int, got bool");
  EXPECT_EQ(ErrorText(t.GetUint64().error()), "<root>: type error: wanted uint, got bool");
  EXPECT_EQ(ErrorText(t.Len().error()), "<root>: type error: wanted array, got bool");
  EXPECT_EQ(ErrorText(t.Keys().error()), "<root>: type error: wanted dict, got bool");
  EXPECT_EQ(ErrorText(t.ToDictionary().error()), "<root>: type error: wanted dict, got bool");
  EXPECT_EQ(ErrorText(t.ToArray().error()), "<root>: type error: wanted array, got bool");
}

TEST(WrapperTest, VoidReadsKeepTheFirstError) {
  Wrapper w = Parse(R"({"a":1,"b":"x","c":true})");
  int a = 0, missing = 99;
  bool b = false, c = false;
  base::Error slot;
  w.AtKey("a").GetIntVoid(&a, &slot);
  w.AtKey("b").GetBoolVoid(&b, &slot);
  w.AtKey("zz").GetIntVoid(&missing, &slot);
  w.AtKey("c").GetBoolVoid(&c, &slot);
  w.AtKey("b").GetBoolVoid(&b, nullptr);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(missing, 99);
  EXPECT_TRUE(c);
  EXPECT_EQ(ErrorText(slot), "<root>.b: type error: wanted bool, got string");
}

TEST(WrapperTest, ContainerReads) {
  Wrapper w = Parse(R"({"b":[1,2,3],"a":{}})");
  EXPECT_EQ(*w.AtKey("b").Len(), 3);
  EXPECT_EQ(*w.Keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(w.ToDictionary().ok());
  EXPECT_TRUE(w.AtKey("b").ToArray().ok());
  EXPECT_EQ(w.AtPathGetInt("b.2"), std::make_pair(3, true));
  EXPECT_EQ(w.AtPathGetInt("b.9"), std::make_pair(0, false));
}

TEST(WrapperTest, Canonicalize) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {R"( { "b" : 1 , "a" : "<x>" } )", R"({"a":"\u003cx\u003e","b":1})"},
      {R"([1.50, -0, 1e5, 1E+2, 12345678901234567890123, 0.0])", R"([1.50,-0,1e5,1E+2,12345678901234567890123,0.0])"},
      {R"({"b":1,"B":2,"a":3,"é":4,"aa":5})", R"({"B":2,"a":3,"aa":5,"b":1,"é":4})"},
      {R"("\"\\\/\b\f\n\r\t\u0001\u001f&<>\u2028\u2029\u007f")",
       "\"\\\"\\\\/\\u0008\\u000c\\n\\r\\t\\u0001\\u001f\\u0026\\u003c\\u003e\\u2028\\u2029\x7f\""},
      {"\"caf\xc3\xa9 \xf0\x9f\x98\x80 \\ud83d\\ude00\"", "\"caf\xc3\xa9 \xf0\x9f\x98\x80 \xf0\x9f\x98\x80\""},
      {"\"\xff a \xc3\x28 \xed\xa0\x80\"", "\"\xef\xbf\xbd a \xef\xbf\xbd( \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {R"("\ud800 \udc00 \ud800\u0041")", "\"\xef\xbf\xbd \xef\xbf\xbd \xef\xbf\xbd" "A\""},
      {R"({"a":1} trailing {junk)", R"({"a":1})"},
      {"[true,false,null,[],{}]", "[true,false,null,[],{}]"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> out = Canonicalize(c.in);
    ASSERT_TRUE(out.ok()) << c.in << ": " << out.error().Message();
    EXPECT_EQ(*out, c.out) << c.in;
  }
}

TEST(WrapperTest, UnmarshalErrors) {
  std::string deep(kMaxDepth + 1, '[');
  std::string ok_deep = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  struct Case {
    std::string in, error;
  } cases[] = {
      {"", "json: unexpected end of input"},
      {"   ", "json: unexpected end of input"},
      {"{", "json: unexpected end of input"},
      {"[1,]", R"(json: invalid character "]" at offset 3)"},
      {R"({"a" 1})", R"(json: invalid character "1" at offset 5)"},
      {"{1:2}", R"(json: invalid character "1" at offset 1)"},
      {"nul", "json: unexpected end of input"},
      {"nulL", R"(json: invalid character "L" at offset 3)"},
      {"\"a\x01\"", R"(json: invalid character "\x01" at offset 2)"},
      {R"("\x")", R"(json: invalid character "x" at offset 2)"},
      {R"("\u12g4")", R"(json: invalid character "g" at offset 5)"},
      {R"("\u12)", "json: unexpected end of input"},
      {"-", "json: unexpected end of input"},
      {"1.", "json: unexpected end of input"},
      {".5", R"(json: invalid character "." at offset 0)"},
      {"1e+", "json: unexpected end of input"},
      {"+1", R"(json: invalid character "+" at offset 0)"},
      {deep, "json: nesting too deep"},
  };
  for (const Case& c : cases) {
    base::Result<Wrapper> w = Wrapper::Unmarshal(c.in);
    ASSERT_FALSE(w.ok()) << c.in;
    EXPECT_EQ(w.error().Message(), c.error) << c.in;
  }
  EXPECT_TRUE(Wrapper::Unmarshal(ok_deep).ok());
  EXPECT_EQ(*Canonicalize("012"), "0") << "the first value ends where a number does";
  EXPECT_EQ(Wrapper::FromJSONWithFloats("[1e400]").error().Message(), "json: number 1e400 out of range");
}

TEST(WrapperTest, MarshalNumbersAndBytes) {
  struct Case {
    Wrapper w;
    std::string_view json;
  } cases[] = {
      {Wrapper::NewFloat64(1e21), "1e+21"},
      {Wrapper::NewFloat64(1e20), "100000000000000000000"},
      {Wrapper::NewFloat64(5e-7), "5e-7"},
      {Wrapper::NewFloat64(1.5e-10), "1.5e-10"},
      {Wrapper::NewFloat64(-1e-300), "-1e-300"},
      {Wrapper::NewFloat64(1e-6), "0.000001"},
      {Wrapper::NewFloat64(0.1), "0.1"},
      {Wrapper::NewFloat64(-0.0), "-0"},
      {Wrapper::NewFloat64(3), "3"},
      {Wrapper::NewFloat64(123456789.125), "123456789.125"},
      {Wrapper::NewInt64(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Wrapper::NewUint64(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Wrapper::NewBytes(base::Bytes::Empty()), R"("")"},
      {Wrapper::NewBytes(base::Bytes::FromString("f")), R"("Zg==")"},
      {Wrapper::NewBytes(base::Bytes::FromString("fo")), R"("Zm8=")"},
      {Wrapper::NewBytes(base::Bytes::FromString("foo")), R"("Zm9v")"},
      {Wrapper::NewBytes(base::Bytes{0xfb, 0xff}), R"("+/8=")"},
      {Wrapper::NewNil(), "null"},
      {Wrapper::NewString("\xff<\xc3"), R"("\ufffd\u003c\ufffd")"},
      {Wrapper::NewBool(false), "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(Json(c.w), c.json);

  Wrapper nan = Wrapper::NewFloat64(NAN);
  EXPECT_EQ(nan.Marshal().error().Message(), "json: unsupported value: NaN");
  EXPECT_EQ(nan.MarshalToDebug(), "<bad JSON structure: json: unsupported value: NaN>");
  EXPECT_EQ(Wrapper::NewFloat64(-INFINITY).MarshalPretty(), "<bad JSON structure: json: unsupported value: -Inf>");
}

TEST(WrapperTest, MarshalPretty) {
  EXPECT_EQ(Parse(R"({"b":{"c":[]},"a":[1,{}]})").MarshalPretty(),
            "{\n    \"a\": [\n        1,\n        {}\n    ],\n    \"b\": {\n        \"c\": []\n    }\n}");
  EXPECT_EQ(Parse("[]").MarshalPretty(), "[]");
}

TEST(WrapperTest, CyclesFailToEncode) {
  Wrapper w = Wrapper::NewDictionary();
  ASSERT_FALSE(w.SetKey("self", w));
  EXPECT_NE(w.Marshal().error().Message().find("json: unsupported value"), std::string::npos);
  ASSERT_FALSE(w.DeleteKey("self"));  // let the object go
}

TEST(WrapperTest, SetValueAtPath) {
  struct Case {
    std::string_view json, path, want;
    std::string_view error = "(no error)";
  } cases[] = {
      {"{}", "list.2", R"({"list":[null,null,"v"]})"},
      {R"({"a":{"c":1}})", "a.b", R"({"a":{"b":"v","c":1}})"},
      {R"({"a":"x"})", "a.0", R"({"a":["v"]})"},
      {R"({"a":[1]})", "a.3", R"({"a":[1]})", "<root>.a: index out of bounds 3 >= 1"},
      {R"({"a":[1,2]})", "a.1.k", R"({"a":[1,{"k":"v"}]})"},
      {"{}", "", R"({"":"v"})"},
      {"[]", "x", "[]", "<root>: type error: wanted dict, got slice"},
  };
  for (const Case& c : cases) {
    Wrapper w = Parse(c.json);
    EXPECT_EQ(ErrorText(w.SetValueAtPath(c.path, Wrapper::NewString("v"))), c.error) << c.json << " " << c.path;
    EXPECT_EQ(Json(w), c.want) << c.json << " " << c.path;
  }
}

TEST(WrapperTest, DeleteValueAtPath) {
  struct Case {
    std::string_view json, path, want;
  } cases[] = {
      {R"({"a":[1,2,3]})", "a.1", R"({"a":[1,null,3]})"},
      {"{}", "q.r", "{}"},
      {R"({"a":1,"b":2})", "a", R"({"b":2})"},
      {R"({"a":{"b":{"c":1,"d":2}}})", "a.b.c", R"({"a":{"b":{"d":2}}})"},
      {R"({"a":1})", "zz", R"({"a":1})"},
  };
  for (const Case& c : cases) {
    Wrapper w = Parse(c.json);
    EXPECT_FALSE(w.DeleteValueAtPath(c.path)) << c.json << " " << c.path;
    EXPECT_EQ(Json(w), c.want) << c.json << " " << c.path;
  }
  EXPECT_EQ(ErrorText(Parse("[1]").DeleteValueAtPath("5")), "<root>: index out of bounds 5 >= 1");
}

TEST(WrapperTest, ChildrenShareTheirParentsContainers) {
  Wrapper root = Parse(R"({"o":{"a":[0,0]}})");
  Wrapper o = root.AtKey("o");
  ASSERT_FALSE(o.SetKey("n", Wrapper::NewInt64(1)));
  ASSERT_FALSE(o.AtKey("a").SetIndex(1, Wrapper::NewBool(true)));
  EXPECT_EQ(ErrorText(o.AtKey("a").SetIndex(2, Wrapper::NewNil())), "<root>.o.a: index out of bounds 2 >= 2");
  EXPECT_EQ(ErrorText(o.AtKey("a").SetKey("k", Wrapper::NewNil())), "<root>.o.a: type error: wanted dict, got slice");
  EXPECT_EQ(ErrorText(o.SetIndex(0, Wrapper::NewNil())), "<root>.o: type error: wanted array, got map");
  ASSERT_FALSE(o.DeleteKey("missing"));
  EXPECT_EQ(Json(root), R"({"o":{"a":[0,true],"n":1}})");
}

TEST(WrapperTest, AssertEqAtPath) {
  Wrapper w = Parse(R"({"a":{"b":[1,2]}})");
  base::Error slot;
  w.AssertEqAtPath("a.b", Parse("[1, 2]"), &slot);
  EXPECT_FALSE(slot);
  w.AssertEqAtPath("a.b.0", Wrapper::NewInt64(2), &slot);
  w.AssertEqAtPath("a", Wrapper(), &slot);
  EXPECT_EQ(ErrorText(slot), "Equality assertion failed at a.b.0: 1 != 2");
}

struct Record {
  std::string name;
  base::Result<std::string> MarshalJSON() const { return R"({"name":")" + name + R"(","n":3.9})"; }
  base::Error UnmarshalJSON(std::string_view json) {
    base::Result<Wrapper> w = Wrapper::Unmarshal(json);
    if (!w.ok()) return w.error();
    return w->AtKey("name").GetString().ok() ? (name = *w->AtKey("name").GetString(), base::Error())
                                             : w->AtKey("name").Error();
  }
};

TEST(WrapperTest, ObjectWrappersAndUnmarshalAgain) {
  base::Result<Wrapper> w = Wrapper::NewObjectWrapper(Record{"r"});
  ASSERT_TRUE(w.ok()) << w.error().Message();
  EXPECT_EQ(*w->AtKey("n").GetInt64(), 3) << "numbers are floating point";
  EXPECT_EQ(ErrorText(w->AtKey("n").GetString().error()), "<root>.n: type error: wanted string, got float64");

  Wrapper again;
  ASSERT_FALSE(Parse(R"({"x":2.5})").UnmarshalAgain(again));
  EXPECT_EQ(*again.AtKey("x").GetFloat(), 2.5);
  EXPECT_EQ(ErrorText(again.AtKey("x").GetString().error()), "<root>.x: type error: wanted string, got float64");

  Record r;
  ASSERT_FALSE(Parse(R"({"name":"back"})").UnmarshalAgain(r));
  EXPECT_EQ(r.name, "back");
}

// A chain of `levels` objects, each the only member "a" of the one above.
Wrapper Chain(int levels) {
  Wrapper top = Wrapper::NewNil();
  for (int i = 0; i < levels; ++i) {
    Wrapper up = Wrapper::NewDictionary();
    EXPECT_FALSE(up.SetKey("a", top));
    top = up;
  }
  return top;
}

std::string Dotted(int parts) {
  std::string path = "a";
  for (int i = 1; i < parts; ++i) path += ".a";
  return path;
}

TEST(WrapperTest, BuildingStaysWithinTheLimits) {
  const std::string too_deep = "<root>: nesting too deep: more than 1000 levels";
  const std::string too_large = "index %d too large: the arrays a path makes hold at most 1000000 elements";
  struct Case {
    std::string json, path;
    std::string error;  // "(no error)", or the error, and then nothing changed
  } cases[] = {
      {"{}", "a.999999", "(no error)"},
      {"{}", "a.1000000", "<root>: " + base::Format(too_large, 1000000)},
      {"{}", "a.20000000", "<root>: " + base::Format(too_large, 20000000)},
      {"{}", "a.2147483647", "<root>: " + base::Format(too_large, 2147483647)},
      {"{}", "a.600000.600000", "<root>: " + base::Format(too_large, 600000)},
      {"[[1]]", "0.2000000", "<root>[0]: index out of bounds 2000000 >= 1"},  // no new array
      {"[[1]]", "0.0.2000000", "<root>: " + base::Format(too_large, 2000000)},
      {R"({"a":[[0,1]]})", "a.0.1.999999", "(no error)"},
      {"[0]", "0.1", "(no error)"},
      {"{}", Dotted(kMaxDepth), "(no error)"},
      {"{}", Dotted(kMaxDepth + 1), too_deep},
      {"{}", Dotted(300000), too_deep},
      {R"({"a":[1]})", "a." + std::to_string(1 << 30), "<root>.a: index out of bounds 1073741824 >= 1"},
      {R"({"a":"x"})", "a." + std::to_string(1 << 30), "<root>: " + base::Format(too_large, 1 << 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json + " " + c.path.substr(0, 40));
    Wrapper w = Parse(c.json);
    EXPECT_EQ(ErrorText(w.SetValueAtPath(c.path, Wrapper::NewString("v"))), c.error);
    if (c.error != "(no error)") {
      EXPECT_EQ(Json(w), c.json);
      continue;
    }
    // What was built is written and read back whole.
    base::Result<std::string> json = w.Marshal();
    ASSERT_TRUE(json.ok()) << json.error().Message();
    EXPECT_EQ(Canonicalize(*json).value_or(""), *json);
  }
}

TEST(WrapperTest, SetKeyAndSetIndexStayWithinTheNestingLimit) {
  // Bottom up: each value set is one level deeper than the last.
  Wrapper deepest = Chain(kMaxDepth - 1);
  Wrapper top = Wrapper::NewDictionary();
  EXPECT_FALSE(top.SetKey("a", deepest)) << "1000 levels in all";
  Wrapper over = Wrapper::NewDictionary();
  EXPECT_EQ(ErrorText(over.SetKey("a", top)), "<root>: nesting too deep: more than 1000 levels");
  Wrapper array = Wrapper::NewArray(1);
  EXPECT_EQ(ErrorText(array.SetIndex(0, top)), "<root>: nesting too deep: more than 1000 levels");
  EXPECT_TRUE(array.AtIndex(0).IsNil()) << "nothing changed";

  // Top down through the children walked to: the depth counts from the root.
  Wrapper root = Wrapper::NewDictionary();
  Wrapper at = root;
  int levels = 1;
  base::Error err;
  while (!(err = at.SetKey("a", Wrapper::NewDictionary()))) {
    at = at.AtKey("a");
    ++levels;
    ASSERT_LE(levels, 300000);
  }
  EXPECT_EQ(levels, kMaxDepth);
  EXPECT_EQ(at.AccessPath(), "<root>." + Dotted(kMaxDepth - 1));
  EXPECT_EQ(ErrorText(err), at.AccessPath() + ": nesting too deep: more than 1000 levels");
  EXPECT_TRUE(root.Marshal().ok());

  // A value that holds itself has no end.
  Wrapper self = Wrapper::NewDictionary();
  ASSERT_FALSE(self.SetKey("self", self));
  EXPECT_EQ(ErrorText(Wrapper::NewDictionary().SetKey("x", self)), "<root>: nesting too deep: more than 1000 levels");
  ASSERT_FALSE(self.DeleteKey("self"));

  // A value reached by many ways is measured once: 2^60 ways down here.
  Wrapper shared = Wrapper::NewNil();
  for (int i = 0; i < 60; ++i) {
    Wrapper up = Wrapper::NewDictionary();
    ASSERT_FALSE(up.SetKey("l", shared));
    ASSERT_FALSE(up.SetKey("r", shared));
    shared = up;
  }
  EXPECT_FALSE(Wrapper::NewDictionary().SetKey("x", shared));
}

// `levels` arrays, each the only element of the one above.
Value NestedArrays(int levels) {
  Value top;
  for (int i = 0; i < levels; ++i) {
    Value up = Value::NewArray(1);
    (*up.array())[0] = std::move(top);
    top = std::move(up);
  }
  return top;
}

TEST(WrapperTest, FreeingDeepValuesUsesLittleStack) {
  constexpr int kLevels = 300000;
  {
    // A wrapper made fresh at each level knows nothing of the levels above,
    // so nothing stops this chain; it cannot be written, and frees.
    Wrapper root = Wrapper::NewDictionary();
    Wrapper at = root;
    for (int i = 0; i < kLevels; ++i) {
      Wrapper next = Wrapper::NewDictionary();
      ASSERT_FALSE(at.SetKey("a", next));
      at = next;
    }
    EXPECT_EQ(ErrorText(root.Marshal().error()), "json: unsupported value: nested too deep (a cycle?)");
  }
  { Value dropped = NestedArrays(kLevels); }
  Value replaced = NestedArrays(kLevels);
  replaced = Value(true);
  EXPECT_EQ(replaced.kind(), Value::Kind::kBool);
  Value shared = NestedArrays(3);
  Value other = shared;
  shared = Value();
  ASSERT_NE(other.array(), nullptr);
  EXPECT_NE((*other.array())[0].array(), nullptr) << "containers still referred to stay whole";
}

TEST(WrapperTest, NumberErrorsQuoteAShortPrefix) {
  const std::string huge(20 << 20, '9');
  const std::string prefix(kExcerptBytes, '9');
  struct Case {
    Wrapper w;
    base::Error (*read)(const Wrapper&);
    std::string error;
  } cases[] = {
      {Wrapper(Value(NumberText{huge})), [](const Wrapper& w) { return w.GetInt64().error(); },
       "parsing \"" + prefix + "\"...: value out of range"},
      {Wrapper(Value(NumberText{huge + "x"})), [](const Wrapper& w) { return w.GetFloat().error(); },
       "parsing \"" + prefix + "\"...: invalid syntax"},
      {Wrapper(Value(NumberText{"1" + huge})), [](const Wrapper& w) { return w.GetUint64().error(); },
       "parsing \"1" + prefix.substr(1) + "\"...: value out of range"},
      {Wrapper(Value(NumberText{"1.5"})), [](const Wrapper& w) { return w.GetInt64().error(); },
       "parsing \"1.5\": invalid syntax"},
      {Wrapper(Value(NumberText{prefix + "e999"})), [](const Wrapper& w) { return w.GetFloat().error(); },
       "parsing \"" + prefix + "\"...: value out of range"},
      {Wrapper(Value(NumberText{prefix})), [](const Wrapper& w) { return w.GetInt64().error(); },
       "parsing \"" + prefix + "\": value out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.read(c.w)), c.error);
  EXPECT_EQ(ErrorText(Wrapper::FromJSONWithFloats("[" + huge + "]").error()),
            "json: number " + prefix + "... out of range");
}

}  // namespace
}  // namespace jsonw
