#include <hl_vault_details/vault_details.hpp>
#include <json_io/write.hpp>

namespace hl_vault_details {

hl_common::info::Request<hl_common::types::VaultDetails> vault_details(hl_common::Network network,
                                                                       std::string_view vault_address,
                                                                       std::optional<std::string_view> user) {
  std::string body;
  json_io::Writer w(body);
  w.begin_object();
  w.key("type");
  w.string("vaultDetails");
  w.key("vaultAddress");
  w.string(vault_address);
  if (user) {
    w.key("user");
    w.string(*user);
  }
  w.end_object();
  return hl_common::info::info_post<hl_common::types::VaultDetails>(network, std::move(body));
}

}  // namespace hl_vault_details
