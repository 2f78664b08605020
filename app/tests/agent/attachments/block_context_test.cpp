/*
 * Fixes the JSON form of three records: a terminal block's snapshot, a block attached with its id,
 * and a user's attachment. Writing is compared as exact text, so key order matters there, while
 * reading takes keys in any order or an array of values by position. Most tests start from one
 * sample block and change only what they need; the rest feed in faulty records and compare the
 * error's wording.
 */
#include "kelmora/agent/attachments/block_context.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

namespace at = kelmora::agent::attachments;

// A block that is still running: exit code and duration stay unset and both flags keep their false
// default, which the writer shows as null and false.
at::BlockContextSnapshot running_block() {
  return {.block_id = 7, .command = "cargo build", .cwd = "/w/app", .output_text = "Compiling"};
}

TEST(BlockContextRecords, SnapshotWritesEveryKeyInOrderAndReadsBack) {
  const auto text = at::to_json_text(running_block());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"block_id":7,"command":"cargo build","cwd":"/w/app","exit_code":null,)"
                   R"("duration_ms":null,"output_text":"Compiling","output_truncated":false,)"
                   R"("failed":false})");
  EXPECT_EQ(at::from_json_text<at::BlockContextSnapshot>(*text), running_block());

  // Fills what the running block leaves open. A negative exit code has to survive the round trip,
  // so the field is read as a signed number.
  auto done = running_block();
  done.exit_code = -2;
  done.duration_ms = 1500;
  done.failed = true;
  done.output_truncated = true;
  EXPECT_EQ(at::from_json_text<at::BlockContextSnapshot>(*at::to_json_text(done)), done);
}

TEST(BlockContextRecords, AttachedBlockWritesItsIdBeforeTheSnapshot) {
  const auto text = at::to_json_text(at::AttachedBlock{7, running_block()});
  ASSERT_TRUE(text.has_value());
  // The id appears twice, once beside the snapshot and once inside it; only the start of the text
  // is compared, as the snapshot's own form is checked above.
  EXPECT_TRUE(text->starts_with(R"({"block_id":7,"snapshot":{"block_id":7,)")) << *text;
  EXPECT_EQ(at::from_json_text<at::AttachedBlock>(*text), (at::AttachedBlock{7, running_block()}));
}

// An unset path is written as null rather than left out. On reading, a missing key and a null give
// the same record.
TEST(BlockContextRecords, AttachmentPathIsOptional) {
  EXPECT_EQ(*at::to_json_text(at::UserBlockAttachment{"a.png", true, std::nullopt}),
            R"({"name":"a.png","is_image":true,"path":null})");
  const at::UserBlockAttachment pathless{"notes", false, std::nullopt};
  EXPECT_EQ(at::from_json_text<at::UserBlockAttachment>(R"({"name":"notes","is_image":false})"),
            pathless);
  EXPECT_EQ(at::from_json_text<at::UserBlockAttachment>(
                R"({"is_image":false,"path":null,"name":"notes"})"),
            pathless);
  EXPECT_EQ(at::from_json_text<at::UserBlockAttachment>(
                R"({"name":"n","is_image":false,"path":"/w/n.txt"})")
                ->path,
            std::filesystem::path("/w/n.txt"));
}

TEST(BlockContextRecords, ReadingAcceptsMissingOptionalsExtraKeysAndArrays) {
  // The optional exit_code and duration_ms are missing and come back unset, while the unknown
  // later_key is skipped with its nested value. Keys also stand out of their written order.
  auto read = at::from_json_text<at::BlockContextSnapshot>(
      R"({"failed":true,"later_key":{"x":[1]},"block_id":3,"command":"ls","cwd":"/",)"
      R"("output_text":"","output_truncated":false})");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->block_id, 3u);
  EXPECT_FALSE(read->exit_code.has_value());
  EXPECT_FALSE(read->duration_ms.has_value());
  EXPECT_TRUE(read->failed);

  // An array gives the eight fields in written order, so unset values need a null to hold their
  // place.
  auto array = at::from_json_text<at::BlockContextSnapshot>(
      R"([7,"cargo build","/w/app",null,null,"Compiling",false,false])");
  ASSERT_TRUE(array.has_value()) << array.error().message();
  EXPECT_EQ(*array, running_block());
}

TEST(BlockContextRecords, MalformedRecordsNameTheirFault) {
  // The first case also lacks exit_code and duration_ms, but only `failed` is reported because
  // those two may be missing. Numbers are not converted or wrapped: the string "7" is no u64, and
  // 2147483648 is one more than an i32 can hold. An array has to have exactly eight elements, so
  // seven and nine both fail.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"block_id":7,"command":"c","cwd":"/","output_text":"","output_truncated":false})",
       "missing field `failed`"},
      {R"({"block_id":7,"block_id":8,"command":"c","cwd":"/","output_text":"",)"
       R"("output_truncated":false,"failed":false})",
       "duplicate field `block_id`"},
      {R"([7,"c","/",null,null,"",false])",
       "invalid length 7, expected struct BlockContextSnapshot with 8 elements"},
      {R"([7,"c","/",null,null,"",false,false,1])",
       "invalid length 9, expected fewer elements in array"},
      {R"({"block_id":"7","command":"c","cwd":"/","output_text":"",)"
       R"("output_truncated":false,"failed":false})",
       "invalid type for `block_id`: expected u64"},
      {R"({"block_id":-1,"command":"c","cwd":"/","output_text":"",)"
       R"("output_truncated":false,"failed":false})",
       "invalid type for `block_id`: expected u64"},
      {R"({"block_id":1,"command":"c","cwd":"/","exit_code":2147483648,"output_text":"",)"
       R"("output_truncated":false,"failed":false})",
       "invalid type for `exit_code`: expected i32"},
      {R"({"block_id":1,"command":"c","cwd":"/","duration_ms":-5,"output_text":"",)"
       R"("output_truncated":false,"failed":false})",
       "invalid type for `duration_ms`: expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = at::from_json_text<at::BlockContextSnapshot>(c.json);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), c.error);
  }
  EXPECT_EQ(at::from_json_text<at::AttachedBlock>(R"([7])").error().message(),
            "invalid length 1, expected struct AttachedBlock with 2 elements");
  // The path may be missing from an object but not from an array, where three elements are
  // required even if the last is null.
  EXPECT_EQ(at::from_json_text<at::UserBlockAttachment>(R"(["a",true])").error().message(),
            "invalid length 2, expected struct UserBlockAttachment with 3 elements");
}

TEST(BlockContextRecords, AListFailsAtItsFirstBadElement) {
  // The second element lacks is_image and the third lacks name. The error expected is the
  // second's, which shows that reading stops there and returns no partial list.
  const auto list =
      nlohmann::json::parse(R"([{"name":"a","is_image":false},{"name":"b"},{"is_image":true}])");
  auto read = at::list_from_json<at::UserBlockAttachment>(list);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "missing field `is_image`");
  // One list may mix objects and arrays.
  auto good = at::list_from_json<at::UserBlockAttachment>(
      nlohmann::json::parse(R"([{"name":"a","is_image":false},["b",true,"/b.png"]])"));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[1].path, std::filesystem::path("/b.png"));
}

TEST(BlockContextRecords, APathThatIsNotUtf8CannotBeWritten) {
  auto block = running_block();
  // The byte FF is allowed in a path on Linux but cannot stand in a JSON string. Writing therefore
  // returns an error, also when the snapshot sits inside an attached block.
  block.cwd = std::string("/w/\xff");
  EXPECT_EQ(at::to_json_text(block).error().message(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(at::to_json_text(at::AttachedBlock{7, block}).has_value());
}

}  // namespace
