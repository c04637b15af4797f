#pragma once
// The details of one vault, optionally as seen by one user.
#include <optional>
#include <string_view>

#include <hl_common/info.hpp>
#include <hl_common/types/vault.hpp>

namespace hl_vault_details {

// {"type":"vaultDetails","vaultAddress":..}, then "user" when given.
hl_common::info::Request<hl_common::types::VaultDetails> vault_details(hl_common::Network network,
                                                                       std::string_view vault_address,
                                                                       std::optional<std::string_view> user);

}  // namespace hl_vault_details
