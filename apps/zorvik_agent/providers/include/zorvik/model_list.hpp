#pragma once
// The model ids of a provider's model-list reply.
#include <string>
#include <vector>

namespace boost::json {
class value;
}

namespace zorvik::provider {

// Model ids of a model-list reply: the "id" strings of the "data" array, in order. Never fails.
std::vector<std::string> model_id_list(const boost::json::value& reply);

}  // namespace zorvik::provider
