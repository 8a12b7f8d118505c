/*
 * Checks the JSON reader and writer by comparing whole result strings, error texts and their
 * positions included. A record lists a struct's fields in order, and the same record drives both
 * directions: `parse` fills the struct from text, and `to_value` turns it back into JSON. The
 * manifest record nests the file record, which nests the chunk record, so one text passes through
 * all three. Most tables rely on this round trip, where a row expects either the rewritten JSON or
 * the error. Further tests cover skipped values, the depth limit, values without a record, values
 * parsed beforehand, paths and flattened records.
 */
#include <gtest/gtest.h>

#include "json/strict.hpp"

namespace json = nuvrek::json;

namespace {

// Appears in the tests both as an object and as a pair such as ["c1",3], whose items follow the
// order of the record's fields.
struct Chunk {
  std::string sha256;
  std::uint64_t size = 0;
};
struct FileEntry {
  std::string path;
  std::uint64_t size = 0;
  std::vector<Chunk> chunks;
};
// Brings the kinds of field together: required, optional, defaulted, a list of records, a map with
// nullable texts and a value kept as it is.
struct Manifest {
  std::string version;
  std::optional<std::uint64_t> build;
  std::vector<FileEntry> files;
  // Starts at 0 while the record's default is 7, so a 7 in a result shows that the record's
  // default was applied.
  std::int32_t level = 0;
  std::map<std::string, std::optional<std::string>> tags;
  json::Value extra;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid
// for the records and tests that use it.
const json::Record<Chunk>& chunk_record() {
  static const auto r = json::Record<Chunk>("Chunk").required("sha256", &Chunk::sha256).required("size", &Chunk::size);
  return r;
}
const json::Record<FileEntry>& file_record() {
  static const auto r = json::Record<FileEntry>("FileEntry")
                            .required("path", &FileEntry::path)
                            .required("size", &FileEntry::size)
                            .required("chunks", &FileEntry::chunks, chunk_record());
  return r;
}
// The order of the calls is the order of items in the array form and of keys in the output.
// `min_elements(3)` lets an array end after `files`: ["1",2,[]] is accepted and the other three
// fields get their defaults, while ["1",2] is refused.
const json::Record<Manifest>& manifest_record() {
  static const auto r = json::Record<Manifest>("Manifest")
                            .required("version", &Manifest::version)
                            .optional("build", &Manifest::build)
                            .required("files", &Manifest::files, file_record())
                            .defaulted("level", &Manifest::level, 7)
                            .defaulted("tags", &Manifest::tags,
                                       [] {
                                         // Used when the key is absent. A present but empty map
                                         // stays empty: {} reads as no tags and not as {"d":"x"}.
                                         return std::map<std::string, std::optional<std::string>>{{"d", "x"}};
                                       })
                            .defaulted("extra", &Manifest::extra, json::Value())
                            .min_elements(3);
  return r;
}

// Folds success and failure into one string, so a table needs a single expected text per row.
// Successful results go through the writer, which normalises them: fields come out in record
// order, with defaults filled in and chunks as objects.
std::string result_text(const nuvrek::Result<Manifest>& m) {
  if (!m) return "error: " + m.error();
  return json::to_value(*m, manifest_record()).dump();
}

// Two levels give [[]]. The opening brackets come first, so the n-th level starts at column n,
// which the depth test builds on.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(StrictReader, RecordsAndTheirFailures) {
  struct Case {
    // `want` is the rewritten JSON, or the error text behind "error: ".
    std::string text, want;
  };
  // The raw literal holds the JSON escape for one backslash, so the path is read as a\b and
  // written back with the escape. The chunk is given as a pair and comes back as an object.
  const std::string files = R"("files":[{"path":"a\\b","size":3,"chunks":[["c1",3]]}])";
  // Columns count bytes from 1 and start again after a newline. A scalar of the wrong type is
  // reported at its last byte, so null after {"version": gives column 15, but a list or map at its
  // opening bracket. A missing field is reported at the closing bracket, a repeated one at the end
  // of its second key. Repeated keys are an error in records, whereas in the `tags` map the last
  // one wins. An integer above the u64 range is read as a floating point number. Rows with a zero
  // byte pass the length, because the text would otherwise end there.
  const Case cases[] = {
      // object form, keys in any order, unknown keys skipped with nested values
      {R"({"zzz":{"a":[1,{"b":null}],"version":5},)" + files + R"(,"version":"1.0"})",
       R"({"version":"1.0","build":null,"files":[{"path":"a\\b","size":3,"chunks":[{"sha256":"c1","size":3}]}],"level":7,"tags":{"d":"x"},"extra":null})"},
      {R"({"version":"1","build":18446744073709551615,"files":[],"level":-2147483648,"tags":{"t":null,"t":"later"},"extra":{"b":1,"a":[true]}})",
       R"({"version":"1","build":18446744073709551615,"files":[],"level":-2147483648,"tags":{"t":"later"},"extra":{"a":[true],"b":1}})"},
      // array form: exact or stopping at min_elements, null for an optional field
      {R"(["1",null,[],3,{},"x"])", R"({"version":"1","build":null,"files":[],"level":3,"tags":{},"extra":"x"})"},
      {R"( ["1",2,[]] )", R"({"version":"1","build":2,"files":[],"level":7,"tags":{"d":"x"},"extra":null})"},
      {R"(["1",2])", "error: invalid length 2, expected struct Manifest with 6 elements at line 1 column 7"},
      {R"(["1",null,[],3,{},"x",1])", "error: trailing characters at line 1 column 23"},
      {R"({"files":[{"path":"p","size":1,"chunks":[]}]})", "error: missing field `version` at line 1 column 45"},
      {R"({"version":"1","files":[{"path":"p","chunks":[],"size":1,"path":"q"}]})",
       "error: duplicate field `path` at line 1 column 63"},
      {R"({"version":"1","version":"1","files":[]})", "error: duplicate field `version` at line 1 column 24"},
      {R"({"version":5,"files":[]})", "error: invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"version":null,"files":[]})", "error: invalid type: null, expected a string at line 1 column 15"},
      {R"({"version":"1","files":[],"level":null})", "error: invalid type: null, expected i32 at line 1 column 38"},
      {R"({"version":"1","files":[],"level":2147483648})",
       "error: invalid value: integer `2147483648`, expected i32 at line 1 column 44"},
      {R"({"version":"1","build":-1,"files":[]})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {R"({"version":"1","build":5.0,"files":[]})",
       "error: invalid type: floating point `5.0`, expected u64 at line 1 column 26"},
      {R"({"version":"1","build":1e3,"files":[]})",
       "error: invalid type: floating point `1000.0`, expected u64 at line 1 column 26"},
      {R"({"version":"1","build":1e21,"files":[]})",
       "error: invalid type: floating point `1e21`, expected u64 at line 1 column 27"},
      {R"({"version":"1","build":18446744073709551616,"files":[]})",
       "error: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 43"},
      {R"({"version":"1","build":-1.5e-7,"files":[]})",
       "error: invalid type: floating point `-1.5e-7`, expected u64 at line 1 column 30"},
      {R"({"version":"1","build":1e15,"files":[]})",
       "error: invalid type: floating point `1000000000000000.0`, expected u64 at line 1 column 27"},
      {R"({"version":"1","build":0.00001,"files":[]})",
       "error: invalid type: floating point `0.00001`, expected u64 at line 1 column 30"},
      {"{\"version\":\"1\",\"files\":{}}", "error: invalid type: map, expected a sequence at line 1 column 24"},
      {"{\"version\":\"1\",\"files\":[\"x\\n\"]}",
       "error: invalid type: string \"x\\n\", expected struct FileEntry at line 1 column 29"},
      {"{\"version\":\"1\",\"files\":[],\"tags\":[]}",
       "error: invalid type: sequence, expected a map at line 1 column 34"},
      {"\"text\"", "error: invalid type: string \"text\", expected struct Manifest at line 1 column 6"},
      {"true", "error: invalid type: boolean `true`, expected struct Manifest at line 1 column 4"},
      // syntax
      {"", "error: unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
      {"\xEF\xBB\xBF[\"1\",2,[]]", "error: unexpected byte-order mark at line 1 column 1"},
      {"[\"1\",2,[]]\n x", "error: trailing characters at line 2 column 2"},
      {"[\"1\",2,[],]", "error: trailing comma at line 1 column 11"},
      {std::string("[\"1\",2,[]] \0 x", 14), "error: trailing characters at line 1 column 12"},
      {std::string("[\"1\",2,[]]\0", 11), "error: trailing characters at line 1 column 11"},
      {"{\"version\":\"1\",\n\"files\":[",
       "error: unexpected end of input; expected '[', '{', or a literal at line 2 column 9"},
      {"[\"\\u12\"]", "error: invalid string: '\\u' must be followed by 4 hex digits at line 1 column 7"},
      {"[\"\xC0\xAF\"]", "error: invalid string: ill-formed UTF-8 byte at line 1 column 3"},
      // the bytes read last are never quoted, whatever they hold
      {"[\"1; expected Sx9kQ2vLmT7\xC0\"]", "error: invalid string: ill-formed UTF-8 byte at line 1 column 26"},
      {"{\"k'; expected Sx9kQ2vLmT7\xC0\":1}",
       "error: invalid string: ill-formed UTF-8 byte; expected string literal at line 1 column 27"},
      {"{\"k'; expected '['\x01\":1}",
       "error: invalid string: control character U+0001 (SOH) must be escaped to "
       "\\u0001; expected string literal at line 1 column 19"},
      {"[\"1\",1e999,[]]", "error: number out of range at line 1 column 10"},
  };
  // The input is printed on failure, since the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(result_text(json::parse(c.text, manifest_record())), c.want) << c.text;
}

// A number too large for a double is no error in a member that no field takes. Its syntax and
// nesting are still checked.
TEST(StrictReader, SkippedValuesAreReadForTheirSyntaxOnly) {
  struct Case {
    std::string text, want;
  };
  const std::string ok = R"({"version":"1","build":null,"files":[],"level":7,"tags":{"d":"x"},"extra":null})";
  // Four hundred digits, far above the largest double of about 1.8e308. In the `tags` row 38
  // characters stand before them, so the error is expected at the last digit, column 438.
  const std::string big(400, '9');
  // The same oversized number passes under an unknown key and fails in `level`, `version`, `tags`
  // or `extra`. It fails in `extra` too, because that field keeps whatever it is given. Skipping
  // must not shift later positions: in the last row the 5 stands at column 24 of the original
  // text, behind a skipped 1e400.
  const Case cases[] = {
      // numbers beyond the range of a double in skipped members, at any depth
      {R"({"zzz":1e400,"version":"1","files":[]})", ok},
      {R"({"version":"1","zzz":-1E+999,"files":[]})", ok},
      {R"({"version":"1","files":[],"zzz":[0.5e309,{"a":-)" + big + R"(.5}, 1e400]})", ok},
      {R"({"version":"1","files":[{"path":"p","size":1,"chunks":[],"more":1e400}]})",
       R"({"version":"1","build":null,"files":[{"path":"p","size":1,"chunks":[]}],"level":7,"tags":{"d":"x"},"extra":null})"},
      // what only looks like one: text, a tiny number (read as 0)
      {R"({"version":"1e400","files":[],"zzz":"a\"1e400"})",
       R"({"version":"1e400","build":null,"files":[],"level":7,"tags":{"d":"x"},"extra":null})"},
      {R"({"version":"1","files":[],"zzz":1e-400,"level":0})",
       R"({"version":"1","build":null,"files":[],"level":0,"tags":{"d":"x"},"extra":null})"},
      // read where they land, in fields of any type and in kept values
      {R"({"version":"1","files":[],"level":1e400})", "error: number out of range at line 1 column 39"},
      {R"({"version":1e400,"files":[]})", "error: number out of range at line 1 column 16"},
      {R"({"version":"1","files":[],"extra":[1,-1e400]})", "error: number out of range at line 1 column 43"},
      {R"({"version":"1","files":[],"tags":{"t":)" + big + "}}",
       "error: number out of range at line 1 column " + std::to_string(38 + big.size())},
      // the syntax of a skipped value still counts, and later positions are those of the text
      {R"({"zzz":1e,"version":"1","files":[]})",
       "error: invalid number; expected '+', '-', or digit after exponent at line 1 column 10"},
      {R"({"zzz":[1e400,],"version":"1","files":[]})", "error: trailing comma at line 1 column 15"},
      {R"({"zzz":01,"version":"1","files":[]})", "error: unexpected number literal; expected '}' at line 1 column 10"},
      {R"({"zzz":1e400,"version":5,"files":[]})",
       "error: invalid type: integer `5`, expected a string at line 1 column 24"},
  };
  for (const auto& c : cases) EXPECT_EQ(result_text(json::parse(c.text, manifest_record())), c.want) << c.text;
  // Without a record there are no unknown keys, so nothing is skipped and the range applies
  // throughout.
  EXPECT_EQ(json::parse_value("[1e400]").error(), "number out of range at line 1 column 6");
}

TEST(StrictReader, DepthLimitCountsSkippedValues) {
  // 127 nested levels are read; the 128th level fails, also inside a skipped member.
  EXPECT_TRUE(json::parse_value(nested(127)));
  // The failing level is the 128th opening bracket, and it stands at column 128.
  auto deep = json::parse_value(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");
  // Its own brace is already one level, so 126 nested lists reach the limit of 127 and one more
  // exceeds it.
  const std::string prefix = R"({"version":"1","files":[],"skip":)";
  EXPECT_TRUE(json::parse(prefix + nested(126) + "}", manifest_record()));
  auto skipped = json::parse(prefix + nested(127) + "}", manifest_record());
  ASSERT_FALSE(skipped);
  // The bracket that goes too deep is the 127th after the prefix, hence the prefix length plus
  // 127.
  EXPECT_EQ(skipped.error(), "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 127));
}

TEST(StrictReader, GenericValues) {
  // Shows what a plain value keeps: for a repeated key the last entry, the largest u64 as an exact
  // integer, and the escaped letter as UTF-8. Keys come out sorted, unlike those of a record.
  auto v = json::parse_value(R"( {"b":1,"a":{"k":1,"k":[-5,2.5,"\u00e9"]},"c":18446744073709551615} )");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->dump(), R"({"a":{"k":[-5,2.5,"é"]},"b":1,"c":18446744073709551615})");
  EXPECT_EQ(json::parse_value("{} {}").error(), "trailing characters at line 1 column 4");
  EXPECT_EQ(json::parse_value("\xEF\xBB\xBF{}").error(), "unexpected byte-order mark at line 1 column 1");

  // A list of plain texts needs no record; a list of structs is given the record of its elements.
  auto list = json::parse_as<std::vector<std::string>>(R"(["a","b"])");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"a", "b"}));
  // The two forms may be mixed within one list, and the object may name its keys in any order.
  auto chunks = json::parse_as<std::vector<Chunk>>(R"([["x",1],{"size":2,"sha256":"y"}])", chunk_record());
  ASSERT_TRUE(chunks);
  EXPECT_EQ((*chunks)[1].sha256, "y");
}

TEST(StrictReader, FromParsedValue) {
  auto ok = json::from_value(json::Value::parse(R"({"version":"2","files":[]})"), manifest_record());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->version, "2");
  // The value was never text for this call, so the message is the familiar one without a line and
  // column.
  auto bad = json::from_value(json::Value{{"version", 5}, {"files", json::Value::array()}}, manifest_record());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: integer `5`, expected a string");
  // Both required fields are absent, and the error names the one the record lists first.
  EXPECT_EQ(json::from_value(json::Value::object(), manifest_record()).error(), "missing field `version`");
}

TEST(StrictWriter, PathsMustBeUtf8) {
  struct Dir {
    std::filesystem::path dir;
  };
  const auto r = json::Record<Dir>("Dir").required("dir", &Dir::dir);
  // The path has single backslashes, which JSON must double. Letters outside ASCII are written as
  // they are and not as escapes. The 2 is the indent.
  auto good = json::to_text(Dir{"C:\\Games\\Ünï"}, r, 2);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "{\n  \"dir\": \"C:\\\\Games\\\\Ünï\"\n}");
  // The byte FF can't occur in UTF-8. The writer answers with an error instead of replacing the
  // byte, which would name a different folder.
  auto bad = json::to_text(Dir{std::string("/g/\xFF")}, r);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

// A record whose member record's keys stand beside its own, read from objects only.
TEST(StrictReader, FlattenedMembersAndObjectsOnly) {
  struct Part {
    std::string id;
    std::optional<std::string> note;
    bool on = true;
  };
  // In JSON there is no "part" key: `id`, `note` and `on` stand on the same level as `n`.
  struct Whole {
    Part part;
    std::int64_t n = 0;
  };
  // Has to be defined before `whole`, which takes it as the record of the flattened member.
  static const auto part = json::Record<Part>("Part")
                               .required("id", &Part::id)
                               .optional("note", &Part::note)
                               .defaulted("on", &Part::on, true);
  // The place of `flatten` in the chain sets the output order, so the keys of the part come before
  // `n` wherever they stood in the input. With `objects_only` a list is refused at its opening
  // bracket.
  static const auto whole =
      json::Record<Whole>("Whole").flatten(&Whole::part, part).required("n", &Whole::n).objects_only();
  // Flattened keys follow the same rules as direct ones: a second `id` is a duplicate, and a
  // missing `id` is reported at the end of the outer object. The default of `on` covers an absent
  // key but not null.
  const struct {
    std::string text, want;
  } cases[] = {
      {R"({"n":1,"x":[],"id":"a"})", R"({"id":"a","note":null,"on":true,"n":1})"},
      {R"({"on":false,"note":"t","id":"b","n":-2})", R"({"id":"b","note":"t","on":false,"n":-2})"},
      {R"({"n":1,"id":"a","id":"a"})", "error: duplicate field `id` at line 1 column 20"},
      {R"({"n":1})", "error: missing field `id` at line 1 column 7"},
      {R"({"n":1,"id":"a","on":null})", "error: invalid type: null, expected a boolean at line 1 column 25"},
      {R"(["a",null,true,1])", "error: invalid type: sequence, expected struct Whole at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = json::parse(c.text, whole);
    // Does the work of `result_text`, which is tied to the manifest record.
    EXPECT_EQ(read ? json::to_value(*read, whole).dump() : "error: " + read.error(), c.want);
  }
  // The member record itself keeps its array form.
  EXPECT_TRUE(json::parse(R"(["a",null,false])", part));
}

}  // namespace
