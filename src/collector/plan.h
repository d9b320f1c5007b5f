#pragma once
// The connection plan: which registers to connect to (the two device slots of
// connect.json, or every detected ATOL port), each opened in turn on the one driver
// handle and handed to the device query; what it read becomes the register's device
// record and fiscals entry.
#include <optional>
#include <string>

#include "settings/document.h"

namespace zerlin::collector {

class Driver;

// The plan for an existing handle (or none). A connect.json without two device
// slots, or a negative TCP/IP wait before slot 0, throws.
void connection_plan(Driver* handle, const std::optional<std::string>& installed_version);
// Opens slot 0 or 1 of connect.json; the port label, or nullopt.
std::optional<std::string> connect_kkt(Driver& handle, int slot_index);
// The driver settings text of a slot (throws for a rate that names no driver rate).
std::string slot_settings_text(const settings::Document& slot);
// The driver settings text of a detected serial port at `rate`, by the same writer.
std::string detected_port_settings_text(const std::string& port, int rate);

}  // namespace zerlin::collector
