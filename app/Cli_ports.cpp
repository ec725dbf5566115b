/*
 * Implements the ports command and the resolution of --port values. cli_ports checks its
 * arguments, enumerates the process-wide serial enumerator and prints cli_ports_text.
 * cli_resolve_port maps a --port text to a port name using the ports of the last enumeration.
 * cli_link_port builds on it to keep the name under kCliLinkPortLimit, replacing a long absolute
 * path by the path realpath gives when that one is short enough.
 */
#include "app/Cli_ports.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/Json_text.h"
#include "core/My_string.h"
#include "transport/Serial_enum.h"

namespace {

// "COMn" or "\\.\COMn" with n of 1 to 3 digits.
bool isComName(const std::string& name) {
  const char* p = name.c_str();
  // The C literal is the four characters backslash, backslash, dot, backslash; that prefix is
  // skipped.
  if (std::strncmp(p, "\\\\.\\", 4) == 0) p += 4;
  // The letters are compared without case, so "com12" passes.
  if (strncasecmp(p, "com", 3) != 0) return false;
  p += 3;
  const size_t digits = std::strlen(p);
  // "COM" (no digits) and "COM1234" (four) fail; "COM12" passes.
  if (digits == 0 || digits > 3) return false;
  for (size_t i = 0; i < digits; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(p[i]))) return false;
  }
  return true;
}

// Appends ,"name":"text" (nothing for an empty text when `optional`).
void appendMember(Tmy_string& out, const char* name, const std::string& text, bool optional) {
  // Optional members with an empty text are left out, e.g. a ttyACM0 adapter without a serial
  // number gets no "serial" member.
  if (optional && text.empty()) return;
  out.append(",\"%s\":\"", name);
  appendJsonEscaped(out, text.data(), text.size());
  out.append("\"");
}

}  // namespace

std::string cli_ports_text(const Tserial_enum& ports, bool json) {
  if (!json) {
    std::string out;
    for (const Tserial_port_info& port : ports.ports()) {
      // port.number is the COM number, so a port numbered 2 prints as "COM2 " followed by its
      // summary.
      out += "COM" + std::to_string(port.number) + " " + port.summary() + "\n";
    }
    return out;
  }
  Tmy_string out;
  out.append("{\"ports\":[");
  bool first = true;
  for (const Tserial_port_info& port : ports.ports()) {
    out.append(first ? "{" : ",{");
    first = false;
    // "com" is a JSON number; "name" repeats it as the text "COMn".
    out.append("\"com\":%d", port.number);
    appendMember(out, "name", "COM" + std::to_string(port.number), false);
    appendMember(out, "path", port.devicePath, false);
    appendMember(out, "tty", port.name, false);
    out.append(",\"usb\":%s", port.usb ? "true" : "false");
    // The adapter members appear only for USB ports.
    if (port.usb) {
      appendMember(out, "vendor_id", port.vendorId, true);
      appendMember(out, "product_id", port.productId, true);
      appendMember(out, "manufacturer", port.manufacturer, true);
      appendMember(out, "product", port.product, true);
      appendMember(out, "serial", port.serial, true);
    }
    out.append("}");
  }
  out.append("]}\n");
  return std::string(out.data(), out.length());
}

int cli_ports(int argc, char** argv) {
  bool json = false;
  // argv holds only the arguments after the command, so the loop starts at 0. Any argument other
  // than --json stops the command with exit 2 before anything is enumerated.
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i] != nullptr ? argv[i] : "";
    if (std::strcmp(arg, "--json") == 0) {
      json = true;
    } else {
      std::fprintf(stderr, "lumeda-cli ports: unexpected argument \"%s\"; usage: ports [--json]\n", arg);
      return 2;
    }
  }
  Tserial_enum& ports = serialEnum();
  // Enumerating refreshes the process-wide list before it is printed.
  ports.enumerate();
  const std::string text = cli_ports_text(ports, json);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

bool cli_resolve_port(const Tserial_enum& ports, const std::string& name, std::string& path, std::string& error) {
  // An empty name, a path starting with '/' and a COM name are passed through without looking at
  // the enumeration; cli_link_port later rejects the empty one.
  if (name.empty() || name[0] == '/' || isComName(name)) {
    path = name;
    return true;
  }
  std::vector<const Tserial_port_info*> matches;
  for (const Tserial_port_info& port : ports.ports()) {
    // Only USB ports count, and the comparison is exact and case-sensitive, so "a50285bi" does not
    // match "A50285BI".
    if (port.usb && port.serial == name) matches.push_back(&port);
  }
  if (matches.size() == 1) {
    path = matches.front()->devicePath;
    return true;
  }
  if (matches.empty()) {
    error = "no port \"" + name + "\": not a COM name (COM3), not a device path (/dev/ttyUSB0), and no USB adapter "
            "present has that serial number (lumeda-cli ports lists them)";
    return false;
  }
  // Each matching port is listed with its device path and COM number, in enumeration order,
  // separated by commas.
  error = "serial number \"" + name + "\" is ambiguous: ";
  for (size_t i = 0; i < matches.size(); ++i) {
    error += (i == 0 ? "" : ", ") + matches[i]->devicePath + " (COM" + std::to_string(matches[i]->number) + ")";
  }
  error += " have it; give the device path instead";
  return false;
}

bool cli_link_port(const Tserial_enum& ports, const std::string& name, std::string& path, std::string& error) {
  if (!cli_resolve_port(ports, name, path, error)) return false;
  // Only absolute paths of 32 or more characters are followed. The result is taken only when it is
  // under 32 characters; otherwise, or when realpath fails, the path stays as it is and is
  // rejected below.
  if (path.size() >= kCliLinkPortLimit && path[0] == '/') {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr && std::strlen(resolved) < kCliLinkPortLimit) path = resolved;
  }
  // An empty name is rejected here as well; with the limit of 32, the error asks for 1 to 31
  // characters.
  if (path.empty() || path.size() >= kCliLinkPortLimit) {
    error = "a port name of 1 to " + std::to_string(kCliLinkPortLimit - 1) + " characters is needed, got \"" +
            path + "\"";
    return false;
  }
  return true;
}
