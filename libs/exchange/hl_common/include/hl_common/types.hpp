#pragma once
// Every exchange record shared by several endpoints. Prefer the topic header you need.
#include <hl_common/types/annotation.hpp>
#include <hl_common/types/asset_ctx.hpp>
#include <hl_common/types/clearinghouse.hpp>
#include <hl_common/types/fill.hpp>
#include <hl_common/types/funding.hpp>
#include <hl_common/types/order.hpp>
#include <hl_common/types/perp.hpp>
#include <hl_common/types/spot.hpp>
#include <hl_common/types/vault.hpp>
