#include <boost/json/value.hpp>

#include <json_io/read.hpp>
#include <zorvik/loose_json.hpp>
#include <zorvik/model_list.hpp>

namespace zorvik::provider {

namespace {

// A model-list reply as far as the list is concerned: entries that are not objects and ids
// that are not strings are passed over.
struct ModelEntry {
  loose::String id;
};
JSON_IO_RECORD(ModelEntry);
JSON_IO_DEFINE_RECORD(ModelEntry, "ModelEntry", JSON_IO_FIELD(ModelEntry, id, Default))

struct ModelList {
  loose::Array<loose::Object<ModelEntry>> data;
};
JSON_IO_RECORD(ModelList);
JSON_IO_DEFINE_RECORD(ModelList, "ModelList", JSON_IO_FIELD(ModelList, data, Default))

}  // namespace

std::vector<std::string> model_id_list(const boost::json::value& reply) {
  std::vector<std::string> out;
  auto list = json_io::from_value<loose::Object<ModelList>>(reply);
  if (!list || !list->value || !list->value->data.value) return out;
  for (auto& entry : *list->value->data.value)
    if (entry.value && entry.value->id.value) out.push_back(std::move(*entry.value->id.value));
  return out;
}

}  // namespace zorvik::provider
