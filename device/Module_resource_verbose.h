// The verbose bits of the module resource, shared by its two units
// (device/Module_resource.cpp and device/Module_resource_operations.cpp).
#pragma once

#include <cstdint>

namespace module_resource_verbose {

constexpr uint32_t kTraceNotifications = 1u << 0;
constexpr uint32_t kTraceInfo = 1u << 3;
constexpr uint32_t kTraceVariables = 1u << 8;
constexpr uint32_t kTraceProtocol = 1u << 9;

}  // namespace module_resource_verbose
