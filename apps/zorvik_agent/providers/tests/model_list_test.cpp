#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io_testing/json_io_testing.hpp>
#include <zorvik/model_list.hpp>

namespace {

boost::json::value LJ(std::string_view text) { return json_io_testing::parsed(text); }

TEST(ModelIdList, TakesStringIdsOfTheDataArrayInOrder) {
  auto ids = zorvik::provider::model_id_list(LJ(R"({"data":[{"id":"A"},{"id":2},"s",{"x":1},{"id":"A"},{"id":""}]})"));
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "A", ""}));
  for (const char* t : {R"({"data":{}})", R"({})", R"([{"id":"A"}])", R"({"data":null})"})
    EXPECT_TRUE(zorvik::provider::model_id_list(LJ(t)).empty()) << t;
}

}  // namespace
