// The inventory as one JSON document (docs/fwupgrade-inventory.schema.json),
// on one line so that it is also a JSON Lines stream of one object.
#pragma once

#include <string>

#include "app/inventory.h"

namespace fw {

std::string InventoryJson(const Inventory& inventory);

}  // namespace fw
